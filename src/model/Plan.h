// Plan: the agent's plan and its numbered steps, with their statuses.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

namespace tandro {

enum class PlanStatus { awaitingApproval, approved, executing, completed, rejected, partiallyCompleted };
enum class PlanStepStatus { pending, inProgress, completed, failed, skipped };

// Raw values are the case names ("awaitingApproval", "inProgress", …); any
// other text gives no value.
QString rawValue(PlanStatus status);
QString rawValue(PlanStepStatus status);
std::optional<PlanStatus> planStatusFromRaw(QStringView raw);
std::optional<PlanStepStatus> planStepStatusFromRaw(QStringView raw);

struct PlanStep {
    QUuid id;
    qint64 stepNumber = 0; // 1-based
    QString title;
    std::optional<QString> detail;
    PlanStepStatus status = PlanStepStatus::pending;

    bool operator==(const PlanStep &) const = default;

    QJsonObject toJson() const;
    static PlanStep fromJson(const QJsonObject &object);
};

// An agent plan: a titled list of numbered steps.
struct Plan {
    QUuid id;
    QString title;
    QList<PlanStep> steps;
    PlanStatus status = PlanStatus::awaitingApproval;

    bool operator==(const Plan &) const = default;

    // Steps whose status is completed (skipped and failed ones do not count).
    qint64 completedStepCount() const;

    QJsonObject toJson() const;
    static Plan fromJson(const QJsonObject &object);
};

} // namespace tandro
