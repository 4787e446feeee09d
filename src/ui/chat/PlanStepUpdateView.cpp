// How a plan step update's row reads the step number and shows the step and its new status.
#include "ui/chat/PlanStepUpdateView.h"

#include "agent/ToolCatalogue.h"
#include "ui/chat/ChatRowWidgets.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace tandro::ui {

namespace {

// Both planStepNumber and planRequestedStatus read the run through here, and nothing is kept
// between calls, so one refresh() parses the argument text twice. A run of another type, a tool
// run without arguments and text that is not a JSON object all give no result.
std::optional<QJsonObject> planStepArguments(const CommandExecution &execution)
{
    const auto *tool = std::get_if<CommandExecution::ExecutionType::Tool>(&execution.type.value);
    if (!tool || !tool->arguments)
        return std::nullopt;
    // Text that does not parse gives a null document, whose isObject() is false, so broken JSON
    // and a top-level array leave by the same return.
    const QJsonDocument doc = QJsonDocument::fromJson(tool->arguments->toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace

qint64 planStepNumber(const CommandExecution &execution)
{
    const std::optional<QJsonObject> arguments = planStepArguments(execution);
    if (!arguments)
        return 0;
    // A missing key gives an undefined value, which isDouble() turns down just as it does the text
    // "2", so no separate check for the key is needed.
    const QJsonValue value = arguments->value(QStringLiteral("step_number"));
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // Integral and within the range of a 64-bit integer (2^63 itself is not).
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9.2233720368547758e18 ||
        number >= 9.2233720368547758e18)
        return 0;
    // The checks above must come first, as casting a NaN or an out-of-range double to an integer
    // is undefined. 2.0 gives 2 and 2.5 has given 0 already; -3 passes as -3 and is left for
    // planStepTitle to turn away.
    return static_cast<qint64>(number);
}

QString planRequestedStatus(const CommandExecution &execution)
{
    const std::optional<QJsonObject> arguments = planStepArguments(execution);
    if (!arguments)
        return {};
    const QJsonValue value = arguments->value(QStringLiteral("status"));
    return value.isString() ? value.toString() : QString();
}

QString planStepTitle(const std::optional<Plan> &plan, qint64 stepNumber)
{
    // The range is checked on the 64-bit number, before the cast below to an index. With three
    // steps, 1 to 3 become indexes 0 to 2, while 0, which planStepNumber gives for unreadable
    // arguments, finds no title.
    if (!plan || stepNumber < 1 || stepNumber > plan->steps.size())
        return {};
    return plan->steps.at(static_cast<qsizetype>(stepNumber - 1)).title;
}

QString planStepLabel(qint64 stepNumber, const QString &title)
{
    QString label = QStringLiteral("Step ") + QString::number(stepNumber);
    if (!title.isEmpty())
        label += QStringLiteral(": ") + title;
    return label;
}

// Statuses are matched exactly, case included. For the four known ones the run's status plays no
// part: a failed run that asked for "completed" still reads "Completed" in green, and
// planStatusIcon shows the failure beside it.
PlanStepLook planStatusLabel(const QString &requestedStatus, CommandExecution::Status runStatus)
{
    if (requestedStatus == u"in_progress")
        return {QStringLiteral("In Progress"), SystemColors::blueText};
    if (requestedStatus == u"completed")
        return {QStringLiteral("Completed"), SystemColors::greenText};
    if (requestedStatus == u"failed")
        return {QStringLiteral("Failed"), SystemColors::redText};
    if (requestedStatus == u"skipped")
        return {QStringLiteral("Skipped"), SystemColors::orangeText};
    return {ToolCatalogue::capitalized(requestedStatus), runStatusLook(runStatus).color};
}

// The run's outcome decides first and the requested status only refines it, so failed and
// cancelled runs look the same whatever was asked for. The arguments come in the opposite order to
// planStatusLabel's.
PlanStepLook planStatusIcon(CommandExecution::Status runStatus, const QString &requestedStatus)
{
    switch (runStatus) {
    case CommandExecution::Status::running:
        return {QStringLiteral("arrow.triangle.2.circlepath"), planStatusLabel(requestedStatus, runStatus).color};
    case CommandExecution::Status::completed:
        if (requestedStatus == u"completed")
            return {QStringLiteral("checkmark.circle.fill"), SystemColors::green};
        if (requestedStatus == u"failed")
            return {QStringLiteral("xmark.circle.fill"), SystemColors::red};
        // Any other request of a completed run borrows its label's colour: "skipped" gives an
        // orange filled circle, "in_progress" a blue one.
        return {QStringLiteral("circle.fill"), planStatusLabel(requestedStatus, runStatus).color};
    case CommandExecution::Status::failed: return {QStringLiteral("xmark.circle.fill"), SystemColors::red};
    case CommandExecution::Status::cancelled: return {QStringLiteral("stop.circle.fill"), SystemColors::orange};
    }
    // Without a default case a compiler can warn about a status that has no icon here.
    return {};
}

PlanStepUpdateView::PlanStepUpdateView(const CommandExecution &execution, const std::optional<Plan> &plan, Clock &clock,
                                       QWidget *parent)
    : QWidget(parent), m_execution(execution), m_plan(plan)
{
    auto *row = hstack(6, padding(8, 4));
    // The symbol and both labels start empty, with colours that refresh() replaces at the end of
    // the constructor. Turning waits for the first show.
    m_icon = new TurningSymbol(clock, QString(), 11, SystemColors::blue);
    const FontSpec font = textStyle(TextStyle::caption, QFont::Medium, FontDesign::rounded);
    m_step = new TextLabel(QString(), font, ThemeColors::textSecondary);
    m_step->setMaxLines(1);
    m_status = new TextLabel(QString(), font, SystemColors::blue);
    m_status->setWordWrap(false);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addWidget(m_step, 0, Qt::AlignVCenter);
    row->addWidget(new SymbolView(QStringLiteral("arrow.right"), 8, ThemeColors::textTertiary), 0, Qt::AlignVCenter);
    row->addWidget(m_status, 0, Qt::AlignVCenter);
    // Takes the spare width, so the step, arrow and status stay together at the left.
    row->addStretch(1);
    setLayout(row);
    refresh();
}

// Derives all texts and colours from m_execution and m_plan, so each setter stores its value
// before calling it. Turning is not touched here: showEvent starts it and setExecution stops it.
void PlanStepUpdateView::refresh()
{
    const qint64 number = planStepNumber(m_execution);
    const QString requested = planRequestedStatus(m_execution);
    m_step->setText(planStepLabel(number, planStepTitle(m_plan, number)));
    const PlanStepLook label = planStatusLabel(requested, m_execution.status);
    m_status->setText(label.text);
    m_status->setColor(label.color.opacity(kRunIconOpacity));
    const PlanStepLook icon = planStatusIcon(m_execution.status, requested);
    m_icon->setSymbol(icon.text);
    m_icon->setColor(icon.color.opacity(kRunIconOpacity));
}

void PlanStepUpdateView::setExecution(const CommandExecution &execution)
{
    // Read before m_execution is overwritten: the end of a run shows only as a difference between
    // the old status and the new.
    const bool wasRunning = m_execution.status == CommandExecution::Status::running;
    m_execution = execution;
    refresh();
    if (wasRunning && execution.status != CommandExecution::Status::running)
        m_icon->stopTurning();
}

void PlanStepUpdateView::setPlan(const std::optional<Plan> &plan)
{
    // With no plan the title goes too, and "Step 2: Add the model" becomes "Step 2".
    m_plan = plan;
    refresh();
}

void PlanStepUpdateView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget can be shown many times, so m_shown lets only the first show start the turning. A
    // run that has ended by then gets a still icon.
    if (!m_shown && m_execution.status == CommandExecution::Status::running)
        m_icon->startTurning();
    m_shown = true;
}

} // namespace tandro::ui
