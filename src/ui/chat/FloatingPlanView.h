// The active agent plan's card above the input: its title, step progress, steps and approval buttons.
#pragma once

#include "base/Clock.h"
#include "model/Plan.h"
#include "ui/common/Animation.h"
#include "ui/common/Theme.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace tandro {
class ChatViewModel;
}

// The card of the active agent plan above the input: a status dot, "Plan:"
// and the title, the completed steps as a count and a small bar, and, when
// expanded, the numbered steps; while the plan awaits approval, Reject,
// Changes and Approve. It expands by itself when the plan asks for approval
// and collapses 3.0 s after the plan completes.
namespace tandro::ui {

class ChatRowButton;
class TextLabel;
class TurningSymbol;

struct PlanCardLook {
    DynamicColor dot;
    DynamicColor fill;
    bool pulses = false;
};
PlanCardLook planCardLook(PlanStatus status);
// "2/5": completed steps of all steps.
QString planProgressText(const Plan &plan);
// The bar's fill width: trackWidth × completed ÷ total (0 without steps).
qreal planProgressWidth(const Plan &plan, qreal trackWidth = 40);

class FloatingPlanView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto collapseDelay = std::chrono::milliseconds(3000);
    using Callback = std::function<void()>;

    FloatingPlanView(Plan plan, Callback onApprove, Callback onReject, Callback onRequestChangesIntent,
                     Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~FloatingPlanView() override;

    // A newer copy of the plan: everything is drawn anew; expansion follows
    // the status (approval expands, completion collapses 3.0 s later).
    void setPlan(const Plan &plan);
    const Plan &plan() const { return m_plan; }

    bool isExpanded() const { return m_expanded; }
    void toggleExpanded();

    ChatRowButton *header() const { return m_header; }
    TextLabel *titleLabel() const { return m_title; }
    TextLabel *progressLabel() const { return m_count; }
    QWidget *stepSection() const { return m_steps; }
    // Reject, Changes and Approve; null while the plan is not awaiting approval.
    QList<ChatRowButton *> actionButtons() const { return m_actions; }
    // The step rows' title labels, in order.
    QList<TextLabel *> stepTitles() const { return m_stepTitles; }
    QList<QWidget *> stepIcons() const { return m_stepIcons; }
    double dotOpacity() const { return m_dotOpacity; }

private:
    void rebuildSteps();
    void askForApproval();
    void setExpanded(bool expanded);
    void updatePulse();

    Plan m_plan;
    Callback m_onApprove;
    Callback m_onReject;
    Callback m_onChanges;
    Clock &m_clock;
    bool m_expanded = false;
    double m_dotOpacity = 1.0;
    std::optional<Clock::TimerId> m_collapseTimer;
    ChatRowButton *m_header;
    QWidget *m_dot;
    TextLabel *m_title;
    TextLabel *m_count;
    QWidget *m_bar;
    TurningSymbol *m_chevron;
    QWidget *m_divider;
    QWidget *m_steps;
    QVBoxLayout *m_stepsLayout;
    QList<ChatRowButton *> m_actions;
    // The row of answers while the plan awaits approval.
    QPointer<QWidget> m_question;
    QList<TextLabel *> m_stepTitles;
    QList<QWidget *> m_stepIcons;
    FrameTicker m_pulse;
    Transition m_chevronTurn;
};

// The place of the card in the chat: shows the view model's active plan
// while there is one, and answers its buttons (approve, reject, or turn the
// next message into the change request).
class FloatingPlanSlot final : public QWidget {
    Q_OBJECT
public:
    FloatingPlanSlot(ChatViewModel &viewModel, Clock &clock = Clock::system(), QWidget *parent = nullptr);

    FloatingPlanView *card() const { return m_card; }

private:
    void follow();

    ChatViewModel &m_viewModel;
    Clock &m_clock;
    FloatingPlanView *m_card = nullptr;
};

} // namespace tandro::ui
