// Tests of the chat's rows: progress, change summaries and Apply/Undo, commands, tool calls, thinking, plans.
#include "ui/chat/ChatRowsFixture.h"
#include "ui/common/Screenshot.h"
#include "support/ChatFixture.h"
#include "support/TestMain.h"
#include "ui/chat/ChatEmptyStateView.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatRowWidgets.h"
#include "ui/chat/ChatWindowDoubles.h"
#include "ui/chat/CodeApplicationProgressView.h"
#include "ui/chat/CodeChangesSummaryView.h"
#include "ui/chat/CommandExecutionView.h"
#include "ui/chat/FloatingPlanView.h"
#include "ui/chat/ThinkingView.h"
#include "ui/chat/ToolCallRowView.h"
#include "ui/common/Accessible.h"
#include "ui/common/Popover.h"
#include "ui/common/Symbols.h"

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTextEdit>
#include <QTest>

using namespace tandro;
using namespace tandro::ui;
using namespace std::chrono_literals;

namespace chat_rows_test {

namespace {

// Builds a change with a fresh id and a path under Sources/. The counts come from the caller and
// have no tie to the fixed two-line snippet, so a test on totals adds up its arguments, not the
// snippet's lines.
CodeChangeSummary rowChange(const QString &name, qint64 additions, qint64 deletions)
{
    CodeChangeSummary change;
    change.id = QUuid::createUuid();
    change.fileName = name;
    change.filePath = QStringLiteral("Sources/") + name;
    change.additions = additions;
    change.deletions = deletions;
    change.codeSnippet = QStringLiteral("struct A {}\nlet b = 2\n");
    return change;
}

// Output is optional on purpose: std::nullopt means the run recorded none, while an empty string
// is an output that holds nothing. The commands test uses both. The type defaults to a terminal
// run, so a tool row has to pass its name and arguments. The timestamp is the machine's time, not
// the test's virtual clock.
CommandExecution rowRun(CommandExecution::Status status, std::optional<QString> output,
                        CommandExecution::ExecutionType type = CommandExecution::ExecutionType::terminal())
{
    CommandExecution run;
    run.id = QUuid::createUuid();
    run.command = QStringLiteral("swift build");
    run.status = status;
    run.output = std::move(output);
    run.type = std::move(type);
    run.timestamp = QDateTime::currentDateTimeUtc();
    return run;
}

// The three steps have the same states whatever the plan's own status is, which is why the card's
// progress reads 1/3: one completed, one skipped, one pending. Each call creates new ids, so a
// second call gives a card another plan and not a changed copy of the first.
Plan rowPlan(PlanStatus status)
{
    Plan plan;
    plan.id = QUuid::createUuid();
    plan.title = QStringLiteral("Add settings");
    plan.status = status;
    // One state for each pass of the loop below; a fourth step needs a fourth entry here.
    const PlanStepStatus states[] = {PlanStepStatus::completed, PlanStepStatus::skipped, PlanStepStatus::pending};
    for (int i = 0; i < 3; ++i) {
        PlanStep step;
        step.id = QUuid::createUuid();
        step.stepNumber = i + 1;
        step.title = QStringLiteral("Step %1").arg(i + 1);
        step.status = states[i];
        plan.steps.append(step);
    }
    return plan;
}

// Gives the message a fresh id, by which the list later finds its row. A test that passes the same
// message twice must therefore keep the object and not build it again.
ChatMessage rowMessage(bool fromUser, QList<MessageContent> parts)
{
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.isFromUser = fromUser;
    message.content = std::move(parts);
    return message;
}

// An action that runs until the clock passes a second.
CodeChangesSummaryView::Action slowAction(test::VirtualClock &clock, int &calls)
{
    // The lambda is no coroutine itself: it counts the call and hands on the task that sleep()
    // returns. The count thus tells how many runs were started, not how many ended. Clock and
    // counter are captured by reference and must outlive the view that holds the action.
    return [&clock, &calls]() -> QCoro::Task<void> {
        ++calls;
        return clock.sleep(1s);
    };
}

} // namespace

// Each slot builds one row or card, feeds it new values through its setter and reads its labels,
// symbols and buttons back. Where time matters a virtual clock stands still until the test
// advances it, so states between start and end can be checked without waiting. The clock is
// declared before the views that get it, so it is destroyed after them. The theme is shared by the
// whole process, so a test that changes it sets it back.
class ChatRowsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // One view goes through the states in turn, fed from the same local value. This checks that
    // setProgress clears what the previous state showed, not just that a new view starts out
    // right.
    void progressRowFollowsTheBlock()
    {
        test::VirtualClock clock;
        CodeApplicationProgress progress;
        progress.id = QUuid::createUuid();
        progress.commandType = QStringLiteral("edit");
        progress.filePath = QStringLiteral("Sources/App.swift");
        progress.status = CodeApplicationProgress::Status::accumulating();
        CodeApplicationProgressView view(progress, clock);
        // isVisible() is false for a child as long as its window is hidden, so the view must be
        // shown before the visibility checks mean anything.
        view.show();
        QVERIFY(view.badge()->isVisible());
        QCOMPARE(view.countBadge()->text(), u"0"_qs);
        QVERIFY(view.spinner()->isVisible());

        progress.accumulatedChars = 1234;
        view.setProgress(progress);
        QCOMPARE(view.countBadge()->text(), u"1234"_qs); // no grouping

        progress.status = CodeApplicationProgress::Status::processing();
        view.setProgress(progress);
        QVERIFY(!view.badge()->isVisible());

        // The error carries its own text, and the status label shows that text in full instead of
        // a fixed word.
        progress.status = CodeApplicationProgress::Status::error(u"The merge model gave up on a very long file"_qs);
        view.setProgress(progress);
        QVERIFY(!view.spinner()->isVisible());
        QCOMPARE(view.doneSymbol()->symbol(), u"exclamationmark.triangle.fill"_qs);
        QCOMPARE(view.statusLabel()->text(), u"The merge model gave up on a very long file"_qs);
        QVERIFY(view.statusLabel()->color() == SystemColors::red);

        // Coming from the error, the same view has to replace the triangle and the message, so
        // nothing of the failure is left over.
        progress.status = CodeApplicationProgress::Status::completed();
        view.setProgress(progress);
        QCOMPARE(view.doneSymbol()->symbol(), u"checkmark.circle.fill"_qs);
        QCOMPARE(view.statusLabel()->text(), u"Complete"_qs);
    }

    // The flags are passed by position. With the second alone set the card reads "Applied"; with
    // the second and third it counts as failed and the title stays "Suggesting Changes"; with the
    // fourth alone it reads "Undone" and has no button. The first stays false throughout this
    // test.
    void summaryGoesApplySpinnerUndoGone()
    {
        test::VirtualClock clock;
        ChangeSet set;
        set.id = QUuid::createUuid();
        set.changes = {rowChange(u"A.swift"_qs, 3, 2), rowChange(u"B.swift"_qs, 1, 0)};
        int applies = 0;
        int undos = 0;
        CodeChangesSummaryView view(set, slowAction(clock, applies), slowAction(clock, undos), {}, clock);
        view.resize(420, view.sizeHint().height());
        view.show();
        // The total adds additions and deletions over the files: (3 + 2) + (1 + 0) = 6.
        QCOMPARE(view.summaryLabel()->text(), u"6 changes in 2 files"_qs);
        QCOMPARE(view.titleLabel()->text(), u"Suggesting Changes"_qs);
        QCOMPARE(view.actionLabel()->text(), u"Apply"_qs);
        QVERIFY(view.actionButton()->isEnabled());

        // The action starts within the click and then sleeps on the virtual clock, which keeps the
        // card in its applying state for the checks that follow.
        QTest::mouseClick(view.actionButton(), Qt::LeftButton);
        QVERIFY(view.isApplying());
        QVERIFY(view.actionSpinner()->isVisible());
        QVERIFY(!view.actionButton()->isEnabled());
        // Called directly because a disabled button takes no click; this reaches the guard in
        // performAction() itself.
        view.performAction(); // no second run while the first is going
        QCOMPARE(applies, 1);

        // Applied: the spinner stops, Undo is offered, the cards are checked
        // and the header says so.
        view.setFlags({false, true, false, false});
        // The clock has not moved, so the action is still asleep here: the new flags end the
        // applying state, not the end of the task.
        QVERIFY(!view.isApplying());
        QCOMPARE(view.actionLabel()->text(), u"Undo"_qs);
        QCOMPARE(view.titleLabel()->text(), u"Applied"_qs);
        QCOMPARE(view.cardMarks().first()->symbol(), u"checkmark.circle.fill"_qs);
        // Lets the sleeping apply finish before Undo starts, so the two runs do not overlap.
        clock.advance(1s);
        test::settleRows();
        QCOMPARE(test::saveScreenshots(&view, u"change-card-applied"_qs).size(), test::screenshotsPerView());

        // The same button now runs the second callback, since the flags say the change is applied.
        QTest::mouseClick(view.actionButton(), Qt::LeftButton);
        QVERIFY(view.isUndoing());
        QVERIFY(!view.actionButton()->isEnabled());
        view.performAction();
        QCOMPARE(undos, 1);
        // For the undo it is the other way round: no flags have arrived yet, and the end of the
        // task alone clears isUndoing().
        clock.advance(1s);
        test::settleRows();
        QVERIFY(!view.isUndoing());
        view.setFlags({false, false, false, true});
        QVERIFY(!view.actionButton()->isVisible());
        QCOMPARE(view.titleLabel()->text(), u"Undone"_qs);
        QCOMPARE(test::saveScreenshots(&view, u"change-card-undone"_qs).size(), test::screenshotsPerView());
        // A failure is no applied change.
        view.setFlags({false, true, true, false});
        QCOMPARE(view.titleLabel()->text(), u"Suggesting Changes"_qs);
    }

    void applyThatEndsWithoutAResultStopsTheSpinner()
    {
        // An apply that returns early (no project open) marks nothing: the
        // button must not spin forever.
        test::VirtualClock clock;
        // An empty change set is enough, as just the button's state is looked at.
        ChangeSet set;
        set.id = QUuid::createUuid();
        int applies = 0;
        CodeChangesSummaryView view(set, slowAction(clock, applies), {}, {}, clock);
        view.performAction();
        QVERIFY(view.isApplying());
        // Ends the action without any call of setFlags(), the case in which nothing but the end of
        // the task can free the button.
        clock.advance(1s);
        test::settleRows();
        QVERIFY(!view.isApplying());
        QVERIFY(view.actionButton()->isEnabled());
        QCOMPARE(view.actionLabel()->text(), u"Apply"_qs);
    }

    // The failure is reported through the flags while the action still sleeps. The button then
    // reads "Failed" and stays disabled, unlike after an apply that ended without a result, where
    // it offers "Apply" again.
    void failureStopsTheSpinnerAndMarksTheCards()
    {
        test::VirtualClock clock;
        ChangeSet set;
        set.id = QUuid::createUuid();
        set.changes = {rowChange(u"A.swift"_qs, 1, 1)};
        int applies = 0;
        CodeChangesSummaryView view(set, slowAction(clock, applies), {}, {}, clock);
        view.show();
        view.performAction();
        view.setFlags({false, true, true, false});
        QVERIFY(!view.isApplying());
        QCOMPARE(view.actionLabel()->text(), u"Failed"_qs);
        QVERIFY(!view.actionButton()->isEnabled());
        QCOMPARE(view.cardMarks().first()->symbol(), u"xmark.circle.fill"_qs);
        // Ends the sleep that performAction() left pending, before the view and the clock go out
        // of scope.
        clock.advance(1s);
        test::settleRows();
    }

    // Presenters take the place of the sheets and write down what they were asked to show, so the
    // test needs no second window. The recorded order is the order of the clicks.
    void summaryOpensItsSheets()
    {
        test::VirtualClock clock;
        ChangeSet set;
        set.id = QUuid::createUuid();
        set.changes = {rowChange(u"A.swift"_qs, 1, 0), rowChange(u"B.swift"_qs, 0, 1)};
        CodeChangesSummaryView view(set, {}, {}, {}, clock);
        QStringList shown;
        // A failing QVERIFY in here leaves the lambda alone, not the test; the name is then not
        // recorded and the comparison at the end fails as well.
        view.setCodeFileDetailPresenter([&shown](QWidget *anchor, const CodeChangeSummary &change) {
            QVERIFY(anchor);
            shown.append(change.fileName);
        });
        view.setModifiedFilesPresenter([&shown](QWidget *, const ChangeSet &changes) {
            shown.append(QString::number(changes.changes.size()) + u" files"_qs);
        });
        view.show();
        QVERIFY(!view.actionButton()->isVisible()); // neither callback given
        // Index 1 is the second card, so "B.swift" must come first in the record.
        QTest::mouseClick(view.viewCodeButtons().at(1), Qt::LeftButton);
        QTest::mouseClick(view.summaryButton(), Qt::LeftButton);
        QCOMPARE(shown, (QStringList{u"B.swift"_qs, u"2 files"_qs}));
    }

    // Three runs cover the rule: an empty output and no arguments open nothing, a tool's arguments
    // suffice without any output, and a terminal run opens for its output.
    void commandRowOpensDetailsOnlyWithSomethingToShow()
    {
        test::VirtualClock clock;
        CommandExecutionView empty(rowRun(CommandExecution::Status::completed, u""_qs), clock);
        empty.show();
        QTest::mouseClick(empty.button(), Qt::LeftButton);
        QVERIFY(!empty.showDetailsPopup());

        CommandExecutionView tool(rowRun(CommandExecution::Status::completed, std::nullopt,
                                         CommandExecution::ExecutionType::tool(u"grep_project"_qs, u"{}"_qs)),
                                  clock);
        tool.show();
        QTest::mouseClick(tool.button(), Qt::LeftButton);
        QVERIFY(tool.showDetailsPopup());
        QCOMPARE(tool.detailsPopup()->titleText(), u"Tool Execution"_qs);
        // Without an output there is no result section, so the arguments stand alone.
        QCOMPARE(tool.detailsPopup()->sectionTitles(), QStringList{u"Arguments"_qs});
        QCOMPARE(tool.detailsPopup()->sectionText(u"Arguments"_qs), u"{}"_qs);
        // Hiding the popover itself, as a click outside it would, must also reset the row's own
        // flag.
        tool.detailsPopover()->hide();
        QVERIFY(!tool.showDetailsPopup());

        CommandExecutionView terminal(rowRun(CommandExecution::Status::completed, u"Build complete"_qs), clock);
        terminal.show();
        terminal.openDetailsIfAvailable();
        QCOMPARE(terminal.detailsPopup()->titleText(), u"Terminal Command"_qs);
        QCOMPARE(terminal.detailsPopup()->sectionTitles(), QStringList{u"Output"_qs});
        terminal.detailsPopover()->hide();
    }

    // The output box shows the dark card behind the text, and the text turns
    // white, also when the popover was made in light.
    void commandDetailsFollowTheAppearance()
    {
        test::VirtualClock clock;
        // Set before the popup is built, so its first colours are the light ones and the later
        // switch has something to change.
        Theme::instance().setPreference(AppearancePreference::light);
        CommandDetailsPopup popup(rowRun(CommandExecution::Status::completed, u"Build complete"_qs), clock);
        popup.show();
        Theme::instance().setPreference(AppearancePreference::dark);
        // Found by type alone, so the checks rest on the output label being the first QLabel the
        // search meets.
        QLabel *output = popup.findChild<QLabel *>();
        QVERIFY(output);
        QCOMPARE(output->palette().color(QPalette::WindowText), QColor(Qt::white));
        const QImage image = test::renderWidget(&popup, 1);
        // The image shows the whole popup, so the label's rectangle is mapped into the popup's
        // coordinates before a pixel is picked.
        const QRect box(output->mapTo(&popup, QPoint(0, 0)), output->size());
        // Four pixels in from the right edge at half height lies beyond the short text, so the
        // sample is background and not part of a letter.
        const QColor blank = image.pixelColor(box.right() - 4, box.center().y());
        QVERIFY2(blank.lightness() < 60, qPrintable(blank.name()));
        // The theme instance outlives this test; the tests after it expect the system setting.
        Theme::instance().setPreference(AppearancePreference::system);
    }

    void runningRowStopsTurningWhenTheRunEnds()
    {
        test::VirtualClock clock;
        CommandExecution run = rowRun(CommandExecution::Status::running, std::nullopt);
        // The optional is set but holds an empty string, which must count as no error just as an
        // unset one does.
        run.errorMessage = QString(); // empty: no mark
        CommandExecutionView view(run, clock);
        view.show();
        QVERIFY(view.statusIcon()->isTurning());
        QVERIFY(!view.errorMark()->isVisible());
        clock.advance(500ms);
        QVERIFY(view.statusIcon()->angle() > 0);

        run.status = CommandExecution::Status::failed;
        run.errorMessage = QStringLiteral("error: no such module");
        view.setExecution(run);
        QVERIFY(!view.statusIcon()->isTurning());
        QCOMPARE(view.statusIcon()->symbol(), u"xmark.circle.fill"_qs);
        QVERIFY(view.errorMark()->isVisible());
        // Time goes on after the stop: were the icon still being turned, its angle would have left
        // 0.
        clock.advance(400ms);
        QCOMPARE(view.statusIcon()->angle(), 0.0);

        // A row made for a finished run never turns.
        CommandExecutionView done(rowRun(CommandExecution::Status::completed, std::nullopt), clock);
        done.show();
        QVERIFY(!done.statusIcon()->isTurning());
    }

    // The call and its result sit in two messages and are joined by the call id "call-7". The test
    // holds the row's address from the first pass to show that the second one updates the widget
    // and does not build a new one.
    void toolCallRowFollowsTheConversationInPlace()
    {
        test::VirtualClock clock;
        ChatMessageList list(nullptr, clock);
        ToolCall call;
        call.id = QStringLiteral("call-7");
        call.function.name = QStringLiteral("read_files");
        call.function.arguments = QStringLiteral("{\"paths\":[\"A.swift\"]}");
        const ChatMessage answer = rowMessage(false, {MessageContent::toolCall(call)});
        list.setMessages({answer}, true);
        auto *row = qobject_cast<ToolCallRowView *>(list.row(answer.id)->partViews().at(0));
        QVERIFY(row);
        QCOMPARE(row->row()->execution().status, CommandExecution::Status::running);
        // Kept for comparison: the clock moves on five seconds before the result arrives, so a row
        // that took a new time would be noticed.
        const QDateTime firstSeen = row->row()->execution().timestamp;
        row->row()->openDetailsIfAvailable();
        QVERIFY(row->row()->showDetailsPopup());

        // The answer arrives in a later message: the same row, its popover
        // still open, shows it; the time stays when the row appeared.
        clock.advance(5s);
        const ChatMessage result = rowMessage(false, {MessageContent::toolResult(u"struct A {}"_qs, u"call-7"_qs)});
        list.setMessages({answer, result}, false);
        // Compares addresses. A new widget here would have closed the popover the user is reading.
        QCOMPARE(list.row(answer.id)->partViews().at(0), row);
        QCOMPARE(row->row()->execution().status, CommandExecution::Status::completed);
        QCOMPARE(row->row()->execution().output, std::optional<QString>(u"struct A {}"_qs));
        QCOMPARE(row->row()->execution().timestamp, firstSeen);
        QVERIFY(row->row()->showDetailsPopup());
        QCOMPARE(row->row()->detailsPopup()->sectionText(u"Result"_qs), u"struct A {}"_qs);
        row->row()->detailsPopover()->hide();
    }

    // Follows one card from an empty, streaming start to the finished text, with the card opened
    // by the user in between.
    void thinkingCardStreamsAndSettles()
    {
        test::VirtualClock clock;
        ThinkingView view(QString(), true, clock);
        view.resize(400, 60);
        view.show();
        QCOMPARE(view.titleLabel()->text(), u"Thinking..."_qs);
        QVERIFY(view.dots()->isVisible());
        clock.advance(700ms);
        QVERIFY(view.pulseOpacity() < 1.0);
        QTest::mouseClick(view.header(), Qt::LeftButton);
        QVERIFY(view.isExpanded());
        QVERIFY(!view.textBox()->isVisible()); // nothing to show yet

        QString text;
        // Each call passes the whole text so far, not just the new line, as setThinking() replaces
        // what is shown.
        for (int i = 0; i < 60; ++i) {
            text += QStringLiteral("Line %1 of the reasoning\n").arg(i);
            view.setThinking(text, true);
        }
        test::settleRows();
        QVERIFY(view.textBox()->isVisible());
        QVERIFY(view.textBox()->height() <= ThinkingView::maxTextHeight);
        QCOMPARE(view.textBox()->toPlainText(), text);
        QScrollBar *bar = view.textBox()->verticalScrollBar();
        // Makes sure the 60 lines overflow the capped box; otherwise value and maximum would both
        // be 0 and the next check would prove nothing.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum()); // follows the end while streaming

        view.setThinking(text, false);
        QCOMPARE(view.titleLabel()->text(), u"Thought process"_qs);
        QVERIFY(!view.dots()->isVisible());
        QCOMPARE(view.pulseOpacity(), 1.0);
        QVERIFY(view.isExpanded());
        // Scrolled to the top by hand, then the text grows with streaming off: the position must
        // stay where the reader put it.
        bar->setValue(0);
        view.setThinking(text + u"more\n"_qs, false);
        QCOMPARE(bar->value(), 0); // no longer follows
    }

    void planCardExpandsForApprovalAndCollapsesAfterCompletion()
    {
        test::VirtualClock clock;
        int approvals = 0;
        // Just the first callback is given. The two empty ones let the test click a button that
        // has nothing to run.
        FloatingPlanView card(rowPlan(PlanStatus::awaitingApproval), [&approvals] { ++approvals; }, {}, {}, clock);
        card.show();
        QVERIFY(card.isExpanded());
        QCOMPARE(card.actionButtons().size(), 3);
        QCOMPARE(card.titleLabel()->text(), u"Plan: Add settings"_qs);
        // The question takes the focus on "Changes" (neither runs nor drops
        // the plan) and is announced.
        card.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&card));
        // Retries for a while, since the focus may arrive only after further events.
        QTRY_COMPARE(QApplication::focusWidget(), card.actionButtons().at(1));
        auto *status = card.findChild<StatusAnnouncer *>();
        QVERIFY(status);
        QCOMPARE(status->lastAnnouncement(), u"Plan: Add settings awaits approval"_qs);
        QCOMPARE(card.progressLabel()->text(), u"1/3"_qs);
        // The button at index 2 approves and index 1 asks for changes; index 0 belongs to one of
        // the callbacks left empty.
        QTest::mouseClick(card.actionButtons().at(2), Qt::LeftButton);
        QCOMPARE(approvals, 1);
        QTest::mouseClick(card.actionButtons().at(0), Qt::LeftButton); // no callback: nothing happens

        card.setPlan(rowPlan(PlanStatus::executing));
        QVERIFY(card.actionButtons().isEmpty());
        QVERIFY(card.isExpanded());
        clock.advance(400ms);
        QVERIFY(card.dotOpacity() < 1.0);

        card.setPlan(rowPlan(PlanStatus::completed));
        QCOMPARE(card.dotOpacity(), 1.0);
        clock.advance(1s);
        // Toggling by hand does not keep the card open: it is open one second after completion and
        // has folded by the third.
        card.toggleExpanded();
        card.toggleExpanded(); // the user closes and opens it again
        QVERIFY(card.isExpanded());
        clock.advance(2s);
        QVERIFY(!card.isExpanded());
    }

    // The slot makes a card when the model gets a plan and drops it when the plan is cleared. The
    // clicks are checked on the model, which shows that the slot wires the card's buttons to it.
    void planSlotAnswersThroughTheViewModel()
    {
        test::ChatFixture chat;
        auto model = chat.make();
        FloatingPlanSlot slot(*model, chat.clock);
        QVERIFY(!slot.card());
        model->plans()->setActivePlan(rowPlan(PlanStatus::awaitingApproval));
        QVERIFY(slot.card());
        QTest::mouseClick(slot.card()->actionButtons().at(1), Qt::LeftButton);
        QVERIFY(model->isPlanFeedbackMode());
        QTest::mouseClick(slot.card()->actionButtons().at(2), Qt::LeftButton);
        test::settleRows();
        QCOMPARE(model->plans()->activePlan()->status, PlanStatus::approved);
        model->plans()->setActivePlan(std::nullopt);
        QVERIFY(!slot.card());
    }

    void emptyStateCardsReplaceTheDraft()
    {
        // Starts with other text, so a card that appended its words would be caught.
        QString draft = QStringLiteral("something else");
        ChatEmptyStateView view([&draft](const QString &text) { draft = text; });
        view.resize(420, 600);
        view.show();
        QTest::mouseClick(view.cards().at(1), Qt::LeftButton);
        QCOMPARE(draft, u"I have an issue where "_qs);
        // The 22 characters include the space at the end, after which the user goes on typing.
        QCOMPARE(draft.size(), 22);
        QTest::mouseClick(view.cards().at(0), Qt::LeftButton);
        QCOMPARE(draft, u"Help me write "_qs);
    }
};

} // namespace chat_rows_test

// A Q_OBJECT class defined in a .cpp file needs its generated moc file included there, after the
// class.
TANDRO_TEST_GUI_MAIN(chat_rows_test::ChatRowsTest)
#include "tst_chat_rows.moc"
