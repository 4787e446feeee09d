#include "wire/CompletionRequest.h"

#include "base/Json.h"
#include "wire/JsonWriter.h"

#include <QJsonArray>

#include <cmath>

namespace tandro {

namespace {

// About the size of the written body: its texts plus some room for keys and escapes.
qsizetype estimatedSize(const CompletionRequest &r)
{
    qsizetype size = 1024;
    for (const MessagePayload &m : r.messages) {
        size += 128;
        if (!m.content)
            continue;
        if (const QString *text = m.content->stringValue())
            size += text->size();
        if (const QList<MessageContentItem> *items = m.content->arrayValue()) {
            for (const MessageContentItem &item : *items) {
                if (const auto *t = item.textContent())
                    size += 64 + t->text.size();
                else if (const auto *image = item.imageUrlContent())
                    size += 64 + image->image_url.url.size();
            }
        }
    }
    return size + size / 16;
}

} // namespace

QJsonObject CompletionRequest::toJson() const
{
    QJsonObject out;
    out.insert(QStringLiteral("model"), model);
    QJsonArray list;
    for (const MessagePayload &m : messages)
        list.append(m.toJson());
    out.insert(QStringLiteral("messages"), list);
    json::putOptional(out, QStringLiteral("max_tokens"), max_tokens);
    if (temperature) {
        if (!std::isfinite(*temperature))
            json::fail(QStringLiteral("The temperature is not a finite number"));
        out.insert(QStringLiteral("temperature"), *temperature);
    }
    out.insert(QStringLiteral("stream"), stream);
    if (tools) {
        QJsonArray defs;
        for (const ToolDefinition &t : *tools)
            defs.append(t.toJson());
        out.insert(QStringLiteral("tools"), defs);
    }
    json::putOptional(out, QStringLiteral("tool_choice"), tool_choice);
    json::putOptional(out, QStringLiteral("intent"), intent);
    json::putOptional(out, QStringLiteral("thinking_mode"), thinking_mode);
    return out;
}

QByteArray CompletionRequest::toBytes() const
{
    // Written straight, not through toJson(): the messages can carry many
    // megabytes of images, which are then converted only once.
    JsonWriter w;
    w.reserve(estimatedSize(*this));
    w.beginObject();
    w.key(u"model");
    w.string(model);
    w.key(u"messages");
    w.beginArray();
    for (const MessagePayload &m : messages)
        m.write(w);
    w.endArray();
    if (max_tokens) {
        w.key(u"max_tokens");
        w.integer(*max_tokens);
    }
    if (temperature) {
        if (!std::isfinite(*temperature))
            json::fail(QStringLiteral("The temperature is not a finite number"));
        w.key(u"temperature");
        w.number(*temperature);
    }
    w.key(u"stream");
    w.boolean(stream);
    if (tools) {
        w.key(u"tools");
        w.beginArray();
        for (const ToolDefinition &t : *tools)
            w.value(t.toJson());
        w.endArray();
    }
    if (tool_choice) {
        w.key(u"tool_choice");
        w.string(*tool_choice);
    }
    if (intent) {
        w.key(u"intent");
        w.string(*intent);
    }
    if (thinking_mode) {
        w.key(u"thinking_mode");
        w.boolean(*thinking_mode);
    }
    w.endObject();
    return w.take();
}

CompletionRequest CompletionRequest::fromJson(const QJsonObject &object)
{
    CompletionRequest r;
    r.model = json::required<QString>(object, QStringLiteral("model"));
    const auto list = json::required<QJsonArray>(object, QStringLiteral("messages"));
    r.messages.reserve(list.size());
    for (const QJsonValue &v : list) {
        if (!v.isObject())
            json::fail(QStringLiteral("Expected a message object"));
        r.messages.append(MessagePayload::fromJson(v.toObject()));
    }
    r.max_tokens = json::optional<qint64>(object, QStringLiteral("max_tokens"));
    r.temperature = json::optional<double>(object, QStringLiteral("temperature"));
    r.stream = json::required<bool>(object, QStringLiteral("stream"));
    if (auto defs = json::optional<QJsonArray>(object, QStringLiteral("tools"))) {
        QList<ToolDefinition> tools;
        for (const QJsonValue &v : *defs) {
            if (!v.isObject())
                json::fail(QStringLiteral("Expected a tool definition object"));
            tools.append(ToolDefinition::fromJson(v.toObject()));
        }
        r.tools = std::move(tools);
    }
    r.tool_choice = json::optional<QString>(object, QStringLiteral("tool_choice"));
    r.intent = json::optional<QString>(object, QStringLiteral("intent"));
    r.thinking_mode = json::optional<bool>(object, QStringLiteral("thinking_mode"));
    return r;
}

} // namespace tandro
