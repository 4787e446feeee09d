#include "wire/SearchRecords.h"

#include "base/Json.h"
#include "wire/JsonLists.h"

namespace tandro {

namespace {

qint64 integer(const QJsonObject &object, const char *key)
{
    return json::required<qint64>(object, QString::fromLatin1(key));
}

double number(const QJsonObject &object, const char *key)
{
    return json::required<double>(object, QString::fromLatin1(key));
}

QString requiredText(const QJsonObject &object, const char *key)
{
    return json::required<QString>(object, QString::fromLatin1(key));
}

} // namespace

QJsonObject SearchRequest::toJson() const
{
    return {{QStringLiteral("query"), query},
            {QStringLiteral("model"), model},
            {QStringLiteral("temperature"), temperature},
            {QStringLiteral("max_tokens"), max_tokens},
            {QStringLiteral("return_citations"), return_citations},
            {QStringLiteral("return_images"), return_images},
            {QStringLiteral("return_related_questions"), return_related_questions},
            {QStringLiteral("search_recency_filter"), search_recency_filter}};
}

SearchRequest SearchRequest::fromJson(const QJsonObject &object)
{
    SearchRequest r;
    r.query = requiredText(object, "query");
    r.model = requiredText(object, "model");
    r.temperature = number(object, "temperature");
    r.max_tokens = integer(object, "max_tokens");
    r.return_citations = json::required<bool>(object, QStringLiteral("return_citations"));
    r.return_images = json::required<bool>(object, QStringLiteral("return_images"));
    r.return_related_questions = json::required<bool>(object, QStringLiteral("return_related_questions"));
    r.search_recency_filter = requiredText(object, "search_recency_filter");
    return r;
}

QJsonObject CreditBreakdown::toJson() const
{
    return {{QStringLiteral("input_credits"), input_credits},
            {QStringLiteral("input_credits_precise"), input_credits_precise},
            {QStringLiteral("output_credits"), output_credits},
            {QStringLiteral("output_credits_precise"), output_credits_precise},
            {QStringLiteral("total_credits"), total_credits},
            {QStringLiteral("total_credits_precise"), total_credits_precise}};
}

CreditBreakdown CreditBreakdown::fromJson(const QJsonObject &object)
{
    CreditBreakdown b;
    b.input_credits = integer(object, "input_credits");
    b.input_credits_precise = number(object, "input_credits_precise");
    b.output_credits = integer(object, "output_credits");
    b.output_credits_precise = number(object, "output_credits_precise");
    b.total_credits = integer(object, "total_credits");
    b.total_credits_precise = number(object, "total_credits_precise");
    return b;
}

QJsonObject CreditInfo::toJson() const
{
    QJsonObject out{{QStringLiteral("consumed"), consumed},
                    {QStringLiteral("consumed_precise"), consumed_precise},
                    {QStringLiteral("remaining"), remaining},
                    {QStringLiteral("remaining_precise"), remaining_precise},
                    {QStringLiteral("breakdown"), breakdown.toJson()}};
    json::putOptional(out, QStringLiteral("warning"), warning);
    return out;
}

CreditInfo CreditInfo::fromJson(const QJsonObject &object)
{
    CreditInfo c;
    c.consumed = integer(object, "consumed");
    c.consumed_precise = number(object, "consumed_precise");
    c.remaining = integer(object, "remaining");
    c.remaining_precise = number(object, "remaining_precise");
    c.breakdown = CreditBreakdown::fromJson(json::required<QJsonObject>(object, QStringLiteral("breakdown")));
    c.warning = json::optional<QString>(object, QStringLiteral("warning"));
    return c;
}

QJsonObject SearchResponse::toJson() const
{
    return {{QStringLiteral("content"), content},
            {QStringLiteral("citations"), jsonlist::toArray(citations)},
            {QStringLiteral("images"), jsonlist::toArray(images)},
            {QStringLiteral("related_questions"), jsonlist::toArray(related_questions)},
            {QStringLiteral("model"), model},
            {QStringLiteral("provider"), provider},
            {QStringLiteral("finish_reason"), finish_reason},
            {QStringLiteral("usage"), usage.toJson()},
            {QStringLiteral("credits_consumed"), credits_consumed},
            {QStringLiteral("credits_consumed_precise"), credits_consumed_precise},
            {QStringLiteral("credit_info"), credit_info.toJson()},
            {QStringLiteral("latency_ms"), latency_ms}};
}

SearchResponse SearchResponse::fromJson(const QJsonObject &object)
{
    SearchResponse r;
    r.content = requiredText(object, "content");
    r.citations = jsonlist::requiredTexts(object, QStringLiteral("citations"));
    r.images = jsonlist::requiredTexts(object, QStringLiteral("images"));
    r.related_questions = jsonlist::requiredTexts(object, QStringLiteral("related_questions"));
    r.model = requiredText(object, "model");
    r.provider = requiredText(object, "provider");
    r.finish_reason = requiredText(object, "finish_reason");
    r.usage = Usage::fromJson(json::required<QJsonObject>(object, QStringLiteral("usage")));
    r.credits_consumed = integer(object, "credits_consumed");
    r.credits_consumed_precise = number(object, "credits_consumed_precise");
    r.credit_info = CreditInfo::fromJson(json::required<QJsonObject>(object, QStringLiteral("credit_info")));
    r.latency_ms = integer(object, "latency_ms");
    return r;
}

SearchResponse SearchResponse::parse(const QByteArray &body)
{
    return fromJson(json::parseObject(body));
}

} // namespace tandro
