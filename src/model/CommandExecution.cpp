#include "model/CommandExecution.h"

#include "base/Dates.h"
#include "base/Json.h"
#include "wire/JsonForms.h"

namespace tandro {

QString CommandExecution::rawValue(Status status)
{
    switch (status) {
    case Status::running: return QStringLiteral("Running");
    case Status::completed: return QStringLiteral("Completed");
    case Status::failed: return QStringLiteral("Failed");
    case Status::cancelled: break;
    }
    return QStringLiteral("Cancelled");
}

std::optional<CommandExecution::Status> CommandExecution::statusFromRaw(QStringView raw)
{
    for (Status s : {Status::running, Status::completed, Status::failed, Status::cancelled})
        if (raw == rawValue(s))
            return s;
    return std::nullopt;
}

QJsonObject CommandExecution::ExecutionType::toJson() const
{
    if (const auto *t = std::get_if<Tool>(&value)) {
        QJsonObject tool;
        tool.insert(QStringLiteral("name"), t->name);
        json::putOptional(tool, QStringLiteral("arguments"), t->arguments);
        return QJsonObject{{QStringLiteral("tool"), tool}};
    }
    return QJsonObject{{QStringLiteral("terminal"), QJsonObject()}};
}

CommandExecution::ExecutionType CommandExecution::ExecutionType::fromJson(const QJsonObject &object)
{
    const QString kind = jsonform::unionCase(object, {QStringLiteral("tool"), QStringLiteral("terminal")});
    const QJsonObject inner = jsonform::requiredObjectValue(object.value(kind), QStringLiteral("Key \"%1\"").arg(kind));
    if (kind == u"terminal")
        return terminal();
    return tool(json::required<QString>(inner, QStringLiteral("name")),
                json::optional<QString>(inner, QStringLiteral("arguments")));
}

QJsonObject CommandExecution::toJson() const
{
    QJsonObject out;
    json::put(out, QStringLiteral("id"), id);
    out.insert(QStringLiteral("command"), command);
    out.insert(QStringLiteral("status"), rawValue(status));
    json::putOptional(out, QStringLiteral("output"), output);
    json::putOptional(out, QStringLiteral("errorMessage"), errorMessage);
    out.insert(QStringLiteral("timestamp"), dates::toReferenceSeconds(timestamp));
    out.insert(QStringLiteral("type"), type.toJson());
    json::putOptional(out, QStringLiteral("toolCallId"), toolCallId);
    return out;
}

CommandExecution CommandExecution::fromJson(const QJsonObject &object)
{
    CommandExecution e;
    e.id = json::required<QUuid>(object, QStringLiteral("id"));
    e.command = json::required<QString>(object, QStringLiteral("command"));
    e.status = jsonform::requiredEnum(object, QStringLiteral("status"), &statusFromRaw);
    e.output = json::optional<QString>(object, QStringLiteral("output"));
    e.errorMessage = json::optional<QString>(object, QStringLiteral("errorMessage"));
    e.timestamp = dates::fromReferenceSeconds(json::required<double>(object, QStringLiteral("timestamp")));
    if (!e.timestamp.isValid())
        json::fail(QStringLiteral("Key \"timestamp\" is not a date"));
    e.type = ExecutionType::fromJson(json::required<QJsonObject>(object, QStringLiteral("type")));
    e.toolCallId = json::optional<QString>(object, QStringLiteral("toolCallId"));
    return e;
}

CommandError CommandError::featureDisabled(const QString &featureName)
{
    return {Kind::featureDisabled, featureName + QStringLiteral(" is disabled. Enable it in Settings > AI Features.")};
}

CommandError CommandError::noCodeAvailable()
{
    return {Kind::noCodeAvailable, QStringLiteral("No code available. Please select code in Xcode or open a file.")};
}

} // namespace tandro
