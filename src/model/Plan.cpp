// The plan and step statuses' names and the plan's JSON.
#include "model/Plan.h"

#include "model/EnumNames.h"
#include "wire/WireRecord.h"

#include <algorithm>

namespace tandro {

namespace {

// Converts plans and their steps to and from JSON, and their statuses to and from names. Each name
// table serves both directions: rawValue looks an entry up by status, the FromRaw functions by
// text. The field tables further down pass those same functions to the status fields, so a stored
// status is spelled as it is here. Changing a name therefore changes the stored form as well.
constexpr EnumNames<PlanStatus, 6> planStatuses{{
    {PlanStatus::awaitingApproval, u"awaitingApproval"},
    {PlanStatus::approved, u"approved"},
    {PlanStatus::executing, u"executing"},
    {PlanStatus::completed, u"completed"},
    {PlanStatus::rejected, u"rejected"},
    {PlanStatus::partiallyCompleted, u"partiallyCompleted"},
}};

// A case added to PlanStepStatus needs an entry here, with the count raised to match. These
// spellings differ from those of the update_plan_step tool, which writes "in_progress" where this
// table has "inProgress".
constexpr EnumNames<PlanStepStatus, 5> stepStatuses{{
    {PlanStepStatus::pending, u"pending"},
    {PlanStepStatus::inProgress, u"inProgress"},
    {PlanStepStatus::completed, u"completed"},
    {PlanStepStatus::failed, u"failed"},
    {PlanStepStatus::skipped, u"skipped"},
}};

} // namespace

QString rawValue(PlanStatus status) { return rawOf(planStatuses, status); }
QString rawValue(PlanStepStatus status) { return rawOf(stepStatuses, status); }
std::optional<PlanStatus> planStatusFromRaw(QStringView raw) { return fromRaw(planStatuses, raw); }
std::optional<PlanStepStatus> planStepStatusFromRaw(QStringView raw) { return fromRaw(stepStatuses, raw); }

namespace {

// rawValue is overloaded for both status types; the enum named in wire::Enum settles which
// overload is meant.
constexpr wire::Field<PlanStep> stepFields[] = {
    wire::field<&PlanStep::id>(u"id"),
    wire::field<&PlanStep::stepNumber>(u"stepNumber"),
    wire::field<&PlanStep::title>(u"title"),
    wire::field<&PlanStep::detail>(u"detail"),
    wire::field<&PlanStep::status, wire::Enum<PlanStepStatus, &planStepStatusFromRaw, &rawValue>>(u"status"),
};

constexpr wire::Field<Plan> planFields[] = {
    wire::field<&Plan::id>(u"id"),
    wire::field<&Plan::title>(u"title"),
    wire::field<&Plan::steps>(u"steps"),
    wire::field<&Plan::status, wire::Enum<PlanStatus, &planStatusFromRaw, &rawValue>>(u"status"),
};

} // namespace

QJsonObject PlanStep::toJson() const { return wire::toJson(stepFields, *this); }
PlanStep PlanStep::fromJson(const QJsonObject &object) { return wire::read(stepFields, object); }

// Counted afresh from the steps on each call, so no stored total has to be kept in step with
// status changes. Steps that are completed, skipped, completed and failed give 2; an empty plan
// gives 0.
qint64 Plan::completedStepCount() const
{
    return std::count_if(steps.cbegin(), steps.cend(),
                         [](const PlanStep &s) { return s.status == PlanStepStatus::completed; });
}

QJsonObject Plan::toJson() const { return wire::toJson(planFields, *this); }
Plan Plan::fromJson(const QJsonObject &object) { return wire::read(planFields, object); }

} // namespace tandro
