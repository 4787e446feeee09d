// The JSON fields of the plan tools' arguments, and a new plan made from them.
#include "model/PlanToolResponse.h"

#include "base/Json.h"
#include "wire/WireRecord.h"

#include <QUuid>

namespace tandro {

namespace {

using StepInput = PlanToolResponse::PlanStepInput;

// Turns the argument text of the two plan tools into structs, and a creation request into a full
// Plan. Both parse methods go from bytes to a JSON object and then through fromJson, which reads
// by the field tables. toPlan adds what the arguments do not carry: ids, step numbers and starting
// statuses. For an update, the status stays text until planStepStatus is asked to translate it.
constexpr wire::Field<StepInput> stepInputFields[] = {
    wire::field<&StepInput::title>(u"title"),
    wire::field<&StepInput::detail>(u"detail"),
};

// PlanStepInput has no JSON methods of its own, so the list spells out how an element is read and
// written. That needs stepInputFields to be declared first.
constexpr wire::Field<PlanToolResponse> planResponseFields[] = {
    wire::field<&PlanToolResponse::title>(u"title"),
    wire::field<&PlanToolResponse::steps, wire::List<wire::Object<stepInputFields>>>(u"steps"),
};

// The status is kept as plain text here, so the model's wording survives even when it names no
// known status.
constexpr wire::Field<UpdatePlanStepResponse> updateFields[] = {
    wire::field<&UpdatePlanStepResponse::stepNumber>(u"step_number"),
    wire::field<&UpdatePlanStepResponse::status>(u"status"),
};

} // namespace

Plan PlanToolResponse::toPlan() const
{
    Plan plan;
    // Ids are drawn on each call and take part in Plan's equality, so converting the same response
    // twice gives two unequal plans.
    plan.id = QUuid::createUuid();
    plan.title = title;
    plan.status = PlanStatus::awaitingApproval;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        PlanStep step;
        step.id = QUuid::createUuid();
        // The number comes from the position in the list: index 0 becomes step 1, index 2 step 3.
        // With no steps the loop does not run and the plan stays empty.
        step.stepNumber = i + 1;
        step.title = steps[i].title;
        step.detail = steps[i].detail;
        step.status = PlanStepStatus::pending;
        plan.steps.append(std::move(step));
    }
    return plan;
}

QJsonObject PlanToolResponse::toJson() const { return wire::toJson(planResponseFields, *this); }
PlanToolResponse PlanToolResponse::fromJson(const QJsonObject &object) { return wire::read(planResponseFields, object); }

PlanToolResponse PlanToolResponse::parse(const QByteArray &arguments)
{
    return fromJson(json::parseObject(arguments));
}

std::optional<PlanStepStatus> UpdatePlanStepResponse::planStepStatus() const
{
    // The tool's spelling has an underscore, unlike the stored name "inProgress", so
    // planStepStatusFromRaw would not recognise it.
    if (status == u"in_progress")
        return PlanStepStatus::inProgress;
    if (status == u"completed")
        return PlanStepStatus::completed;
    if (status == u"failed")
        return PlanStepStatus::failed;
    if (status == u"skipped")
        return PlanStepStatus::skipped;
    return std::nullopt;
}

QJsonObject UpdatePlanStepResponse::toJson() const { return wire::toJson(updateFields, *this); }
UpdatePlanStepResponse UpdatePlanStepResponse::fromJson(const QJsonObject &object)
{
    return wire::read(updateFields, object);
}

UpdatePlanStepResponse UpdatePlanStepResponse::parse(const QByteArray &arguments)
{
    return fromJson(json::parseObject(arguments));
}

} // namespace tandro
