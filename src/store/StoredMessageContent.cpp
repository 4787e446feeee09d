// Encoding message parts into their stored JSON and decoding them, in one pass where the form allows.
#include "store/StoredMessageContent.h"

#include "base/Json.h"
#include "store/JsonScanner.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <array>

namespace tandro::storedContent {

namespace {

using Kind = MessageContent::Kind;

const std::array<const char *, 12> typeNames = {
    "text",       "changeSummary", "codeApplicationProgress", "commandExecution", "thinking", "toolCall",
    "toolResult", "capturedCode",  "mentionedFile",           "mentionedDoc",     "image",    "plan",
};

const QString typeKey = QStringLiteral("type");
const QString toolCallIdKey = QStringLiteral("toolCallId");
// A thinking part's signature, beside its text; chats saved before it was kept
// have none.
const QString signatureKey = QStringLiteral("signature");

// The key of the kind's payload: the kind's own name.
QString payloadKey(Kind kind)
{
    return typeName(kind);
}

// A part whose payload is an object of its own JSON form.
MessageContent objectPart(Kind kind, const QJsonObject &payload)
{
    switch (kind) {
    case Kind::changeSummary:
        return MessageContent::changeSummary(ChangeSet::fromJson(payload));
    case Kind::codeApplicationProgress:
        return MessageContent::codeApplicationProgress(CodeApplicationProgress::fromJson(payload));
    case Kind::commandExecution:
        return MessageContent::commandExecution(CommandExecution::fromJson(payload));
    case Kind::toolCall:
        return MessageContent::toolCall(ToolCall::fromJson(payload));
    case Kind::capturedCode:
        return MessageContent::capturedCode(SelectedCodeInfo::fromJson(payload));
    case Kind::mentionedFile:
        return MessageContent::mentionedFile(MentionedFileInfo::fromJson(payload));
    case Kind::mentionedDoc:
        return MessageContent::mentionedDoc(MentionedDocInfo::fromJson(payload));
    case Kind::image:
        return MessageContent::image(ImageAttachment::fromJson(payload));
    case Kind::plan:
        return MessageContent::plan(Plan::fromJson(payload));
    case Kind::text:
    case Kind::thinking:
    case Kind::toolResult:
        break;
    }
    json::fail(QStringLiteral("Key \"%1\" is not an object").arg(payloadKey(kind)));
}

struct PayloadWriter {
    QJsonObject &out;
    Kind kind;

    void put(const QJsonValue &value) const { out.insert(payloadKey(kind), value); }

    void operator()(const MessageContent::Text &t) const { put(t.text); }
    void operator()(const MessageContent::Thinking &t) const
    {
        put(t.text);
        if (t.signature)
            out.insert(signatureKey, *t.signature);
    }
    void operator()(const MessageContent::ToolResult &r) const
    {
        put(r.result);
        out.insert(toolCallIdKey, r.toolCallId);
    }
    template <class T>
    void operator()(const T &payload) const
    {
        put(payload.toJson());
    }
};

// A tool call in its JSON form, {"id","type","function":{"name","arguments"}},
// in one pass; false for anything else.
bool scanToolCall(QByteArrayView bytes, ToolCall *out)
{
    JsonScanner in(bytes);
    JsonScanner::Members call, function;
    if (!in.readObject(&call) || !in.atEnd() || !JsonScanner::takeString(call, "id", &out->id))
        return false;
    // Nearly every call is of the one type: its text is shared, not made again.
    static const QString functionType = QStringLiteral("function");
    QByteArrayView type;
    if (JsonScanner::takePlainString(call, "type", &type) && type == "function")
        out->type = functionType;
    else if (!JsonScanner::takeString(call, "type", &out->type))
        return false;
    const auto functionSpan = JsonScanner::take(call, "function");
    if (!functionSpan)
        return false;
    JsonScanner inner(*functionSpan);
    return inner.readObject(&function) && inner.atEnd() &&
           JsonScanner::takeString(function, "name", &out->function.name) &&
           JsonScanner::takeString(function, "arguments", &out->function.arguments) &&
           JsonScanner::unusedAreWellFormed(function) && JsonScanner::unusedAreWellFormed(call);
}

// One part, its members read; nullopt for anything but a well-formed part.
std::optional<MessageContent> scanPart(JsonScanner::Members &members)
{
    // A type name is compared as it stands; one written with escapes is left
    // to the document reader.
    QByteArrayView name;
    if (!JsonScanner::takePlainString(members, "type", &name))
        return std::nullopt;
    std::optional<Kind> kind;
    for (size_t i = 0; i < typeNames.size() && !kind; ++i)
        if (name == QByteArrayView(typeNames[i]))
            kind = static_cast<Kind>(i);
    if (!kind)
        return std::nullopt;
    const QByteArrayView key(typeNames[size_t(*kind)]);
    std::optional<MessageContent> part;
    switch (*kind) {
    case Kind::text: {
        QString text;
        if (!JsonScanner::takeString(members, key, &text))
            return std::nullopt;
        part = MessageContent::text(std::move(text));
        break;
    }
    case Kind::thinking: {
        QString text;
        if (!JsonScanner::takeString(members, key, &text))
            return std::nullopt;
        std::optional<QString> signature;
        const bool signed_ = std::any_of(members.cbegin(), members.cend(),
                                         [](const JsonScanner::Member &m) { return m.key == "signature"; });
        if (signed_ && !JsonScanner::takeString(members, "signature", &signature.emplace()))
            return std::nullopt; // not a string: the document reader says so
        part = MessageContent::thinking(std::move(text), false, std::move(signature));
        break;
    }
    case Kind::toolResult: {
        QString result, callId;
        if (!JsonScanner::takeString(members, key, &result) ||
            !JsonScanner::takeString(members, "toolCallId", &callId))
            return std::nullopt;
        part = MessageContent::toolResult(std::move(result), std::move(callId));
        break;
    }
    case Kind::toolCall: {
        ToolCall call;
        const auto payload = JsonScanner::take(members, key);
        if (!payload || !scanToolCall(*payload, &call))
            return std::nullopt;
        part = MessageContent::toolCall(std::move(call));
        break;
    }
    default: {
        // The other payloads keep their own JSON forms: the payload alone is
        // read as a document.
        const auto payload = JsonScanner::take(members, key);
        if (!payload || !payload->startsWith('{'))
            return std::nullopt;
        QJsonParseError error{};
        const QJsonDocument doc =
            QJsonDocument::fromJson(QByteArray::fromRawData(payload->data(), payload->size()), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return std::nullopt;
        part = objectPart(*kind, doc.object());
        break;
    }
    }
    if (!JsonScanner::unusedAreWellFormed(members))
        return std::nullopt;
    return part;
}

// The parts of a stored row in one pass over its bytes, without building a
// document; nullopt for anything but a well-formed array of well-formed parts.
std::optional<QList<MessageContent>> decodePartsInOnePass(const QByteArray &bytes)
{
    JsonScanner in(bytes);
    if (!in.consume('['))
        return std::nullopt;
    QList<MessageContent> parts;
    if (in.consume(']'))
        return in.atEnd() ? std::optional(parts) : std::nullopt;
    JsonScanner::Members members;
    try {
        do {
            if (!in.readObject(&members))
                return std::nullopt;
            auto part = scanPart(members);
            if (!part)
                return std::nullopt;
            parts.append(*std::move(part));
        } while (in.consume(','));
    } catch (const json::JsonError &) {
        // A payload of the wrong shape: the document path reports it.
        return std::nullopt;
    }
    if (!in.consume(']') || !in.atEnd())
        return std::nullopt;
    return parts;
}

} // namespace

QString typeName(MessageContent::Kind kind)
{
    return QString::fromLatin1(typeNames[size_t(kind)]);
}

std::optional<MessageContent::Kind> kindFromTypeName(QStringView name)
{
    for (size_t i = 0; i < typeNames.size(); ++i)
        if (name == QLatin1String(typeNames[i]))
            return static_cast<Kind>(i);
    return std::nullopt;
}

QJsonObject encodePart(const MessageContent &part)
{
    QJsonObject out;
    out.insert(typeKey, typeName(part.kind()));
    std::visit(PayloadWriter{out, part.kind()}, part.value());
    return out;
}

MessageContent decodePart(const QJsonObject &object)
{
    const QString name = json::required<QString>(object, typeKey);
    const auto kind = kindFromTypeName(name);
    if (!kind)
        json::fail(QStringLiteral("Key \"type\" has an unknown value \"%1\"").arg(name));
    switch (*kind) {
    case Kind::text:
        return MessageContent::text(json::required<QString>(object, payloadKey(*kind)));
    case Kind::thinking:
        return MessageContent::thinking(json::required<QString>(object, payloadKey(*kind)), false,
                                        json::optional<QString>(object, signatureKey));
    case Kind::toolResult: {
        QString result = json::required<QString>(object, payloadKey(*kind));
        return MessageContent::toolResult(std::move(result), json::required<QString>(object, toolCallIdKey));
    }
    default:
        return objectPart(*kind, json::required<QJsonObject>(object, payloadKey(*kind)));
    }
}

QByteArray encodeParts(const QList<MessageContent> &parts)
{
    QJsonArray array;
    for (const MessageContent &part : parts)
        array.append(encodePart(part));
    return json::toBytes(array);
}

QList<MessageContent> decodeParts(const QByteArray &bytes)
{
    // Rows as this version writes them take the one-pass reader; anything it
    // does not take (another layout, a fault) goes through the document, which
    // reports the fault.
    if (auto parts = decodePartsInOnePass(bytes))
        return *std::move(parts);
    const QJsonArray array = json::parseArray(bytes);
    QList<MessageContent> parts;
    parts.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        if (!element.isObject())
            json::fail(QStringLiteral("Message part %1 is not an object").arg(i));
        parts.append(decodePart(element.toObject()));
    }
    return parts;
}

QList<ToolCall> decodeToolCalls(const QByteArray &bytes)
{
    JsonScanner in(bytes);
    QList<ToolCall> calls;
    bool scanned = in.consume('[');
    if (scanned && !in.consume(']')) {
        do {
            QByteArrayView span;
            ToolCall call;
            scanned = in.skipValue(&span) && scanToolCall(span, &call);
            if (scanned)
                calls.append(std::move(call));
        } while (scanned && in.consume(','));
        scanned = scanned && in.consume(']');
    }
    if (scanned && in.atEnd())
        return calls;
    return ToolCall::listFromJson(json::parseArray(bytes));
}

} // namespace tandro::storedContent
