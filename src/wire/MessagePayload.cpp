#include "wire/MessagePayload.h"

#include "base/Json.h"
#include "wire/JsonWriter.h"

#include <QJsonArray>

namespace tandro {

MessageContentItem MessageContentItem::text(QString text)
{
    return {TextContent{QStringLiteral("text"), std::move(text)}};
}

MessageContentItem MessageContentItem::imageUrl(QString url, ImageDetail detail)
{
    return {ImageUrlContent{QStringLiteral("image_url"), ImageUrlData{std::move(url), detail}}};
}

QString MessageContentItem::detailText(ImageDetail detail)
{
    switch (detail) {
    case ImageDetail::low: return QStringLiteral("low");
    case ImageDetail::high: return QStringLiteral("high");
    case ImageDetail::automatic: break;
    }
    return QStringLiteral("auto");
}

std::optional<MessageContentItem::ImageDetail> MessageContentItem::detailFromText(QStringView text)
{
    if (text == u"auto")
        return ImageDetail::automatic;
    if (text == u"low")
        return ImageDetail::low;
    if (text == u"high")
        return ImageDetail::high;
    return std::nullopt;
}

QJsonObject MessageContentItem::toJson() const
{
    QJsonObject out;
    if (const auto *t = textContent()) {
        out.insert(QStringLiteral("type"), t->type);
        out.insert(QStringLiteral("text"), t->text);
    } else {
        const auto &img = std::get<ImageUrlContent>(value);
        out.insert(QStringLiteral("type"), img.type);
        QJsonObject data;
        data.insert(QStringLiteral("url"), img.image_url.url);
        data.insert(QStringLiteral("detail"), detailText(img.image_url.detail));
        out.insert(QStringLiteral("image_url"), data);
    }
    return out;
}

void MessageContentItem::write(JsonWriter &w) const
{
    w.beginObject();
    if (const auto *t = textContent()) {
        w.key(u"type");
        w.string(t->type);
        w.key(u"text");
        w.string(t->text);
    } else {
        const auto &img = std::get<ImageUrlContent>(value);
        w.key(u"type");
        w.string(img.type);
        w.key(u"image_url");
        w.beginObject();
        w.key(u"url");
        w.string(img.image_url.url);
        w.key(u"detail");
        w.string(detailText(img.image_url.detail));
        w.endObject();
    }
    w.endObject();
}

MessageContentItem MessageContentItem::fromJson(const QJsonObject &object)
{
    const QString type = json::required<QString>(object, QStringLiteral("type"));
    if (type == u"text")
        return text(json::required<QString>(object, QStringLiteral("text")));
    if (type == u"image_url") {
        const auto data = json::required<QJsonObject>(object, QStringLiteral("image_url"));
        QString url = json::required<QString>(data, QStringLiteral("url"));
        const QString detail = json::required<QString>(data, QStringLiteral("detail"));
        const auto parsed = detailFromText(detail);
        if (!parsed)
            json::fail(QStringLiteral("Key \"detail\" has an unknown value \"%1\"").arg(detail));
        return imageUrl(std::move(url), *parsed);
    }
    json::fail(QStringLiteral("Unknown content type: ") + type);
}

MessagePayloadContent MessagePayloadContent::string(QString text)
{
    return MessagePayloadContent(std::move(text));
}

MessagePayloadContent MessagePayloadContent::array(QList<MessageContentItem> items)
{
    return MessagePayloadContent(std::move(items));
}

std::optional<QString> MessagePayloadContent::textContent() const
{
    if (const auto *s = stringValue())
        return *s;
    QStringList texts;
    for (const MessageContentItem &item : std::get<QList<MessageContentItem>>(m_value))
        if (const auto *t = item.textContent())
            texts.append(t->text);
    if (texts.isEmpty())
        return std::nullopt;
    return texts.join(QLatin1Char('\n'));
}

QJsonValue MessagePayloadContent::toJson() const
{
    if (const auto *s = stringValue())
        return *s;
    QJsonArray out;
    for (const MessageContentItem &item : std::get<QList<MessageContentItem>>(m_value))
        out.append(item.toJson());
    return out;
}

void MessagePayloadContent::write(JsonWriter &w) const
{
    if (const auto *s = stringValue())
        return w.string(*s);
    w.beginArray();
    for (const MessageContentItem &item : std::get<QList<MessageContentItem>>(m_value))
        item.write(w);
    w.endArray();
}

MessagePayloadContent MessagePayloadContent::fromJson(const QJsonValue &value)
{
    if (value.isString())
        return string(value.toString());
    if (value.isArray()) {
        // Why an element failed is not reported: the content as a whole is of the wrong shape.
        std::optional<QList<MessageContentItem>> items;
        try {
            QList<MessageContentItem> list;
            const QJsonArray array = value.toArray();
            list.reserve(array.size());
            for (const QJsonValue &element : array) {
                if (!element.isObject())
                    throw json::JsonError(QString());
                list.append(MessageContentItem::fromJson(element.toObject()));
            }
            items = std::move(list);
        } catch (const json::JsonError &) {
        }
        if (items)
            return array(*std::move(items));
    }
    json::fail(QStringLiteral("Expected String or [MessageContentItem]"));
}

QJsonObject MessagePayload::toJson() const
{
    QJsonObject out;
    out.insert(QStringLiteral("role"), role);
    if (content)
        out.insert(QStringLiteral("content"), content->toJson());
    json::putOptional(out, QStringLiteral("name"), name);
    if (tool_calls)
        out.insert(QStringLiteral("tool_calls"), ToolCall::listToJson(*tool_calls));
    json::putOptional(out, QStringLiteral("tool_call_id"), tool_call_id);
    return out;
}

void MessagePayload::write(JsonWriter &w) const
{
    w.beginObject();
    w.key(u"role");
    w.string(role);
    if (content) {
        w.key(u"content");
        content->write(w);
    }
    if (name) {
        w.key(u"name");
        w.string(*name);
    }
    if (tool_calls) {
        w.key(u"tool_calls");
        w.value(ToolCall::listToJson(*tool_calls));
    }
    if (tool_call_id) {
        w.key(u"tool_call_id");
        w.string(*tool_call_id);
    }
    w.endObject();
}

MessagePayload MessagePayload::fromJson(const QJsonObject &object)
{
    MessagePayload payload;
    payload.role = json::required<QString>(object, QStringLiteral("role"));
    if (!json::isAbsent(object, QStringLiteral("content")))
        payload.content = MessagePayloadContent::fromJson(object.value(QStringLiteral("content")));
    payload.name = json::optional<QString>(object, QStringLiteral("name"));
    if (auto calls = json::optional<QJsonArray>(object, QStringLiteral("tool_calls")))
        payload.tool_calls = ToolCall::listFromJson(*calls);
    payload.tool_call_id = json::optional<QString>(object, QStringLiteral("tool_call_id"));
    return payload;
}

} // namespace tandro
