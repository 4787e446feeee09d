#include "model/PlanToolResponse.h"

#include "base/Json.h"
#include "wire/JsonLists.h"

#include <QUuid>

namespace tandro {

namespace {

PlanToolResponse::PlanStepInput stepFromJson(const QJsonObject &object)
{
    return {json::required<QString>(object, QStringLiteral("title")),
            json::optional<QString>(object, QStringLiteral("detail"))};
}

QJsonObject stepToJson(const PlanToolResponse::PlanStepInput &step)
{
    QJsonObject out{{QStringLiteral("title"), step.title}};
    json::putOptional(out, QStringLiteral("detail"), step.detail);
    return out;
}

} // namespace

Plan PlanToolResponse::toPlan() const
{
    Plan plan;
    plan.id = QUuid::createUuid();
    plan.title = title;
    plan.status = PlanStatus::awaitingApproval;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        PlanStep step;
        step.id = QUuid::createUuid();
        step.stepNumber = i + 1;
        step.title = steps[i].title;
        step.detail = steps[i].detail;
        step.status = PlanStepStatus::pending;
        plan.steps.append(std::move(step));
    }
    return plan;
}

QJsonObject PlanToolResponse::toJson() const
{
    return {{QStringLiteral("title"), title}, {QStringLiteral("steps"), jsonlist::toArray(steps, stepToJson)}};
}

PlanToolResponse PlanToolResponse::fromJson(const QJsonObject &object)
{
    const QString key = QStringLiteral("steps");
    PlanToolResponse r;
    r.title = json::required<QString>(object, QStringLiteral("title"));
    r.steps = jsonlist::objects<PlanStepInput>(json::required<QJsonArray>(object, key), key, stepFromJson);
    return r;
}

PlanToolResponse PlanToolResponse::parse(const QByteArray &arguments)
{
    return fromJson(json::parseObject(arguments));
}

std::optional<PlanStepStatus> UpdatePlanStepResponse::planStepStatus() const
{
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

QJsonObject UpdatePlanStepResponse::toJson() const
{
    return {{QStringLiteral("step_number"), stepNumber}, {QStringLiteral("status"), status}};
}

UpdatePlanStepResponse UpdatePlanStepResponse::fromJson(const QJsonObject &object)
{
    return {json::required<qint64>(object, QStringLiteral("step_number")),
            json::required<QString>(object, QStringLiteral("status"))};
}

UpdatePlanStepResponse UpdatePlanStepResponse::parse(const QByteArray &arguments)
{
    return fromJson(json::parseObject(arguments));
}

} // namespace tandro
