// The tool-run statuses' names and the JSON of a run and its kind.
#include "model/CommandExecution.h"

#include "base/Json.h"
#include "wire/JsonForms.h"
#include "wire/WireDates.h"
#include "wire/WireRecord.h"

namespace tandro {

QString CommandExecution::rawValue(Status status)
{
    switch (status) {
    case Status::running: return QStringLiteral("Running");
    case Status::completed: return QStringLiteral("Completed");
    case Status::failed: return QStringLiteral("Failed");
    case Status::cancelled: break;
    }
    // Cancelled leaves the switch to reach this line, so each path returns a name. These names
    // begin with a capital and the comparison in statusFromRaw is exact, so "running" is not
    // accepted.
    return QStringLiteral("Cancelled");
}

std::optional<CommandExecution::Status> CommandExecution::statusFromRaw(QStringView raw)
{
    // A status left out of this list would still be written by toJson, but its name would not be
    // recognised on reading.
    for (Status s : {Status::running, Status::completed, Status::failed, Status::cancelled})
        if (raw == rawValue(s))
            return s;
    return std::nullopt;
}

QJsonObject CommandExecution::ExecutionType::toJson() const
{
    // The pointer is null when the variant holds a terminal run, which then takes the last return.
    if (const auto *t = std::get_if<Tool>(&value)) {
        QJsonObject tool;
        tool.insert(QStringLiteral("name"), t->name);
        json::putOptional(tool, QStringLiteral("arguments"), t->arguments);
        return QJsonObject{{QStringLiteral("tool"), tool}};
    }
    // The inner object is empty but must be there: fromJson asks for an object under the key
    // before it looks at which kind it has.
    return QJsonObject{{QStringLiteral("terminal"), QJsonObject()}};
}

CommandExecution::ExecutionType CommandExecution::ExecutionType::fromJson(const QJsonObject &object)
{
    const QString kind = jsonform::unionCase(object, {QStringLiteral("tool"), QStringLiteral("terminal")});
    // The key names the kind and its value holds the details. {"tool":{"name":"grep"}} gives the
    // kind "tool" and an inner object with the name "grep", and the run has no arguments.
    const QJsonObject inner = jsonform::requiredObjectValue(object.value(kind), QStringLiteral("Key \"%1\"").arg(kind));
    if (kind == u"terminal")
        return terminal();
    return tool(json::required<QString>(inner, QStringLiteral("name")),
                json::optional<QString>(inner, QStringLiteral("arguments")));
}

namespace {

using Execution = CommandExecution;

// Writing and reading share this table, so the two stay in step. The status passes through the two
// name functions above, and the timestamp has its own date form, so changing either affects runs
// already saved.
constexpr wire::Field<Execution> executionFields[] = {
    wire::field<&Execution::id>(u"id"),
    wire::field<&Execution::command>(u"command"),
    wire::field<&Execution::status, wire::Enum<Execution::Status, &Execution::statusFromRaw, &Execution::rawValue>>(
        u"status"),
    wire::field<&Execution::output>(u"output"),
    wire::field<&Execution::errorMessage>(u"errorMessage"),
    wire::field<&Execution::timestamp, wire::ReferenceDate>(u"timestamp"),
    wire::field<&Execution::type>(u"type"),
    wire::field<&Execution::toolCallId>(u"toolCallId"),
};

} // namespace

QJsonObject Execution::toJson() const { return wire::toJson(executionFields, *this); }
Execution Execution::fromJson(const QJsonObject &object) { return wire::read(executionFields, object); }

CommandError CommandError::featureDisabled(const QString &featureName)
{
    // The feature name starts the sentence as given: "Docs" gives "Docs is disabled." followed by
    // where to enable it.
    return {Kind::featureDisabled, featureName + QStringLiteral(" is disabled. Enable it in Settings > AI Features.")};
}

CommandError CommandError::noCodeAvailable()
{
    return {Kind::noCodeAvailable, QStringLiteral("No code available. Please select code in Xcode or open a file.")};
}

} // namespace tandro
