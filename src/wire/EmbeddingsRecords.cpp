// The JSON fields of the embeddings request and answer, and the answer's parse.
#include "wire/EmbeddingsRecords.h"

#include "base/Json.h"
#include "wire/WireRecord.h"

namespace tandro {

namespace {

// The order of texts matters to callers: the answer holds bare vectors with no key that ties a
// vector back to its text.
constexpr wire::Field<EmbeddingsRequest> embeddingsRequestFields[] = {
    wire::field<&EmbeddingsRequest::texts>(u"texts"),
    wire::field<&EmbeddingsRequest::model>(u"model"),
};

// Elements are narrowed to float, so 0.1 becomes the nearest 32-bit value and may be written back
// with other digits. The credit record is the shared CreditUsage with text amounts, not the
// completion one with a numeric credit_deducted.
constexpr wire::Field<EmbeddingsResponse> embeddingsResponseFields[] = {
    wire::field<&EmbeddingsResponse::embeddings>(u"embeddings"),
    wire::field<&EmbeddingsResponse::model>(u"model"),
    wire::field<&EmbeddingsResponse::usage>(u"usage"),
    wire::field<&EmbeddingsResponse::creditUsage>(u"credit_usage"),
};

} // namespace

QJsonObject EmbeddingsRequest::toJson() const { return wire::toJson(embeddingsRequestFields, *this); }
EmbeddingsRequest EmbeddingsRequest::fromJson(const QJsonObject &object) { return wire::read(embeddingsRequestFields, object); }

QJsonObject EmbeddingsResponse::toJson() const { return wire::toJson(embeddingsResponseFields, *this); }
EmbeddingsResponse EmbeddingsResponse::fromJson(const QJsonObject &object)
{
    return wire::read(embeddingsResponseFields, object);
}

// The number of vectors is not compared with any request, so a caller that pairs them by index
// must check the count first.
EmbeddingsResponse EmbeddingsResponse::parse(const QByteArray &body)
{
    return fromJson(json::parseObject(body));
}

} // namespace tandro
