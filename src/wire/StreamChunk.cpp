#include "wire/StreamChunk.h"

#include "base/Json.h"

#include <QJsonArray>

namespace tandro {

namespace {

using Chunk = StreamChunk;

QJsonObject contentItemToJson(const Chunk::MessageInfo::ContentItem &item)
{
    QJsonObject out;
    out.insert(QStringLiteral("type"), item.type);
    json::putOptional(out, QStringLiteral("text"), item.text);
    json::putOptional(out, QStringLiteral("id"), item.id);
    json::putOptional(out, QStringLiteral("name"), item.name);
    if (item.input)
        out.insert(QStringLiteral("input"), AnyCodable::mapToJson(*item.input));
    return out;
}

Chunk::MessageInfo::ContentItem contentItemFromJson(const QJsonObject &object)
{
    Chunk::MessageInfo::ContentItem item;
    item.type = json::required<QString>(object, QStringLiteral("type"));
    item.text = json::optional<QString>(object, QStringLiteral("text"));
    item.id = json::optional<QString>(object, QStringLiteral("id"));
    item.name = json::optional<QString>(object, QStringLiteral("name"));
    if (auto input = json::optional<QJsonObject>(object, QStringLiteral("input")))
        item.input = AnyCodable::mapFromJson(*input);
    return item;
}

QJsonObject messageToJson(const Chunk::MessageInfo &m)
{
    QJsonObject out;
    out.insert(QStringLiteral("id"), m.id);
    out.insert(QStringLiteral("type"), m.type);
    out.insert(QStringLiteral("role"), m.role);
    QJsonArray content;
    for (const auto &item : m.content)
        content.append(contentItemToJson(item));
    out.insert(QStringLiteral("content"), content);
    out.insert(QStringLiteral("model"), m.model);
    json::putOptional(out, QStringLiteral("stop_reason"), m.stop_reason);
    json::putOptional(out, QStringLiteral("stop_sequence"), m.stop_sequence);
    out.insert(QStringLiteral("usage"), m.usage.toJson());
    return out;
}

Chunk::MessageInfo messageFromJson(const QJsonObject &object)
{
    Chunk::MessageInfo m;
    m.id = json::required<QString>(object, QStringLiteral("id"));
    m.type = json::required<QString>(object, QStringLiteral("type"));
    m.role = json::required<QString>(object, QStringLiteral("role"));
    const auto content = json::required<QJsonArray>(object, QStringLiteral("content"));
    m.content.reserve(content.size());
    for (const QJsonValue &v : content) {
        if (!v.isObject())
            json::fail(QStringLiteral("Expected a content item object"));
        m.content.append(contentItemFromJson(v.toObject()));
    }
    m.model = json::required<QString>(object, QStringLiteral("model"));
    m.stop_reason = json::optional<QString>(object, QStringLiteral("stop_reason"));
    m.stop_sequence = json::optional<QString>(object, QStringLiteral("stop_sequence"));
    m.usage = Usage::fromJson(json::required<QJsonObject>(object, QStringLiteral("usage")));
    return m;
}

QJsonObject blockToJson(const Chunk::ContentBlock &b)
{
    QJsonObject out;
    out.insert(QStringLiteral("type"), b.type);
    json::putOptional(out, QStringLiteral("text"), b.text);
    json::putOptional(out, QStringLiteral("thinking"), b.thinking);
    json::putOptional(out, QStringLiteral("id"), b.id);
    json::putOptional(out, QStringLiteral("name"), b.name);
    return out;
}

Chunk::ContentBlock blockFromJson(const QJsonObject &object)
{
    Chunk::ContentBlock b;
    b.type = json::required<QString>(object, QStringLiteral("type"));
    b.text = json::optional<QString>(object, QStringLiteral("text"));
    b.thinking = json::optional<QString>(object, QStringLiteral("thinking"));
    b.id = json::optional<QString>(object, QStringLiteral("id"));
    b.name = json::optional<QString>(object, QStringLiteral("name"));
    return b;
}

QJsonObject deltaToJson(const Chunk::Delta &d)
{
    QJsonObject out;
    json::putOptional(out, QStringLiteral("type"), d.type);
    json::putOptional(out, QStringLiteral("text"), d.text);
    json::putOptional(out, QStringLiteral("thinking"), d.thinking);
    json::putOptional(out, QStringLiteral("partial_json"), d.partial_json);
    json::putOptional(out, QStringLiteral("stop_reason"), d.stop_reason);
    json::putOptional(out, QStringLiteral("stop_sequence"), d.stop_sequence);
    return out;
}

Chunk::Delta deltaFromJson(const QJsonObject &object)
{
    Chunk::Delta d;
    d.type = json::optional<QString>(object, QStringLiteral("type"));
    d.text = json::optional<QString>(object, QStringLiteral("text"));
    d.thinking = json::optional<QString>(object, QStringLiteral("thinking"));
    d.partial_json = json::optional<QString>(object, QStringLiteral("partial_json"));
    d.stop_reason = json::optional<QString>(object, QStringLiteral("stop_reason"));
    d.stop_sequence = json::optional<QString>(object, QStringLiteral("stop_sequence"));
    return d;
}

} // namespace

QJsonObject StreamChunk::toJson() const
{
    QJsonObject out;
    out.insert(QStringLiteral("type"), type);
    if (message)
        out.insert(QStringLiteral("message"), messageToJson(*message));
    json::putOptional(out, QStringLiteral("index"), index);
    if (content_block)
        out.insert(QStringLiteral("content_block"), blockToJson(*content_block));
    if (delta)
        out.insert(QStringLiteral("delta"), deltaToJson(*delta));
    if (usage)
        out.insert(QStringLiteral("usage"), usage->toJson());
    if (credit_usage)
        out.insert(QStringLiteral("credit_usage"), credit_usage->toJson());
    if (error) {
        QJsonObject e;
        e.insert(QStringLiteral("type"), error->type);
        e.insert(QStringLiteral("message"), error->message);
        out.insert(QStringLiteral("error"), e);
    }
    return out;
}

StreamChunk StreamChunk::fromJson(const QJsonObject &object)
{
    StreamChunk c;
    c.type = json::required<QString>(object, QStringLiteral("type"));
    if (auto m = json::optional<QJsonObject>(object, QStringLiteral("message")))
        c.message = messageFromJson(*m);
    c.index = json::optional<qint64>(object, QStringLiteral("index"));
    if (auto b = json::optional<QJsonObject>(object, QStringLiteral("content_block")))
        c.content_block = blockFromJson(*b);
    if (auto d = json::optional<QJsonObject>(object, QStringLiteral("delta")))
        c.delta = deltaFromJson(*d);
    if (auto u = json::optional<QJsonObject>(object, QStringLiteral("usage")))
        c.usage = Usage::fromJson(*u);
    if (auto cu = json::optional<QJsonObject>(object, QStringLiteral("credit_usage")))
        c.credit_usage = CreditUsage::fromJson(*cu);
    if (auto e = json::optional<QJsonObject>(object, QStringLiteral("error"))) {
        StreamError err;
        err.type = json::required<QString>(*e, QStringLiteral("type"));
        err.message = json::required<QString>(*e, QStringLiteral("message"));
        c.error = std::move(err);
    }
    return c;
}

StreamChunk StreamChunk::parse(const QByteArray &jsonText)
{
    return fromJson(json::parseObject(jsonText));
}

} // namespace tandro
