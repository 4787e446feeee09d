// The arguments of the "create_plan" and "update_plan_step" tools.
#pragma once

#include "model/Plan.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace tandro {

// The arguments of the "create_plan" tool.
struct PlanToolResponse {
    struct PlanStepInput {
        QString title;
        std::optional<QString> detail;
        bool operator==(const PlanStepInput &) const = default;
    };

    QString title;
    QList<PlanStepInput> steps; // may be empty

    bool operator==(const PlanToolResponse &) const = default;

    // A new plan awaiting approval: new ids, steps numbered from 1, all pending.
    // Texts are taken unchanged.
    Plan toPlan() const;

    QJsonObject toJson() const;
    static PlanToolResponse fromJson(const QJsonObject &object);
    // Reads the tool call's argument text.
    static PlanToolResponse parse(const QByteArray &arguments);
};

// The arguments of the "update_plan_step" tool.
struct UpdatePlanStepResponse {
    qint64 stepNumber = 0; // "step_number", counted from 1
    QString status;        // "status", as the model wrote it

    bool operator==(const UpdatePlanStepResponse &) const = default;

    // "in_progress", "completed", "failed" or "skipped", matched exactly; any
    // other text (also "pending") gives no status.
    std::optional<PlanStepStatus> planStepStatus() const;

    QJsonObject toJson() const;
    static UpdatePlanStepResponse fromJson(const QJsonObject &object);
    static UpdatePlanStepResponse parse(const QByteArray &arguments);
};

} // namespace tandro
