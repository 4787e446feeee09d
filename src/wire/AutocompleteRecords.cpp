#include "wire/AutocompleteRecords.h"

#include "base/Json.h"
#include "wire/JsonLists.h"

namespace tandro {

QJsonObject AutocompleteRequest::toJson() const
{
    QJsonObject out{{QStringLiteral("prefix"), prefix}};
    json::putOptional(out, QStringLiteral("suffix"), suffix);
    json::putOptional(out, QStringLiteral("max_tokens"), max_tokens);
    json::putOptional(out, QStringLiteral("session_id"), session_id);
    json::putOptional(out, QStringLiteral("trace_id"), trace_id);
    if (stop)
        out.insert(QStringLiteral("stop"), jsonlist::toArray(*stop));
    json::putOptional(out, QStringLiteral("temperature"), temperature);
    return out;
}

AutocompleteRequest AutocompleteRequest::fromJson(const QJsonObject &object)
{
    AutocompleteRequest r;
    r.prefix = json::required<QString>(object, QStringLiteral("prefix"));
    r.suffix = json::optional<QString>(object, QStringLiteral("suffix"));
    r.max_tokens = json::optional<qint64>(object, QStringLiteral("max_tokens"));
    r.session_id = json::optional<QString>(object, QStringLiteral("session_id"));
    r.trace_id = json::optional<QString>(object, QStringLiteral("trace_id"));
    if (auto stop = json::optional<QJsonArray>(object, QStringLiteral("stop")))
        r.stop = jsonlist::texts(*stop, QStringLiteral("stop"));
    r.temperature = json::optional<double>(object, QStringLiteral("temperature"));
    return r;
}

QJsonObject AutocompleteUsage::toJson() const
{
    return {{QStringLiteral("input_tokens"), input_tokens}, {QStringLiteral("output_tokens"), output_tokens}};
}

AutocompleteUsage AutocompleteUsage::fromJson(const QJsonObject &object)
{
    return {json::required<qint64>(object, QStringLiteral("input_tokens")),
            json::required<qint64>(object, QStringLiteral("output_tokens"))};
}

QJsonObject AutocompleteCreditUsage::toJson() const
{
    return {{QStringLiteral("credit_deducted"), credit_deducted},
            {QStringLiteral("amount_deducted"), amount_deducted},
            {QStringLiteral("remaining_balance"), remaining_balance},
            {QStringLiteral("monthly_remaining"), monthly_remaining},
            {QStringLiteral("purchased_remaining"), purchased_remaining}};
}

AutocompleteCreditUsage AutocompleteCreditUsage::fromJson(const QJsonObject &object)
{
    AutocompleteCreditUsage c;
    c.credit_deducted = json::required<double>(object, QStringLiteral("credit_deducted"));
    c.amount_deducted = json::required<QString>(object, QStringLiteral("amount_deducted"));
    c.remaining_balance = json::required<QString>(object, QStringLiteral("remaining_balance"));
    c.monthly_remaining = json::required<QString>(object, QStringLiteral("monthly_remaining"));
    c.purchased_remaining = json::required<QString>(object, QStringLiteral("purchased_remaining"));
    return c;
}

QJsonObject AutocompleteResponse::toJson() const
{
    return {{QStringLiteral("completion"), completion},
            {QStringLiteral("model"), model},
            {QStringLiteral("usage"), usage.toJson()},
            {QStringLiteral("credit_usage"), credit_usage.toJson()}};
}

AutocompleteResponse AutocompleteResponse::fromJson(const QJsonObject &object)
{
    AutocompleteResponse r;
    r.completion = json::required<QString>(object, QStringLiteral("completion"));
    r.model = json::required<QString>(object, QStringLiteral("model"));
    r.usage = AutocompleteUsage::fromJson(json::required<QJsonObject>(object, QStringLiteral("usage")));
    r.credit_usage =
        AutocompleteCreditUsage::fromJson(json::required<QJsonObject>(object, QStringLiteral("credit_usage")));
    return r;
}

AutocompleteResponse AutocompleteResponse::parse(const QByteArray &body)
{
    return fromJson(json::parseObject(body));
}

} // namespace tandro
