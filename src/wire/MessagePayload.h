// MessagePayload: one message of a chat request, its content a text or items (text, image, thinking).
#pragma once

#include "wire/ToolCall.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <variant>

namespace tandro {

class JsonWriter;

// One item of an array content: a text item, an image item, or the model's
// own signed reasoning sent back in an assistant turn (our backend's wire
// only; other routes take the text items alone).
struct MessageContentItem {
    enum class ImageDetail { automatic /* "auto" */, low, high };

    struct TextContent {
        QString type = QStringLiteral("text");
        QString text;
        bool operator==(const TextContent &) const = default;
    };
    struct ImageUrlData {
        QString url;
        ImageDetail detail = ImageDetail::automatic;
        bool operator==(const ImageUrlData &) const = default;
    };
    struct ImageUrlContent {
        QString type = QStringLiteral("image_url");
        ImageUrlData image_url;
        bool operator==(const ImageUrlContent &) const = default;
    };

    struct ThinkingContent {
        QString type = QStringLiteral("thinking");
        QString thinking;
        QString signature;
        bool operator==(const ThinkingContent &) const = default;
    };

    std::variant<TextContent, ImageUrlContent, ThinkingContent> value;

    static MessageContentItem text(QString text);
    static MessageContentItem imageUrl(QString url, ImageDetail detail);
    static MessageContentItem thinking(QString thinking, QString signature);

    bool isText() const { return std::holds_alternative<TextContent>(value); }
    const TextContent *textContent() const { return std::get_if<TextContent>(&value); }
    const ImageUrlContent *imageUrlContent() const { return std::get_if<ImageUrlContent>(&value); }
    const ThinkingContent *thinkingContent() const { return std::get_if<ThinkingContent>(&value); }

    bool operator==(const MessageContentItem &) const = default;

    static QString detailText(ImageDetail detail);
    static std::optional<ImageDetail> detailFromText(QStringView text);

    QJsonObject toJson() const;
    void write(JsonWriter &writer) const; // the same JSON, written straight
    // Fails with "Unknown content type: <type>" for a type other than "text",
    // "image_url" and "thinking".
    static MessageContentItem fromJson(const QJsonObject &object);
};

// The body of a message: one text, or a list of items. Written as the bare
// JSON string or array.
class MessagePayloadContent {
public:
    static MessagePayloadContent string(QString text);
    static MessagePayloadContent array(QList<MessageContentItem> items);

    bool isString() const { return std::holds_alternative<QString>(m_value); }
    const QString *stringValue() const { return std::get_if<QString>(&m_value); }
    const QList<MessageContentItem> *arrayValue() const { return std::get_if<QList<MessageContentItem>>(&m_value); }

    // A string as is (also when empty); for an array the texts of its text items
    // joined with "\n", absent when there is none.
    std::optional<QString> textContent() const;

    bool operator==(const MessagePayloadContent &) const = default;

    QJsonValue toJson() const;
    void write(JsonWriter &writer) const;
    // Fails with "Expected String or [MessageContentItem]" for anything but a
    // string or an array of valid items.
    static MessagePayloadContent fromJson(const QJsonValue &value);

private:
    explicit MessagePayloadContent(std::variant<QString, QList<MessageContentItem>> value)
        : m_value(std::move(value))
    {
    }
    std::variant<QString, QList<MessageContentItem>> m_value;
};

// The provider-neutral form of one chat message.
struct MessagePayload {
    QString role;
    std::optional<MessagePayloadContent> content;
    std::optional<QString> name;
    std::optional<QList<ToolCall>> tool_calls;
    std::optional<QString> tool_call_id;

    QJsonObject toJson() const;
    void write(JsonWriter &writer) const;
    static MessagePayload fromJson(const QJsonObject &object);
};

} // namespace tandro
