// The row of a plan step update: the step, an arrow and the status the agent set.
#pragma once

#include "base/Clock.h"
#include "model/CommandExecution.h"
#include "model/Plan.h"
#include "ui/common/Theme.h"

#include <QWidget>

#include <optional>

// The row of an "update_plan_step" run: the step ("Step 2: Add the model"),
// an arrow and the status the agent set, with an icon that follows the run.
namespace tandro::ui {

class TextLabel;
class TurningSymbol;

// "step_number" of the run's arguments when it is an integral JSON number;
// 0 for anything else (a terminal run, no arguments, not an object, text).
qint64 planStepNumber(const CommandExecution &execution);
// "status" of the run's arguments when it is a text; empty otherwise.
QString planRequestedStatus(const CommandExecution &execution);
// The title of the plan's n-th step (by position, from 1); empty when out of range.
QString planStepTitle(const std::optional<Plan> &plan, qint64 stepNumber);
// "Step n", with ": title" when the title is known.
QString planStepLabel(qint64 stepNumber, const QString &title);

struct PlanStepLook {
    QString text;
    DynamicColor color; // used at 85 %
};
// The label and colour of the requested status; an unknown one is shown
// capitalised in the colour of the run's status.
PlanStepLook planStatusLabel(const QString &requestedStatus, CommandExecution::Status runStatus);
// The icon: the turning arrows while running (in the status colour), else by
// the run's outcome and the requested status.
PlanStepLook planStatusIcon(CommandExecution::Status runStatus, const QString &requestedStatus);

class PlanStepUpdateView final : public QWidget {
    Q_OBJECT
public:
    PlanStepUpdateView(const CommandExecution &execution, const std::optional<Plan> &plan, Clock &clock = Clock::system(),
                       QWidget *parent = nullptr);

    // A newer state of the run, or another active plan.
    void setExecution(const CommandExecution &execution);
    void setPlan(const std::optional<Plan> &plan);
    const CommandExecution &execution() const { return m_execution; }

    TextLabel *stepLabel() const { return m_step; }
    TextLabel *statusLabel() const { return m_status; }
    TurningSymbol *statusIcon() const { return m_icon; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    CommandExecution m_execution;
    std::optional<Plan> m_plan;
    TurningSymbol *m_icon;
    TextLabel *m_step;
    TextLabel *m_status;
    bool m_shown = false;
};

} // namespace tandro::ui
