// The JSON readers: any value read as AnyCodable, and any object read as one
// of the wire records, is written and read back equal; reading fails only
// with our own error.
#include "FuzzTarget.h"

#include "base/Error.h"
#include "wire/AnyCodable.h"
#include "wire/AppConfigResponse.h"
#include "wire/MessagePayload.h"
#include "wire/ModelsResponse.h"
#include "wire/StreamChunk.h"
#include "wire/ToolCall.h"
#include "wire/ToolDefinition.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <concepts>

using namespace tandro;

namespace {

// Records compare by value where they define it, else by their written form.
template <typename Record>
bool sameRecord(const Record &a, const Record &b)
{
    if constexpr (std::equality_comparable<Record>)
        return a == b;
    else
        return a.toJson() == b.toJson();
}

template <typename Record>
void recordRoundTrip(const QJsonObject &object)
{
    std::optional<Record> first;
    try {
        first = Record::fromJson(object);
    } catch (const Error &) {
        return;
    }
    const QJsonObject written = first->toJson();
    // Through the text as well: what is written must parse as it was built.
    const QJsonObject reparsed = QJsonDocument::fromJson(QJsonDocument(written).toJson()).object();
    try {
        FUZZ_CHECK(sameRecord(Record::fromJson(written), *first), "a record read back differs");
        FUZZ_CHECK(sameRecord(Record::fromJson(reparsed), *first), "a record read back from its text differs");
    } catch (const Error &) {
        FUZZ_CHECK(false, "a record written by us does not read back");
    }
}

void anyRoundTrip(const QJsonValue &value)
{
    std::optional<AnyCodable> first;
    try {
        first = AnyCodable::fromJson(value);
    } catch (const Error &) {
        return;
    }
    try {
        FUZZ_CHECK(AnyCodable::fromJson(first->toJson()) == *first, "a value read back differs");
    } catch (const Error &) {
        FUZZ_CHECK(false, "a value written by us does not read back");
    }
}

} // namespace

TANDRO_FUZZ_TARGET(json_records)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (document.isNull())
        return;
    const QJsonValue value = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    anyRoundTrip(value);
    if (!document.isObject())
        return;
    const QJsonObject object = document.object();
    recordRoundTrip<StreamChunk>(object);
    recordRoundTrip<MessagePayload>(object);
    recordRoundTrip<ToolDefinition>(object);
    recordRoundTrip<ToolCall>(object);
    recordRoundTrip<ModelsResponse>(object);
    recordRoundTrip<AppConfigResponse>(object);
}
