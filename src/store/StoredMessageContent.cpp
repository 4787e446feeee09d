#include "store/StoredMessageContent.h"

#include "base/Json.h"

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

// The key of the kind's payload: the kind's own name.
QString payloadKey(Kind kind)
{
    return typeName(kind);
}

template <class T>
T objectPayload(const QJsonObject &object, Kind kind)
{
    return T::fromJson(json::required<QJsonObject>(object, payloadKey(kind)));
}

struct PayloadWriter {
    QJsonObject &out;
    Kind kind;

    void put(const QJsonValue &value) const { out.insert(payloadKey(kind), value); }

    void operator()(const MessageContent::Text &t) const { put(t.text); }
    void operator()(const MessageContent::Thinking &t) const { put(t.text); }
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
    case Kind::changeSummary:
        return MessageContent::changeSummary(objectPayload<ChangeSet>(object, *kind));
    case Kind::codeApplicationProgress:
        return MessageContent::codeApplicationProgress(objectPayload<CodeApplicationProgress>(object, *kind));
    case Kind::commandExecution:
        return MessageContent::commandExecution(objectPayload<CommandExecution>(object, *kind));
    case Kind::thinking:
        return MessageContent::thinking(json::required<QString>(object, payloadKey(*kind)), false);
    case Kind::toolCall:
        return MessageContent::toolCall(objectPayload<ToolCall>(object, *kind));
    case Kind::toolResult: {
        QString result = json::required<QString>(object, payloadKey(*kind));
        return MessageContent::toolResult(std::move(result), json::required<QString>(object, toolCallIdKey));
    }
    case Kind::capturedCode:
        return MessageContent::capturedCode(objectPayload<SelectedCodeInfo>(object, *kind));
    case Kind::mentionedFile:
        return MessageContent::mentionedFile(objectPayload<MentionedFileInfo>(object, *kind));
    case Kind::mentionedDoc:
        return MessageContent::mentionedDoc(objectPayload<MentionedDocInfo>(object, *kind));
    case Kind::image:
        return MessageContent::image(objectPayload<ImageAttachment>(object, *kind));
    case Kind::plan:
        return MessageContent::plan(objectPayload<Plan>(object, *kind));
    }
    json::fail(QStringLiteral("Key \"type\" has an unknown value \"%1\"").arg(name));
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

} // namespace tandro::storedContent
