// The JSON fields of a streamed answer's events, blocks, deltas and errors, and its parse.
#include "wire/StreamChunk.h"

#include "base/Json.h"
#include "wire/WireRecord.h"

namespace tandro {

namespace {

using Chunk = StreamChunk;
using Message = Chunk::MessageInfo;
using Item = Message::ContentItem;
using Block = Chunk::ContentBlock;
using Delta = Chunk::Delta;
using StreamError = Chunk::StreamError;

// A tool call's input: any JSON object, kept as native values.
struct AnyMap {
    using Value = AnyCodable::Map;
    using Json = QJsonObject;
    // The QString argument stays unnamed because this read raises no error of its own: the keys
    // inside a tool's input are the tool's business, so none is checked here.
    static Value read(const QJsonObject &object, const QString &) { return AnyCodable::mapFromJson(object); }
    static QJsonValue toJson(const Value &map) { return AnyCodable::mapToJson(map); }
};

// The input member names AnyMap explicitly, which keeps it an open map rather than a record with
// fixed keys. The table stands before messageFields because that one takes it as a template
// argument.
constexpr wire::Field<Item> itemFields[] = {
    wire::field<&Item::type>(u"type"),
    wire::field<&Item::text>(u"text"),
    wire::field<&Item::id>(u"id"),
    wire::field<&Item::name>(u"name"),
    wire::field<&Item::input, AnyMap>(u"input"),
};

// ContentItem has no toJson or fromJson of its own, so the content list is told which table
// describes its elements. The same holds for the other wire::Object entries below.
constexpr wire::Field<Message> messageFields[] = {
    wire::field<&Message::id>(u"id"),
    wire::field<&Message::type>(u"type"),
    wire::field<&Message::role>(u"role"),
    wire::field<&Message::content, wire::List<wire::Object<itemFields>>>(u"content"),
    wire::field<&Message::model>(u"model"),
    wire::field<&Message::stop_reason>(u"stop_reason"),
    wire::field<&Message::stop_sequence>(u"stop_sequence"),
    wire::field<&Message::usage>(u"usage"),
};

// Unlike an item of a whole message, a block also carries thinking and signature, so the two
// tables are not interchangeable.
constexpr wire::Field<Block> blockFields[] = {
    wire::field<&Block::type>(u"type"),
    wire::field<&Block::text>(u"text"),
    wire::field<&Block::thinking>(u"thinking"),
    wire::field<&Block::signature>(u"signature"),
    wire::field<&Block::id>(u"id"),
    wire::field<&Block::name>(u"name"),
    wire::field<&Block::input, AnyMap>(u"input"),
};

// One table serves the deltas of a block and those of the whole message. Even type is optional,
// since a message delta made by streamevent::messageDelta has a stop_reason and no type.
constexpr wire::Field<Delta> deltaFields[] = {
    wire::field<&Delta::type>(u"type"),
    wire::field<&Delta::text>(u"text"),
    wire::field<&Delta::thinking>(u"thinking"),
    wire::field<&Delta::signature>(u"signature"),
    wire::field<&Delta::partial_json>(u"partial_json"),
    wire::field<&Delta::stop_reason>(u"stop_reason"),
    wire::field<&Delta::stop_sequence>(u"stop_sequence"),
};

constexpr wire::Field<StreamError> errorFields[] = {
    wire::field<&StreamError::type>(u"type"),
    wire::field<&StreamError::message>(u"message"),
};

// Only type is a plain member; the rest are optional, as an event carries just the parts of its
// kind. A block stop, for instance, has type and index and nothing else. The index is optional
// too, which keeps block 0 distinct from an event about no block.
constexpr wire::Field<Chunk> chunkFields[] = {
    wire::field<&Chunk::type>(u"type"),
    wire::field<&Chunk::message, wire::Object<messageFields>>(u"message"),
    wire::field<&Chunk::index>(u"index"),
    wire::field<&Chunk::content_block, wire::Object<blockFields>>(u"content_block"),
    wire::field<&Chunk::delta, wire::Object<deltaFields>>(u"delta"),
    wire::field<&Chunk::usage>(u"usage"),
    wire::field<&Chunk::credit_usage>(u"credit_usage"),
    wire::field<&Chunk::error, wire::Object<errorFields>>(u"error"),
};

} // namespace

QJsonObject StreamChunk::toJson() const { return wire::toJson(chunkFields, *this); }
StreamChunk StreamChunk::fromJson(const QJsonObject &object) { return wire::read(chunkFields, object); }

// Takes the JSON text of one event alone, so any framing of the stream has to be removed before
// the call.
StreamChunk StreamChunk::parse(const QByteArray &jsonText)
{
    return fromJson(json::parseObject(jsonText));
}

} // namespace tandro
