// The JSON fields of the editor completion request, answer, usage and credit records.
#include "wire/AutocompleteRecords.h"

#include "base/Json.h"
#include "wire/WireRecord.h"

namespace tandro {

namespace {

using Request = AutocompleteRequest;
using CreditUse = AutocompleteCreditUsage;
using Response = AutocompleteResponse;

// Whether a field is absent depends on the optional and not on its value: max_tokens holding 0 is
// present, while an unset one is left out. A request with only the prefix "ab" is written as
// {"prefix":"ab"}.
constexpr wire::Field<Request> autocompleteRequestFields[] = {
    wire::field<&Request::prefix>(u"prefix"),
    wire::field<&Request::suffix>(u"suffix"),
    wire::field<&Request::max_tokens>(u"max_tokens"),
    wire::field<&Request::session_id>(u"session_id"),
    wire::field<&Request::trace_id>(u"trace_id"),
    wire::field<&Request::stop>(u"stop"),
    wire::field<&Request::temperature>(u"temperature"),
};

constexpr wire::Field<AutocompleteUsage> autocompleteUsageFields[] = {
    wire::field<&AutocompleteUsage::input_tokens>(u"input_tokens"),
    wire::field<&AutocompleteUsage::output_tokens>(u"output_tokens"),
};

// Has the same five keys as creditUsageFields but cannot share that table: credit_deducted is a
// double here and a text there. A body with "credit_deducted":1.5 reads through this table and
// fails through the other.
constexpr wire::Field<CreditUse> creditFields[] = {
    wire::field<&CreditUse::credit_deducted>(u"credit_deducted"),
    wire::field<&CreditUse::amount_deducted>(u"amount_deducted"),
    wire::field<&CreditUse::remaining_balance>(u"remaining_balance"),
    wire::field<&CreditUse::monthly_remaining>(u"monthly_remaining"),
    wire::field<&CreditUse::purchased_remaining>(u"purchased_remaining"),
};

// Both usage and credit_usage are plain members, so an answer lacking either fails as a whole,
// unlike EmbeddingsResponse, where both are optional.
constexpr wire::Field<Response> autocompleteResponseFields[] = {
    wire::field<&Response::completion>(u"completion"),
    wire::field<&Response::model>(u"model"),
    wire::field<&Response::usage>(u"usage"),
    wire::field<&Response::credit_usage>(u"credit_usage"),
};

} // namespace

// Request, CreditUse and Response are aliases, so these definitions belong to the structs declared
// in the header, although the aliases themselves are local to this source.
QJsonObject Request::toJson() const { return wire::toJson(autocompleteRequestFields, *this); }
Request Request::fromJson(const QJsonObject &object) { return wire::read(autocompleteRequestFields, object); }

QJsonObject AutocompleteUsage::toJson() const { return wire::toJson(autocompleteUsageFields, *this); }
AutocompleteUsage AutocompleteUsage::fromJson(const QJsonObject &object) { return wire::read(autocompleteUsageFields, object); }

QJsonObject CreditUse::toJson() const { return wire::toJson(creditFields, *this); }
CreditUse CreditUse::fromJson(const QJsonObject &object) { return wire::read(creditFields, object); }

QJsonObject Response::toJson() const { return wire::toJson(autocompleteResponseFields, *this); }
Response Response::fromJson(const QJsonObject &object) { return wire::read(autocompleteResponseFields, object); }

// The bytes become an object first; the nested usage and credit records are then read as part of
// fromJson().
Response Response::parse(const QByteArray &body)
{
    return fromJson(json::parseObject(body));
}

} // namespace tandro
