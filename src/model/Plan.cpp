#include "model/Plan.h"

#include "base/Json.h"
#include "wire/JsonForms.h"

#include <QJsonArray>

#include <algorithm>
#include <array>
#include <utility>

namespace tandro {

namespace {

constexpr std::array<std::pair<PlanStatus, const char16_t *>, 6> planStatuses{{
    {PlanStatus::awaitingApproval, u"awaitingApproval"},
    {PlanStatus::approved, u"approved"},
    {PlanStatus::executing, u"executing"},
    {PlanStatus::completed, u"completed"},
    {PlanStatus::rejected, u"rejected"},
    {PlanStatus::partiallyCompleted, u"partiallyCompleted"},
}};

constexpr std::array<std::pair<PlanStepStatus, const char16_t *>, 5> stepStatuses{{
    {PlanStepStatus::pending, u"pending"},
    {PlanStepStatus::inProgress, u"inProgress"},
    {PlanStepStatus::completed, u"completed"},
    {PlanStepStatus::failed, u"failed"},
    {PlanStepStatus::skipped, u"skipped"},
}};

template <class E, size_t N>
QString rawOf(const std::array<std::pair<E, const char16_t *>, N> &table, E value)
{
    for (const auto &[e, raw] : table)
        if (e == value)
            return QString::fromUtf16(raw);
    return {};
}

template <class E, size_t N>
std::optional<E> fromRaw(const std::array<std::pair<E, const char16_t *>, N> &table, QStringView raw)
{
    for (const auto &[e, text] : table)
        if (raw == QStringView(text))
            return e;
    return std::nullopt;
}

} // namespace

QString rawValue(PlanStatus status) { return rawOf(planStatuses, status); }
QString rawValue(PlanStepStatus status) { return rawOf(stepStatuses, status); }
std::optional<PlanStatus> planStatusFromRaw(QStringView raw) { return fromRaw(planStatuses, raw); }
std::optional<PlanStepStatus> planStepStatusFromRaw(QStringView raw) { return fromRaw(stepStatuses, raw); }

QJsonObject PlanStep::toJson() const
{
    QJsonObject out;
    json::put(out, QStringLiteral("id"), id);
    out.insert(QStringLiteral("stepNumber"), stepNumber);
    out.insert(QStringLiteral("title"), title);
    json::putOptional(out, QStringLiteral("detail"), detail);
    out.insert(QStringLiteral("status"), rawValue(status));
    return out;
}

PlanStep PlanStep::fromJson(const QJsonObject &object)
{
    PlanStep step;
    step.id = json::required<QUuid>(object, QStringLiteral("id"));
    step.stepNumber = json::required<qint64>(object, QStringLiteral("stepNumber"));
    step.title = json::required<QString>(object, QStringLiteral("title"));
    step.detail = json::optional<QString>(object, QStringLiteral("detail"));
    step.status = jsonform::requiredEnum(object, QStringLiteral("status"), &planStepStatusFromRaw);
    return step;
}

qint64 Plan::completedStepCount() const
{
    return std::count_if(steps.cbegin(), steps.cend(),
                         [](const PlanStep &s) { return s.status == PlanStepStatus::completed; });
}

QJsonObject Plan::toJson() const
{
    QJsonObject out;
    json::put(out, QStringLiteral("id"), id);
    out.insert(QStringLiteral("title"), title);
    QJsonArray list;
    for (const PlanStep &s : steps)
        list.append(s.toJson());
    out.insert(QStringLiteral("steps"), list);
    out.insert(QStringLiteral("status"), rawValue(status));
    return out;
}

Plan Plan::fromJson(const QJsonObject &object)
{
    Plan plan;
    plan.id = json::required<QUuid>(object, QStringLiteral("id"));
    plan.title = json::required<QString>(object, QStringLiteral("title"));
    const auto list = json::required<QJsonArray>(object, QStringLiteral("steps"));
    plan.steps.reserve(list.size());
    for (const QJsonValue &v : list)
        plan.steps.append(PlanStep::fromJson(jsonform::requiredObjectValue(v, QStringLiteral("A plan step"))));
    plan.status = jsonform::requiredEnum(object, QStringLiteral("status"), &planStatusFromRaw);
    return plan;
}

} // namespace tandro
