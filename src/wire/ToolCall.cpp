// The JSON fields of a tool call and of a list of them.
#include "wire/ToolCall.h"

#include "base/Json.h"
#include "wire/WireRecord.h"

namespace tandro {

namespace {

using Function = ToolCall::FunctionCall;

// The arguments are a QString, so they travel as a JSON string and not as a nested object: {"a":1}
// is written as "{\"a\":1}". Their content is not parsed here, so bad JSON in them does not fail
// the read.
constexpr wire::Field<Function> functionFields[] = {
    wire::field<&Function::name>(u"name"),
    wire::field<&Function::arguments>(u"arguments"),
};

constexpr wire::Field<ToolCall> toolCallFields[] = {
    wire::field<&ToolCall::id>(u"id"),
    wire::field<&ToolCall::type>(u"type"),
    wire::field<&ToolCall::function, wire::Object<functionFields>>(u"function"),
};

} // namespace

QJsonObject ToolCall::toJson() const { return wire::toJson(toolCallFields, *this); }
ToolCall ToolCall::fromJson(const QJsonObject &object) { return wire::read(toolCallFields, object); }

QJsonArray ToolCall::listToJson(const QList<ToolCall> &calls)
{
    QJsonArray out;
    for (const ToolCall &call : calls)
        out.append(call.toJson());
    return out;
}

// Keeps the array's order, and an empty array gives an empty list.
QList<ToolCall> ToolCall::listFromJson(const QJsonArray &array)
{
    QList<ToolCall> calls;
    calls.reserve(array.size());
    for (const QJsonValue &v : array) {
        // Must come before toObject(), which turns a value of any other kind into an empty object
        // and would hide what was really wrong.
        if (!v.isObject())
            json::fail(QStringLiteral("Expected a tool call object"));
        calls.append(fromJson(v.toObject()));
    }
    return calls;
}

} // namespace tandro
