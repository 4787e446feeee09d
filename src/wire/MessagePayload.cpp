// Building, reading and writing message content items and payloads, as objects or straight to bytes.
#include "wire/MessagePayload.h"

#include "base/Json.h"
#include "wire/JsonWriter.h"
#include "wire/WireRecord.h"

#include <QJsonArray>

namespace tandro {

// The factories keep "type" in step with the variant's case. This matters because writing picks
// the fields by case but writes the stored type, and fromJson() picks the case by that type.
MessageContentItem MessageContentItem::text(QString text)
{
    return {TextContent{QStringLiteral("text"), std::move(text)}};
}

MessageContentItem MessageContentItem::imageUrl(QString url, ImageDetail detail)
{
    return {ImageUrlContent{QStringLiteral("image_url"), ImageUrlData{std::move(url), detail}}};
}

MessageContentItem MessageContentItem::thinking(QString thinking, QString signature)
{
    return {ThinkingContent{QStringLiteral("thinking"), std::move(thinking), std::move(signature)}};
}

// The automatic case leaves the switch to share the final return, which also gives the function a
// result on every path.
QString MessageContentItem::detailText(ImageDetail detail)
{
    switch (detail) {
    case ImageDetail::low: return QStringLiteral("low");
    case ImageDetail::high: return QStringLiteral("high");
    case ImageDetail::automatic: break;
    }
    return QStringLiteral("auto");
}

// The inverse of detailText(). The match is exact and case-sensitive, so "High" gives nullopt, as
// does any unknown word.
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

namespace {

using ContentItem = MessageContentItem;

using Detail = wire::Enum<ContentItem::ImageDetail, &ContentItem::detailFromText, &ContentItem::detailText>;

// Each table ties members to their JSON keys, and toJson(), write() and fromJson() all use the
// same one. A field added here therefore reaches all three, and the two written forms cannot drift
// apart in their keys.
constexpr wire::Field<ContentItem::TextContent> textFields[] = {
    wire::field<&ContentItem::TextContent::type>(u"type"),
    wire::field<&ContentItem::TextContent::text>(u"text"),
};

// The detail is an enum, so it names Detail as its converter, which goes through detailFromText()
// and detailText(); the url needs none.
constexpr wire::Field<ContentItem::ImageUrlData> imageDataFields[] = {
    wire::field<&ContentItem::ImageUrlData::url>(u"url"),
    wire::field<&ContentItem::ImageUrlData::detail, Detail>(u"detail"),
};

// Nests the table above, so the url and the detail sit in an inner object under "image_url" and
// not beside "type".
constexpr wire::Field<ContentItem::ImageUrlContent> imageFields[] = {
    wire::field<&ContentItem::ImageUrlContent::type>(u"type"),
    wire::field<&ContentItem::ImageUrlContent::image_url, wire::Object<imageDataFields>>(u"image_url"),
};

constexpr wire::Field<ContentItem::ThinkingContent> thinkingFields[] = {
    wire::field<&ContentItem::ThinkingContent::type>(u"type"),
    wire::field<&ContentItem::ThinkingContent::thinking>(u"thinking"),
    wire::field<&ContentItem::ThinkingContent::signature>(u"signature"),
};

// Covers the message's own members; the shape of the content is decided in MessagePayloadContent,
// which may be a bare string or an array.
constexpr wire::Field<MessagePayload> payloadFields[] = {
    wire::field<&MessagePayload::role>(u"role"),
    wire::field<&MessagePayload::content>(u"content"),
    wire::field<&MessagePayload::name>(u"name"),
    wire::field<&MessagePayload::tool_calls>(u"tool_calls"),
    wire::field<&MessagePayload::tool_call_id>(u"tool_call_id"),
};

} // namespace

// An item's shape depends on its "type", so the item picks the declaration of its case.
QJsonObject MessageContentItem::toJson() const
{
    if (const auto *t = textContent())
        return wire::toJson(textFields, *t);
    if (const auto *t = thinkingContent())
        return wire::toJson(thinkingFields, *t);
    // Only the image case is left here. A new alternative in the variant needs its own branch
    // above, here and in write(), or std::get throws std::bad_variant_access.
    return wire::toJson(imageFields, std::get<ImageUrlContent>(value));
}

void MessageContentItem::write(JsonWriter &w) const
{
    if (const auto *t = textContent())
        return wire::write(textFields, *t, w);
    if (const auto *t = thinkingContent())
        return wire::write(thinkingFields, *t, w);
    wire::write(imageFields, std::get<ImageUrlContent>(value), w);
}

// Reads "type" first to choose a table, which then reads the whole object again, "type" included.
// The stored type thus always agrees with the variant's case.
MessageContentItem MessageContentItem::fromJson(const QJsonObject &object)
{
    const QString type = json::required<QString>(object, QStringLiteral("type"));
    if (type == u"text")
        return {wire::read(textFields, object)};
    if (type == u"image_url")
        return {wire::read(imageFields, object)};
    if (type == u"thinking")
        return {wire::read(thinkingFields, object)};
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

// Images and thinking items are skipped: the items text "a", an image and text "b" give "a\nb".
std::optional<QString> MessagePayloadContent::textContent() const
{
    if (const auto *s = stringValue())
        return *s;
    QStringList texts;
    for (const MessageContentItem &item : std::get<QList<MessageContentItem>>(m_value))
        if (const auto *t = item.textContent())
            texts.append(t->text);
    // Tests the number of text items, not their length: a single text item with an empty text
    // gives an empty string, while an empty array or one of images alone gives nullopt.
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

// Must branch just as toJson() does, since both stand for the same JSON. The items go straight to
// the writer, so no QJsonArray holding large image urls is built on the way.
void MessagePayloadContent::write(JsonWriter &w) const
{
    if (const auto *s = stringValue())
        return w.string(*s);
    w.beginArray();
    for (const MessageContentItem &item : std::get<QList<MessageContentItem>>(m_value))
        item.write(w);
    w.endArray();
}

// One bad element rejects the whole array; the items before it are not kept. An empty array is
// accepted and gives an empty list.
MessagePayloadContent MessagePayloadContent::fromJson(const QJsonValue &value)
{
    if (value.isString())
        return string(value.toString());
    if (value.isArray()) {
        // Why an element failed is not reported: the content as a whole is of the wrong shape.
        std::optional<QList<MessageContentItem>> items;
        // Only JsonError is caught, so other exceptions, such as a failed allocation, still reach
        // the caller.
        try {
            QList<MessageContentItem> list;
            const QJsonArray array = value.toArray();
            list.reserve(array.size());
            for (const QJsonValue &element : array) {
                // The exception needs no message, because the catch below drops it and the common
                // failure at the end is raised instead.
                if (!element.isObject())
                    throw json::JsonError(QString());
                list.append(MessageContentItem::fromJson(element.toObject()));
            }
            // Assigned only after the last element was read, so a filled items means that all of
            // them were valid.
            items = std::move(list);
        } catch (const json::JsonError &) {
        }
        if (items)
            return array(*std::move(items));
    }
    // Reached for a value that is neither string nor array, and for an array with a bad element,
    // so both fail with the same message.
    json::fail(QStringLiteral("Expected String or [MessageContentItem]"));
}

// All three go through payloadFields, so what is written and what is read use the same keys.
QJsonObject MessagePayload::toJson() const { return wire::toJson(payloadFields, *this); }
void MessagePayload::write(JsonWriter &w) const { wire::write(payloadFields, *this, w); }
MessagePayload MessagePayload::fromJson(const QJsonObject &object) { return wire::read(payloadFields, object); }

} // namespace tandro
