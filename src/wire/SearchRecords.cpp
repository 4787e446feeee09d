// The JSON fields of the web search request, answer and credit records.
#include "wire/SearchRecords.h"

#include "base/Json.h"
#include "wire/WireRecord.h"

namespace tandro {

namespace {

// Describes each record of the search exchange by one table of key and member pairs, which its
// toJson and fromJson both walk, so a member added to a struct stays out of the JSON until its
// table names it. The records nest: an answer holds a CreditInfo, which holds a CreditBreakdown,
// each with its own table. An answer arrives as bytes through SearchResponse::parse, which makes a
// JSON object of them and passes it to fromJson.
constexpr wire::Field<SearchRequest> searchRequestFields[] = {
    wire::field<&SearchRequest::query>(u"query"),
    wire::field<&SearchRequest::model>(u"model"),
    wire::field<&SearchRequest::temperature>(u"temperature"),
    wire::field<&SearchRequest::max_tokens>(u"max_tokens"),
    wire::field<&SearchRequest::return_citations>(u"return_citations"),
    wire::field<&SearchRequest::return_images>(u"return_images"),
    wire::field<&SearchRequest::return_related_questions>(u"return_related_questions"),
    wire::field<&SearchRequest::search_recency_filter>(u"search_recency_filter"),
};

// Each credit figure is a pair of separate keys, a qint64 and a double. Neither is computed from
// the other, and the total is not summed here, so code that fills a breakdown must set all six
// members itself.
constexpr wire::Field<CreditBreakdown> breakdownFields[] = {
    wire::field<&CreditBreakdown::input_credits>(u"input_credits"),
    wire::field<&CreditBreakdown::input_credits_precise>(u"input_credits_precise"),
    wire::field<&CreditBreakdown::output_credits>(u"output_credits"),
    wire::field<&CreditBreakdown::output_credits_precise>(u"output_credits_precise"),
    wire::field<&CreditBreakdown::total_credits>(u"total_credits"),
    wire::field<&CreditBreakdown::total_credits_precise>(u"total_credits_precise"),
};

// The warning is the one std::optional member among these records, so a missing warning stays
// distinct from an empty one, and operator== treats the two as different.
constexpr wire::Field<CreditInfo> creditInfoFields[] = {
    wire::field<&CreditInfo::consumed>(u"consumed"),
    wire::field<&CreditInfo::consumed_precise>(u"consumed_precise"),
    wire::field<&CreditInfo::remaining>(u"remaining"),
    wire::field<&CreditInfo::remaining_precise>(u"remaining_precise"),
    wire::field<&CreditInfo::breakdown>(u"breakdown"),
    wire::field<&CreditInfo::warning>(u"warning"),
};

// The credits consumed appear both at this level and inside credit_info. They are independent
// members, and no step here makes them agree.
constexpr wire::Field<SearchResponse> responseFields[] = {
    wire::field<&SearchResponse::content>(u"content"),
    wire::field<&SearchResponse::citations>(u"citations"),
    wire::field<&SearchResponse::images>(u"images"),
    wire::field<&SearchResponse::related_questions>(u"related_questions"),
    wire::field<&SearchResponse::model>(u"model"),
    wire::field<&SearchResponse::provider>(u"provider"),
    wire::field<&SearchResponse::finish_reason>(u"finish_reason"),
    wire::field<&SearchResponse::usage>(u"usage"),
    wire::field<&SearchResponse::credits_consumed>(u"credits_consumed"),
    wire::field<&SearchResponse::credits_consumed_precise>(u"credits_consumed_precise"),
    wire::field<&SearchResponse::credit_info>(u"credit_info"),
    wire::field<&SearchResponse::latency_ms>(u"latency_ms"),
};

} // namespace

QJsonObject SearchRequest::toJson() const { return wire::toJson(searchRequestFields, *this); }
SearchRequest SearchRequest::fromJson(const QJsonObject &object) { return wire::read(searchRequestFields, object); }

QJsonObject CreditBreakdown::toJson() const { return wire::toJson(breakdownFields, *this); }
CreditBreakdown CreditBreakdown::fromJson(const QJsonObject &object) { return wire::read(breakdownFields, object); }

QJsonObject CreditInfo::toJson() const { return wire::toJson(creditInfoFields, *this); }
CreditInfo CreditInfo::fromJson(const QJsonObject &object) { return wire::read(creditInfoFields, object); }

QJsonObject SearchResponse::toJson() const { return wire::toJson(responseFields, *this); }
SearchResponse SearchResponse::fromJson(const QJsonObject &object) { return wire::read(responseFields, object); }

// Works on a complete body only, since the bytes must form one JSON object before any field is
// read.
SearchResponse SearchResponse::parse(const QByteArray &body)
{
    return fromJson(json::parseObject(body));
}

} // namespace tandro
