// How the plan card draws its progress bar and steps, expands, and asks for approval.
#include "ui/chat/FloatingPlanView.h"

#include "chat/ChatViewModel.h"
#include "ui/chat/ChatRowWidgets.h"
#include "ui/common/Accessible.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace tandro::ui {

namespace {

// Shows one agent plan as a card and carries the user's answers back. FloatingPlanSlot listens for
// the active plan, makes a FloatingPlanView for the first one and hands later copies to its
// setPlan, which stores the plan, builds the step rows anew, slides the bar and adjusts expansion
// and pulse. The bar and the status dot keep no copy of the plan: they read the card's m_plan when
// they paint, so the plan must be stored before they are told to update. Approve and Reject go
// back to ChatPlans through the event loop, and the resulting change of plan arrives at the slot
// again.
constexpr qreal kPlanTrackWidth = 40;

// Keeps a plain pointer to the card for its plan, so it must live inside that card. The card's
// m_plan has to be set before the bar is constructed, since the constructor already reads it.
class PlanProgressBar final : public QWidget {
public:
    explicit PlanProgressBar(const FloatingPlanView *card, Clock &clock, QWidget *parent = nullptr)
        : QWidget(parent), m_card(card), m_move(clock)
    {
        setFixedSize(static_cast<int>(kPlanTrackWidth), 3);
        // The track width comes from the default argument of 40 in the header. It must stay equal
        // to kPlanTrackWidth, or a finished plan would stop short of the track's end or run past
        // it.
        m_width = planProgressWidth(card->plan());
        repaintOnAppearanceChange(this);
    }
    // Slides the fill to the width of the plan the card holds now, so the card calls it after
    // storing the new plan. Going from 1 of 5 to 2 of 5 steps moves the fill from 8 to 16.
    void follow()
    {
        // Starts from the width drawn at this moment, not from the old plan's target, so a new
        // plan that arrives in mid-slide makes no jump.
        const qreal from = m_width;
        const qreal to = planProgressWidth(m_card->plan());
        // The same width still needs a repaint, because the fill colour follows the status, which
        // may have changed without any step being completed.
        if (from == to) {
            update();
            return;
        }
        m_move.start(std::chrono::milliseconds(300), easeInOut(), [this, from, to](double t) {
            m_width = lerp(from, to, t);
            update();
        });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The radius of 1.5 is half the height of 3, which makes the ends fully round.
        fillRoundedRect(painter, rect(), 1.5, SystemColors::secondary.opacity(0.15).current());
        if (m_width > 0)
            fillRoundedRect(painter, QRectF(0, 0, m_width, height()), 1.5,
                            planCardLook(m_card->plan().status).fill.current());
    }

private:
    const FloatingPlanView *m_card;
    Transition m_move;
    qreal m_width = 0;
};

// A step title, struck through for a skipped step.
class PlanStepTitleLabel final : public TextLabel {
public:
    PlanStepTitleLabel(const QString &text, bool struck, DynamicColor color)
        : TextLabel(text, textStyle(TextStyle::caption, QFont::Medium, FontDesign::rounded), color), m_struck(struck)
    {
        setMaxLines(2);
    }
    bool isStruck() const { return m_struck; }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The text is painted first, so that the strike lies over it.
        TextLabel::paintEvent(event);
        if (!m_struck)
            return;
        QPainter painter(this);
        painter.setPen(QPen(SystemColors::secondary.current(), 1));
        // These metrics must come from the same text style as in the constructor, or the strikes
        // would miss the middle of the lines.
        const QFontMetricsF metrics(textStyle(TextStyle::caption, QFont::Medium, FontDesign::rounded).font());
        const int lines = std::max(1, lineCount());
        // Treats the lines as one block centred in the label. With a height of 40 and two lines
        // spaced 15 apart, top is 5 and the strikes fall at 12.5 and 27.5.
        const qreal top = (height() - lines * metrics.lineSpacing()) / 2;
        // A single line is struck as far as its text reaches, but not beyond the label. Wrapped
        // lines are struck across the whole width, as their own lengths are not measured here.
        const qreal lineWidth = lines == 1 ? std::min<qreal>(width(), metrics.horizontalAdvance(text())) : width();
        for (int i = 0; i < lines; ++i) {
            const qreal y = top + (i + 0.5) * metrics.lineSpacing();
            painter.drawLine(QPointF(0, y), QPointF(lineWidth, y));
        }
    }

private:
    bool m_struck;
};

ChatRowButton *planActionButton(const QString &symbol, const QString &caption, DynamicColor color, bool filled)
{
    auto *button = new ChatRowButton;
    if (filled)
        button->setBackground(ThemeColors::accent, 0);
    else
        button->setBackground(SystemColors::clear, 0, color.opacity(0.4), 1);
    button->setCapsule(true);
    auto *row = hstack(3, padding(10, 4));
    row->addWidget(new SymbolView(symbol, 8, color), 0, Qt::AlignVCenter);
    auto *label = new TextLabel(caption, textStyle(TextStyle::caption2, QFont::Medium, FontDesign::rounded), color);
    label->setWordWrap(false);
    row->addWidget(label, 0, Qt::AlignVCenter);
    button->setLayout(row);
    button->setObjectName(caption);
    return button;
}

} // namespace

// Dot and fill share a colour, except that a plan awaiting approval or rejected gets a
// half-transparent fill. Only an executing plan pulses, which is what updatePulse goes by.
PlanCardLook planCardLook(PlanStatus status)
{
    switch (status) {
    case PlanStatus::awaitingApproval: return {SystemColors::orange, SystemColors::orange.opacity(0.5), false};
    case PlanStatus::approved: return {SystemColors::blue, SystemColors::blue, false};
    case PlanStatus::executing: return {SystemColors::blue, SystemColors::blue, true};
    case PlanStatus::completed: return {ThemeColors::accent, ThemeColors::accent, false};
    case PlanStatus::rejected: return {SystemColors::red, SystemColors::red.opacity(0.5), false};
    case PlanStatus::partiallyCompleted: return {SystemColors::orange, SystemColors::orange, false};
    }
    // Reached only by a value outside the cases above, which gets a default look without a pulse.
    return {};
}

QString planProgressText(const Plan &plan)
{
    return QString::number(plan.completedStepCount()) + u'/' + QString::number(plan.steps.size());
}

qreal planProgressWidth(const Plan &plan, qreal trackWidth)
{
    // Without this check an empty plan would divide zero by zero, and the result would be no
    // usable width.
    if (plan.steps.isEmpty())
        return 0;
    return std::max<qreal>(0, trackWidth * static_cast<qreal>(plan.completedStepCount()) /
                                  static_cast<qreal>(plan.steps.size()));
}

// ---------------------------------------------------------------------------

FloatingPlanView::FloatingPlanView(Plan plan, Callback onApprove, Callback onReject, Callback onRequestChangesIntent,
                                   Clock &clock, QWidget *parent)
    : QWidget(parent), m_plan(std::move(plan)), m_onApprove(std::move(onApprove)), m_onReject(std::move(onReject)),
      m_onChanges(std::move(onRequestChangesIntent)), m_clock(clock), m_pulse(clock), m_chevronTurn(clock)
{
    // The widgets are made first, then filled by rebuildSteps, then shown or hidden by status.
    // rebuildSteps writes to m_title, m_count and m_stepsLayout, so it cannot run any earlier.
    auto *layout = vstack();
    auto *panel = new RoundedPanel(ChatColors::subtleFill, 8);
    auto *column = vstack();

    m_header = new ChatRowButton;
    auto *row = hstack(6, padding(10, 6));
    // Status and opacity are read at each paint, so a change of either needs no more than an
    // update of m_dot.
    m_dot = new ChatPaintedView({6, 6}, [this](QPainter &painter, const QRectF &rect) {
        fillCircle(painter, rect, planCardLook(m_plan.status).dot.opacity(m_dotOpacity).current());
    });
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_title = new TextLabel(QString(), textStyle(TextStyle::caption, QFont::Medium, FontDesign::rounded),
                            ThemeColors::textPrimary);
    m_title->setMaxLines(2);
    row->addWidget(m_title, 1, Qt::AlignVCenter);
    m_count = new TextLabel(QString(), textStyle(TextStyle::caption2, QFont::Medium, FontDesign::monospaced),
                            ThemeColors::textSecondary);
    m_count->setWordWrap(false);
    row->addWidget(m_count, 0, Qt::AlignVCenter);
    m_bar = new PlanProgressBar(this, clock);
    row->addWidget(m_bar, 0, Qt::AlignVCenter);
    m_chevron = new TurningSymbol(clock, QStringLiteral("chevron.down"), 8, ThemeColors::textSecondary);
    m_chevron->setAngle(-90);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    m_header->setLayout(row);
    connect(m_header, &QAbstractButton::clicked, this, &FloatingPlanView::toggleExpanded);
    column->addWidget(m_header);

    m_divider = new QWidget;
    auto *dividerLayout = hstack(0, QMargins(10, 0, 10, 0));
    dividerLayout->addWidget(new ChatRule(0.5));
    m_divider->setLayout(dividerLayout);
    column->addWidget(m_divider);
    m_steps = new QWidget;
    m_stepsLayout = vstack();
    m_steps->setLayout(m_stepsLayout);
    column->addWidget(m_steps);
    panel->setLayout(column);
    layout->addWidget(panel);
    setLayout(layout);
    // Maximum lets the card shrink but not grow past its size hint, so spare height in the chat
    // does not stretch it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    rebuildSteps();
    // A plan that waits for approval opens at once, without animation.
    m_expanded = m_plan.status == PlanStatus::awaitingApproval;
    // Visibility and angle are set directly here, since setExpanded would animate the chevron for
    // a plan that opens at once.
    m_divider->setVisible(m_expanded);
    m_steps->setVisible(m_expanded);
    m_chevron->setAngle(m_expanded ? 0 : -90);
    setAccessibleExpanded(m_header, m_expanded);
    updatePulse();
    if (m_plan.status == PlanStatus::awaitingApproval)
        askForApproval();
}

void FloatingPlanView::askForApproval()
{
    // Once the card is in its window and laid out: the question takes the
    // focus on "Changes", the answer that neither runs nor drops the plan.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The plan may have moved on before this queued call runs, so the question is checked
            // again. Index 1 is "Changes" in the order Reject, Changes, Approve that rebuildSteps
            // sets up.
            if (m_question && m_actions.size() == 3 && isVisible())
                askInPlace(m_question, m_actions.at(1));
        },
        Qt::QueuedConnection);
}

FloatingPlanView::~FloatingPlanView()
{
    // The timer's callback captures this card, so a pending one must not outlive it.
    if (m_collapseTimer)
        m_clock.cancel(*m_collapseTimer);
}

void FloatingPlanView::setPlan(const Plan &plan)
{
    // Taken before m_plan is overwritten, because what follows depends on whether the status has
    // changed, not just on its value.
    const PlanStatus before = m_plan.status;
    m_plan = plan;
    rebuildSteps();
    // Must come after the assignment to m_plan, as the bar asks the card for the plan.
    static_cast<PlanProgressBar *>(m_bar)->follow();
    // A new copy with the same status leaves the expansion as the user has set it. Progress within
    // an executing plan, for example, does not reopen a card that was closed by hand.
    if (plan.status != before) {
        if (plan.status == PlanStatus::awaitingApproval) {
            setExpanded(true);
            askForApproval();
        }
        if (plan.status == PlanStatus::completed) {
            // Not cancelled by a later change or by the user opening the card again.
            if (m_collapseTimer)
                m_clock.cancel(*m_collapseTimer);
            // A second completion within the delay has cancelled the first timer above, so at most
            // one is pending and the wait starts over.
            m_collapseTimer = m_clock.callAfter(collapseDelay, [this] {
                // The id is dropped as the timer fires, so that neither the destructor nor a later
                // completion tries to cancel a timer that has already run.
                m_collapseTimer.reset();
                setExpanded(false);
            });
        }
    }
    updatePulse();
}

void FloatingPlanView::toggleExpanded() { setExpanded(!m_expanded); }

// Applies the visibility on every call but animates the chevron only when the state really
// changes.
void FloatingPlanView::setExpanded(bool expanded)
{
    const bool changed = expanded != m_expanded;
    m_expanded = expanded;
    setAccessibleExpanded(m_header, expanded);
    m_divider->setVisible(expanded);
    m_steps->setVisible(expanded);
    if (!changed) {
        m_chevron->setAngle(expanded ? 0 : -90);
        return;
    }
    // At -90 the chevron marks the closed card and at 0 the open one. Opening runs from -90 to 0
    // and passes -45 when t is 0.5.
    const qreal from = expanded ? -90 : 0;
    const qreal to = expanded ? 0 : -90;
    m_chevronTurn.start(std::chrono::milliseconds(200), easeInOut(),
                        [this, from, to](double t) { m_chevron->setAngle(lerp(from, to, t)); });
    // The size hint has changed with the steps shown or hidden, so the parent layout is asked to
    // measure the card again.
    updateGeometry();
}

// Can be called after any change of plan. A ticker that is already running is left alone, so new
// copies of an executing plan do not make the pulse start over.
void FloatingPlanView::updatePulse()
{
    if (planCardLook(m_plan.status).pulses) {
        if (!m_pulse.isRunning())
            m_pulse.start([this](qint64 elapsed) {
                constexpr qint64 period = 800;
                // Even swings fade from 1.0 to 0.3 and odd ones rise back. At 1000 ms swing is 1
                // and the remainder 200, so the dot is a quarter of the way, before easing,
                // through its rise from 0.3.
                const qint64 swing = elapsed / period;
                const double t = easeInOut().valueForProgress(static_cast<double>(elapsed % period) / period);
                m_dotOpacity = swing % 2 == 0 ? lerp(1.0, 0.3, t) : lerp(0.3, 1.0, t);
                m_dot->update();
            });
    } else {
        m_pulse.stop();
        // Without this the dot would stay at whatever opacity the pulse had reached when it
        // stopped.
        m_dotOpacity = 1.0;
    }
    // Also needed without a pulse, because the dot's colour depends on the status.
    m_dot->update();
}

// Throws away the step section and builds it from m_plan, so pointers taken earlier from
// stepTitles, stepIcons or actionButtons are no longer valid afterwards.
void FloatingPlanView::rebuildSteps()
{
    m_title->setText(QStringLiteral("Plan: ") + m_plan.title);
    m_count->setText(planProgressText(m_plan));
    // The old widgets, answer buttons included, are deleted at once and not through the event
    // loop. A plan must therefore not be replaced from within a button's own click, which is why
    // the slot queues Approve and Reject.
    while (QLayoutItem *item = m_stepsLayout->takeAt(0)) {
        if (QWidget *w = item->widget())
            delete w;
        else if (QLayout *l = item->layout())
            delete l;
        delete item;
    }
    // These lists hold plain pointers to the widgets just deleted, so they are emptied before
    // anything can read them.
    m_stepTitles.clear();
    m_stepIcons.clear();
    m_actions.clear();
    m_question = nullptr;

    auto *list = new QWidget;
    auto *listLayout = vstack(0, padding(10, 6));
    for (const PlanStep &step : std::as_const(m_plan.steps)) {
        auto *row = hstack(8, QMargins(0, 4, 0, 4));
        auto *number = new TextLabel(QString::number(step.stepNumber),
                                     textStyle(TextStyle::caption2, QFont::Medium, FontDesign::monospaced),
                                     ThemeColors::textSecondary);
        number->setWordWrap(false);
        // One width for the numbers, together with the right alignment, keeps the units of 9 and
        // 10 in one column and the titles starting at the same place.
        setScaledFixedWidth(number, 14);
        number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(number, 0, Qt::AlignVCenter);
        // A completed step is dimmed; a skipped one keeps the primary colour and is struck through
        // instead.
        auto *title = new PlanStepTitleLabel(step.title, step.status == PlanStepStatus::skipped,
                                             step.status == PlanStepStatus::completed ? SystemColors::secondary
                                                                                      : SystemColors::primary);
        m_stepTitles.append(title);
        row->addWidget(title, 1, Qt::AlignVCenter);
        QWidget *icon = nullptr;
        switch (step.status) {
        case PlanStepStatus::pending:
            icon = new ChatPaintedView({10, 10}, [](QPainter &painter, const QRectF &rect) {
                // In a box of 10 the inset is 2, which leaves a circle of 6. The box itself keeps
                // the size that lines the dot up with the turning symbol of a running step.
                const qreal inset = rect.width() / 5;
                fillCircle(painter, rect.adjusted(inset, inset, -inset, -inset),
                           SystemColors::secondary.opacity(0.2).current());
            });
            break;
        case PlanStepStatus::inProgress: {
            auto *turning = new TurningSymbol(m_clock, QStringLiteral("arrow.triangle.2.circlepath"), 10, SystemColors::blue);
            turning->startTurning();
            icon = turning;
            break;
        }
        case PlanStepStatus::completed: icon = new SymbolView(QStringLiteral("checkmark"), 9, ThemeColors::accent); break;
        case PlanStepStatus::failed: icon = new SymbolView(QStringLiteral("xmark"), 9, SystemColors::red); break;
        case PlanStepStatus::skipped: icon = new SymbolView(QStringLiteral("minus"), 9, SystemColors::orange); break;
        }
        m_stepIcons.append(icon);
        row->addWidget(icon, 0, Qt::AlignVCenter);
        listLayout->addLayout(row);
    }
    // Installing the layout makes the labels and icons of the rows children of list. Deleting list
    // at the next rebuild therefore deletes them all.
    list->setLayout(listLayout);
    m_stepsLayout->addWidget(list);

    if (m_plan.status == PlanStatus::awaitingApproval) {
        auto *divider = new QWidget;
        auto *dividerLayout = hstack(0, QMargins(10, 0, 10, 0));
        dividerLayout->addWidget(new ChatRule(0.5));
        divider->setLayout(dividerLayout);
        m_stepsLayout->addWidget(divider);
        auto *actions = new QWidget;
        auto *actionRow = hstack(8, padding(10, 6));
        actionRow->addStretch(1);
        ChatRowButton *reject = planActionButton(QStringLiteral("xmark"), QStringLiteral("Reject"), SystemColors::red, false);
        ChatRowButton *changes =
            planActionButton(QStringLiteral("pencil"), QStringLiteral("Changes"), SystemColors::orange, false);
        ChatRowButton *approve =
            planActionButton(QStringLiteral("checkmark"), QStringLiteral("Approve"), ThemeColors::textOnAccent, true);
        // Each callback is tested first, because calling an empty std::function throws.
        connect(reject, &QAbstractButton::clicked, this, [this] { if (m_onReject) m_onReject(); });
        connect(changes, &QAbstractButton::clicked, this, [this] { if (m_onChanges) m_onChanges(); });
        connect(approve, &QAbstractButton::clicked, this, [this] { if (m_onApprove) m_onApprove(); });
        // The order matters: askForApproval picks "Changes" by its index and expects exactly three
        // buttons.
        m_actions = {reject, changes, approve};
        for (ChatRowButton *button : std::as_const(m_actions))
            actionRow->addWidget(button);
        actions->setLayout(actionRow);
        actions->setAccessibleName(QStringLiteral("Plan: ") + m_plan.title + QStringLiteral(" awaits approval"));
        setAccessibleRole(actions, QAccessible::AlertMessage);
        // Marks the answers as present for askForApproval, whose queued call does nothing while
        // this is null.
        m_question = actions;
        m_stepsLayout->addWidget(actions);
    }
    // Keeps the card's present expansion, so a rebuild does not open a collapsed card.
    m_steps->setVisible(m_expanded);
}

// ---------------------------------------------------------------------------

FloatingPlanSlot::FloatingPlanSlot(ChatViewModel &viewModel, Clock &clock, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_clock(clock)
{
    setLayout(vstack());
    connect(viewModel.plans(), &ChatPlans::activePlanChanged, this, &FloatingPlanSlot::follow);
    // The signal reports later changes only; a plan that is already active is picked up here.
    follow();
}

// Brings the card in line with the active plan: no plan removes the card, a plan with a card
// present updates it, and a plan without one creates it. An existing card is kept even for a
// different plan, so its expansion carries over.
void FloatingPlanSlot::follow()
{
    const std::optional<Plan> &plan = m_viewModel.plans()->activePlan();
    setVisible(plan.has_value());
    if (!plan) {
        if (m_card) {
            // Possibly inside one of the card's own button handlers.
            m_card->hide();
            // The card is hidden first because it stays in the layout until the event loop deletes
            // it. With m_card cleared at once, a plan that arrives in between gets a card of its
            // own.
            m_card->deleteLater();
            m_card = nullptr;
        }
        return;
    }
    if (m_card) {
        m_card->setPlan(*plan);
        return;
    }
    // The answers run on the event loop, never inside the card's click, since
    // they replace the plan and with it the card.
    QPointer<ChatViewModel> model(&m_viewModel);
    QPointer<ChatPlans> plans(m_viewModel.plans());
    // Turns a ChatPlans method into a button callback. The callback holds a guarded pointer, so it
    // does not keep the plans alive.
    const auto answer = [plans](void (ChatPlans::*operation)(const Plan &)) {
        return [plans, operation] {
            QMetaObject::invokeMethod(
                plans.data(),
                [plans, operation] {
                    // The plan is looked up when the call runs, not when the button is clicked, so
                    // the method gets the plan that is active by then, and nothing happens if
                    // there is none.
                    if (plans && plans->activePlan())
                        (plans.data()->*operation)(*plans->activePlan());
                },
                Qt::QueuedConnection);
        };
    };
    m_card = new FloatingPlanView(
        *plan, answer(&ChatPlans::approve), answer(&ChatPlans::reject),
        [model] {
            // Runs straight from the click, unlike the two queued answers, and does nothing once
            // the view model is gone.
            if (model)
                model->setIsPlanFeedbackMode(true);
        },
        m_clock);
    layout()->addWidget(m_card);
}

} // namespace tandro::ui
