#include "wire/CompletionRequest.h"

#include "base/Json.h"

#include <QJsonArray>

#include <cmath>

namespace tandro {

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
    return json::toBytes(toJson());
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
