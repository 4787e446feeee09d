#include "wire/ToolCall.h"

#include "base/Json.h"

namespace tandro {

QJsonObject ToolCall::toJson() const
{
    QJsonObject fn;
    fn.insert(QStringLiteral("name"), function.name);
    fn.insert(QStringLiteral("arguments"), function.arguments);
    QJsonObject out;
    out.insert(QStringLiteral("id"), id);
    out.insert(QStringLiteral("type"), type);
    out.insert(QStringLiteral("function"), fn);
    return out;
}

ToolCall ToolCall::fromJson(const QJsonObject &object)
{
    ToolCall call;
    call.id = json::required<QString>(object, QStringLiteral("id"));
    call.type = json::required<QString>(object, QStringLiteral("type"));
    const auto fn = json::required<QJsonObject>(object, QStringLiteral("function"));
    call.function.name = json::required<QString>(fn, QStringLiteral("name"));
    call.function.arguments = json::required<QString>(fn, QStringLiteral("arguments"));
    return call;
}

QJsonArray ToolCall::listToJson(const QList<ToolCall> &calls)
{
    QJsonArray out;
    for (const ToolCall &call : calls)
        out.append(call.toJson());
    return out;
}

QList<ToolCall> ToolCall::listFromJson(const QJsonArray &array)
{
    QList<ToolCall> calls;
    calls.reserve(array.size());
    for (const QJsonValue &v : array) {
        if (!v.isObject())
            json::fail(QStringLiteral("Expected a tool call object"));
        calls.append(fromJson(v.toObject()));
    }
    return calls;
}

} // namespace tandro
