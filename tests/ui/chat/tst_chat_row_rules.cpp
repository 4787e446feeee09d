// Tests of the chat rows' rules: progress texts, change totals, arguments, times, tool-call and plan states.
#include "agent/ToolCatalogue.h"
#include "support/TestMain.h"
#include "ui/chat/ChatHeaderView.h"
#include "ui/chat/CodeApplicationProgressView.h"
#include "ui/chat/CodeChangesSummaryView.h"
#include "ui/chat/CommandExecutionView.h"
#include "ui/chat/FloatingPlanView.h"
#include "ui/chat/MessageImageView.h"
#include "ui/chat/PlanStepUpdateView.h"
#include "ui/chat/ToolCallRowView.h"

#include <QTest>
#include <QTimeZone>

#include <limits>

using namespace tandro;
using namespace tandro::ui;

namespace chat_row_rules_test {

namespace {

using Status = CodeApplicationProgress::Status;

// The command, path and status are what the progress texts are built from, so a row passes these
// three; the id is fresh for every call.
CodeApplicationProgress ruleProgress(const QString &command, const QString &path, Status status)
{
    CodeApplicationProgress progress;
    progress.id = QUuid::createUuid();
    progress.commandType = command;
    progress.filePath = path;
    progress.status = status;
    return progress;
}

// Every change gets the same file name, so the file count in changeTotals comes from the number of
// entries and not from distinct names.
CodeChangeSummary ruleChange(qint64 additions, qint64 deletions)
{
    CodeChangeSummary change;
    change.id = QUuid::createUuid();
    change.fileName = QStringLiteral("A.swift");
    change.additions = additions;
    change.deletions = deletions;
    return change;
}

// Two statuses are in play here: the one passed in is the state of the run itself, while the
// status the model asked for sits inside the JSON arguments. The plan step tests vary them
// separately.
CommandExecution ruleStepRun(std::optional<QString> arguments, CommandExecution::Status status)
{
    CommandExecution run;
    run.id = QUuid::createUuid();
    run.command = QStringLiteral("update_plan_step");
    run.status = status;
    run.type = CommandExecution::ExecutionType::tool(QStringLiteral("update_plan_step"), std::move(arguments));
    return run;
}

// Steps are numbered from 1, so step n sits at index n - 1 and is titled "Step title n". Zero
// gives a plan with an empty step list.
Plan rulePlan(int steps)
{
    Plan plan;
    plan.id = QUuid::createUuid();
    plan.title = QStringLiteral("Ship it");
    for (int i = 1; i <= steps; ++i) {
        PlanStep step;
        step.id = QUuid::createUuid();
        step.stepNumber = i;
        step.title = QStringLiteral("Step title %1").arg(i);
        plan.steps.append(step);
    }
    return plan;
}

// Only the tool name varies. The call id is set to a real value so that toolCallStatus can check
// that it is not carried over into the run.
ToolCall ruleCall(const QString &name)
{
    ToolCall call;
    call.id = QStringLiteral("call-1");
    call.function.name = name;
    call.function.arguments = QStringLiteral("{\"path\":\"A.swift\"}");
    return call;
}

// The parts keep the order given, which matters to firstAnswerWins because the earliest result for
// a call id is the one expected.
ChatMessage ruleResultMessage(QList<MessageContent> parts)
{
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.content = std::move(parts);
    return message;
}

// Arguments as the model sends them, and as the details show them.
QString unsortedArguments() { return QStringLiteral("{\"b\":1,\"a\":{\"z\":[1,2],\"y\":\"x\"}}"); }
// Expected layout: keys sorted at both object levels, array elements left in their order, two
// spaces per level, one element per line and no newline at the end.
QString sortedArguments()
{
    return QStringLiteral("{\n  \"a\": {\n    \"y\": \"x\",\n    \"z\": [\n      1,\n      2\n    ]\n  },\n  \"b\": 1\n}");
}
// 12345678901234567890 is above the qint64 maximum of 9223372036854775807 and a double cannot hold
// it exactly, and 1.50 would come back as 1.5 from a parsed number. Both therefore show whether
// the formatter keeps the original digits.
QString bigNumberArguments() { return QStringLiteral("{\"id\":12345678901234567890,\"f\":1.50}"); }
QString bigNumberFormatted() { return QStringLiteral("{\n  \"f\": 1.50,\n  \"id\": 12345678901234567890\n}"); }
// The number is inserted without quotes, so the caller decides its JSON type: 2 gives an integer,
// 1.5 a fraction and "\"2\"" a string. The status is always quoted.
QString stepArguments(const QString &number, const QString &status)
{
    return QStringLiteral("{\"step_number\":%1,\"status\":\"%2\"}").arg(number, status);
}

} // namespace

// Slots ending in _data fill the table for the slot of the same name, which then runs once per
// row. Each row must supply its values in column order and with the exact column types, and QFETCH
// must repeat both name and type. The class has no fields, so the tests do not depend on each
// other.
class ChatRowRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void progressTexts_data()
    {
        QTest::addColumn<CodeApplicationProgress>("progress");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("title");
        QTest::newRow("queued edit") << ruleProgress(u"edit"_qs, u"Sources/App.swift"_qs, Status::queued())
                                     << u"Awaiting processing..."_qs << u"pencil"_qs << u"Edit App.swift"_qs;
        QTest::newRow("accumulating create") << ruleProgress(u"create"_qs, u"New.swift"_qs, Status::accumulating())
                                             << u"Receiving code..."_qs << u"plus"_qs << u"Create New.swift"_qs;
        QTest::newRow("processing delete") << ruleProgress(u"delete"_qs, u"/abs/Old.swift"_qs, Status::processing())
                                           << u"Processing through AI assistant..."_qs << u"trash"_qs << u"Delete Old.swift"_qs;
        // The trailing slash must not produce an empty name: "dir/B.swift/" still gives B.swift.
        QTest::newRow("completed rewrite") << ruleProgress(u"rewrite"_qs, u"dir/B.swift/"_qs, Status::completed())
                                           << u"Complete"_qs << u"arrow.triangle.2.circlepath"_qs << u"Rewrite B.swift"_qs;
        // An error has no fixed wording; the text it carries becomes the status line. The symbol
        // and title still follow the command.
        QTest::newRow("error shows the message") << ruleProgress(u"edit"_qs, u"C.swift"_qs, Status::error(u"Merge failed"_qs))
                                                 << u"Merge failed"_qs << u"pencil"_qs << u"Edit C.swift"_qs;
        // A command without its own symbol falls back to the gear, and its words are recased, so
        // "RENAME it" becomes "Rename It". The space before the file name stays even when the path
        // is empty, hence the trailing space in the expected title.
        QTest::newRow("other command, empty path") << ruleProgress(u"RENAME it"_qs, QString(), Status::queued())
                                                   << u"Awaiting processing..."_qs << u"gear"_qs << u"Rename It "_qs;
        // The title looks the same as for "edit"; the gear in place of the pencil is what shows
        // that the command did not match.
        QTest::newRow("commands are case-sensitive") << ruleProgress(u"Edit"_qs, u"D.swift"_qs, Status::queued())
                                                     << u"Awaiting processing..."_qs << u"gear"_qs << u"Edit D.swift"_qs;
    }
    void progressTexts()
    {
        // Columns are fetched by name, so the order here is free to differ from the table.
        QFETCH(QString, status);
        QFETCH(QString, symbol);
        QFETCH(QString, title);
        QFETCH(CodeApplicationProgress, progress);
        QCOMPARE(progressStatusText(progress.status), status);
        QCOMPARE(progressCommandSymbol(progress.commandType), symbol);
        QCOMPARE(progressTitle(progress), title);
    }

    void changeTotals()
    {
        ChangeSet set;
        // The word "file" is singular for 0 as well as for 1, and turns plural at 2.
        QCOMPARE(changeSummaryText(totalChanges(set), set.changes.size()), u"0 changes in 0 file"_qs);
        // Additions and deletions are added together: 3 + 2 = 5.
        set.changes = {ruleChange(3, 2)};
        QCOMPARE(changeSummaryText(totalChanges(set), set.changes.size()), u"5 changes in 1 file"_qs);
        set.changes.append(ruleChange(1, 0));
        QCOMPARE(changeSummaryText(totalChanges(set), set.changes.size()), u"6 changes in 2 files"_qs);
        // Counts past the 64-bit range saturate instead of wrapping negative.
        set.changes = {ruleChange(std::numeric_limits<qint64>::max(), 5), ruleChange(7, 0)};
        // The first change overflows by itself (maximum + 5), and the second would then add 7
        // more, so the limit has to hold both within one change and across the sum.
        QCOMPARE(totalChanges(set), std::numeric_limits<qint64>::max());
    }

    void actionButton_data()
    {
        QTest::addColumn<bool>("hasApply");
        QTest::addColumn<bool>("hasUndo");
        QTest::addColumn<int>("flagBits"); // autoApplyEnabled 1, applied 2, error 4, undone 8
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("expected"); // label/enabled/tooltip, or "hidden"
        QTest::addColumn<int>("click");        // ChangeSetClick
        // The enum values are converted to int because the click column is declared as int, and
        // the column type must match exactly.
        const int undo = int(ChangeSetClick::undo), apply = int(ChangeSetClick::apply), none = int(ChangeSetClick::nothing);
        // Without callbacks the button is hidden, yet the click is still apply: changeSetClick is
        // given only the flags and knows nothing of callbacks or visibility.
        QTest::newRow("no callbacks") << false << false << 0 << false << u"hidden"_qs << apply;
        // Bits 2 | 8 = 10 mean applied and then undone. Undone hides the button although both
        // callbacks exist, while the applied bit still makes the click an undo.
        QTest::newRow("undone") << true << true << (2 | 8) << false << u"hidden"_qs << undo;
        QTest::newRow("proposed") << true << true << 0 << false << u"Apply/on/Apply Changes"_qs << apply;
        // Being busy switches the button off but leaves its label and tooltip alone.
        QTest::newRow("proposed, busy") << true << true << 0 << true << u"Apply/off/Apply Changes"_qs << apply;
        // With auto-apply on and nothing applied yet, the button is visible but off, and the flags
        // resolve to no action.
        QTest::newRow("auto-apply on") << true << true << 1 << false << u"Apply/off/Auto-apply is enabled"_qs << none;
        // Bits 1 | 2 = 3: applied takes precedence over auto-apply, so undo remains available.
        QTest::newRow("applied") << true << true << (1 | 2) << false << u"Undo/on/Undo applied changes"_qs << undo;
        QTest::newRow("applied, undoing") << true << true << 2 << true << u"Undo/off/Undo applied changes"_qs << undo;
        QTest::newRow("only apply, applied") << true << false << 2 << false << u"Undo/on/Undo applied changes"_qs << undo;
        QTest::newRow("failed") << true << true << 4 << false << u"Failed/off/Changes failed to apply"_qs << apply;
        // Bits 2 | 4 = 6: the error decides the look over applied. The click differs from the
        // plain failure above, which maps to apply, so the two failed rows must stay separate.
        QTest::newRow("applied and failed") << true << true << (2 | 4) << false << u"Failed/off/Changes failed to apply"_qs
                                            << none;
    }
    void actionButton()
    {
        QFETCH(bool, hasApply);
        QFETCH(bool, hasUndo);
        QFETCH(bool, busy);
        QFETCH(QString, expected);
        QFETCH(int, click);
        QFETCH(int, flagBits);
        // The flags are filled by position, so this order has to match both the struct's fields
        // and the bit values noted at the column. For example 10 sets the second and fourth
        // fields, applied and undone.
        const ChangeSetFlags flags{bool(flagBits & 1), bool(flagBits & 2), bool(flagBits & 4), bool(flagBits & 8)};
        const ChangeSetActionLook look =
            changeSetActionLook(hasApply, hasUndo, flags, busy);
        // The whole look is folded into one string, so a failed comparison prints label, state and
        // tooltip together. A hidden button ignores the other fields.
        const QString shown = look.shown ? look.label + (look.enabled ? u"/on/"_qs : u"/off/"_qs) + look.tooltip : u"hidden"_qs;
        QCOMPARE(shown, expected);
        // The click is compared for hidden and disabled rows too, since it is worked out apart
        // from the look.
        QCOMPARE(int(changeSetClick(flags)), click);
    }

    void formatsArguments()
    {
        QCOMPARE(formatJSON(unsortedArguments()), sortedArguments());
        // Large integers and number spellings stay as they came.
        QCOMPARE(formatJSON(bigNumberArguments()), bigNumberFormatted());
        // Empty containers stay on one line instead of being opened over two, and the inner space
        // of "[ ]" is dropped.
        QCOMPARE(formatJSON(u"{}"_qs), u"{}"_qs);
        QCOMPARE(formatJSON(u"[ ]"_qs), u"[]"_qs);
        // Text that is not a complete object or array comes back untouched. This covers broken
        // JSON, a cut-off object and also valid bare values such as 42. QString treats null and
        // empty as equal, so the last case does not tell them apart.
        for (const QString &asIs : {u"not json"_qs, u"\"text\""_qs, u"42"_qs, u"{\"a\":"_qs, QString()})
            QCOMPARE(formatJSON(asIs), asIs);
    }

    void relativeTimes_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("expected");
        // A negative age puts the time 30 seconds after now, as can happen when clocks differ; it
        // reads as "now" rather than as a negative number.
        QTest::newRow("future") << qint64(-30) << u"now"_qs;
        QTest::newRow("59 s") << qint64(59) << u"now"_qs;
        QTest::newRow("60 s") << qint64(60) << u"1m ago"_qs;
        // Units round down: 3599 / 60 is 59 whole minutes, and one second more moves on to hours.
        // In the same way 86399 / 3600 is 23 hours and 86400 becomes a day.
        QTest::newRow("3599 s") << qint64(3599) << u"59m ago"_qs;
        QTest::newRow("3600 s") << qint64(3600) << u"1h ago"_qs;
        QTest::newRow("86399 s") << qint64(86399) << u"23h ago"_qs;
        QTest::newRow("86400 s") << qint64(86400) << u"1d ago"_qs;
    }
    void relativeTimes()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, expected);
        // The current time is passed in and fixed, so rows one second from a boundary cannot tip
        // over while the test runs.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());
        QCOMPARE(relativeTime(now.addSecs(-secondsAgo), now), expected);
    }

    void toolCallStatus_data()
    {
        QTest::addColumn<std::optional<QString>>("result");
        QTest::addColumn<CommandExecution::Status>("status");
        QTest::addColumn<std::optional<QString>>("output");
        QTest::addColumn<std::optional<QString>>("error");
        using S = CommandExecution::Status;
        // A typed empty optional is needed because a bare std::nullopt would not have the column's
        // type.
        const std::optional<QString> none;
        // A missing result and an empty one mean different things: no result leaves the call
        // running without output, while an empty string completes it with empty output.
        QTest::newRow("no result yet") << none << S::running << none << none;
        QTest::newRow("empty result") << std::optional<QString>(u""_qs) << S::completed << std::optional<QString>(u""_qs)
                                      << none;
        // The marker and the space after it are cut from the output, leaving "Building 3/9", and
        // the call counts as still running.
        QTest::newRow("progress") << std::optional<QString>(u"⏳ PROGRESS: Building 3/9"_qs) << S::running
                                  << std::optional<QString>(u"Building 3/9"_qs) << none;
        // The progress marker outranks the failure words, so a compiler error quoted in a progress
        // line does not end the call.
        QTest::newRow("progress naming a failure stays running")
            << std::optional<QString>(u"⏳ PROGRESS: main.swift:3: error: oops"_qs) << S::running
            << std::optional<QString>(u"main.swift:3: error: oops"_qs)
            << std::optional<QString>(u"⏳ PROGRESS: main.swift:3: error: oops"_qs); // read from the result as received
        // Status and error message follow separate rules. The word "failed" is enough to fail the
        // run, even in "0 failed", but here no line is picked out as the message, so the error
        // stays unset.
        QTest::newRow("failed anywhere counts") << std::optional<QString>(u"12 passed, 0 failed"_qs) << S::failed
                                                << std::optional<QString>(u"12 passed, 0 failed"_qs) << none;
        // A capital "Error:" does not match, so the run completes.
        QTest::newRow("case-sensitive") << std::optional<QString>(u"Error: nothing"_qs) << S::completed
                                        << std::optional<QString>(u"Error: nothing"_qs) << none;
        // The error message is just the line with the cross mark, while the output keeps the full
        // text.
        QTest::newRow("cross mark") << std::optional<QString>(u"ok\n❌ missing file"_qs) << S::failed
                                    << std::optional<QString>(u"ok\n❌ missing file"_qs)
                                    << std::optional<QString>(u"❌ missing file"_qs);
    }
    void toolCallStatus()
    {
        QFETCH(std::optional<QString>, result);
        QFETCH(CommandExecution::Status, status);
        QFETCH(std::optional<QString>, output);
        QFETCH(std::optional<QString>, error);
        // The id and time are made here and handed in, so the comparisons below show that they
        // reach the run unchanged.
        const QUuid id = QUuid::createUuid();
        const QDateTime when = QDateTime::currentDateTimeUtc();
        const CommandExecution run = toolCallExecution(ruleCall(u"read_files"_qs), result, id, when);
        QCOMPARE(run.status, status);
        QCOMPARE(run.output, output);
        QCOMPARE(run.errorMessage, error);
        QCOMPARE(run.id, id);
        QCOMPARE(run.timestamp, when);
        // The call does have an id, "call-1", but the run must leave its own field for it unset.
        QVERIFY(!run.toolCallId);
    }

    void toolCallNames()
    {
        const auto name = [](const QString &tool) {
            return toolCallExecution(ruleCall(tool), std::nullopt, QUuid(), QDateTime()).command;
        };
        // The catalogue is asked for the expected name, so rewording a tool there does not break
        // this test. The last case uses a literal instead, to pin the plain capitalising of words.
        QCOMPARE(name(u"read_files"_qs), ToolCatalogue::displayName(u"read_files"_qs));
        QCOMPARE(name(u"mcp_files_list"_qs), ToolCatalogue::displayName(u"mcp_files_list"_qs));
        QCOMPARE(name(u"custom thing"_qs), u"Custom Thing"_qs);
    }

    void firstAnswerWins()
    {
        // The text part in front must be skipped, and of the two answers to c1 the earlier one, A,
        // must win.
        const ChatMessage first = ruleResultMessage({MessageContent::text(u"x"_qs), MessageContent::toolResult(u"A"_qs, u"c1"_qs),
                                                     MessageContent::toolResult(u"B"_qs, u"c1"_qs)});
        const ChatMessage second = ruleResultMessage({MessageContent::toolResult(u"C"_qs, u"c1"_qs),
                                                      MessageContent::toolResult(u"D"_qs, u"c2"_qs)});
        QCOMPARE(toolResultText(&first, u"c1"_qs), std::optional<QString>(u"A"_qs));
        // The single-message lookup sees just the message it is given, and c2 is answered in the
        // other one.
        QCOMPARE(toolResultText(&first, u"c2"_qs), std::nullopt);
        QCOMPARE(toolResultText(nullptr, u"c1"_qs), std::nullopt);
        ToolResultIndex index;
        // rebuild reports whether the index changed: true on the first fill, false for the same
        // messages again, and true once one of them is gone.
        QVERIFY(index.rebuild({first, second}));
        QCOMPARE(index.result(u"c1"_qs), std::optional<QString>(u"A"_qs));
        QCOMPARE(index.result(u"c2"_qs), std::optional<QString>(u"D"_qs));
        QVERIFY(!index.rebuild({first, second}));
        QVERIFY(index.rebuild({second}));
        // With the first message dropped, C becomes the earliest answer to c1. A must not survive
        // from the previous build.
        QCOMPARE(index.result(u"c1"_qs), std::optional<QString>(u"C"_qs));
    }

    void planStepRows_data()
    {
        QTest::addColumn<std::optional<QString>>("arguments");
        QTest::addColumn<int>("planSteps"); // -1: no active plan
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("status");
        QTest::newRow("known step") << std::optional<QString>(stepArguments(u"2"_qs, u"in_progress"_qs)) << 3
                                    << u"Step 2: Step title 2"_qs << u"In Progress"_qs;
        // A step number sent as a JSON string is not converted; it counts as 0, which has no
        // title.
        QTest::newRow("number as text") << std::optional<QString>(stepArguments(u"\"2\""_qs, u"completed"_qs)) << 3
                                        << u"Step 0"_qs << u"Completed"_qs;
        // Step 4 of 3 keeps its number but finds no title, so the label ends after the number. The
        // same happens when there is no plan.
        QTest::newRow("past the last step") << std::optional<QString>(stepArguments(u"4"_qs, u"skipped"_qs)) << 3
                                            << u"Step 4"_qs << u"Skipped"_qs;
        QTest::newRow("no plan") << std::optional<QString>(stepArguments(u"1"_qs, u"failed"_qs)) << -1 << u"Step 1"_qs
                                 << u"Failed"_qs;
        // A fraction is rejected as a whole and not rounded down, so 1.5 gives step 0 and not step
        // 1.
        QTest::newRow("fraction") << std::optional<QString>(stepArguments(u"1.5"_qs, u"pending"_qs)) << 3 << u"Step 0"_qs
                                  << u"Pending"_qs;
        // 1.0 is accepted as 1 because it has no fractional part. The status is not one of the
        // known words, so its own words are shown capitalised.
        QTest::newRow("integral double") << std::optional<QString>(stepArguments(u"1.0"_qs, u"in progress now"_qs)) << 3
                                         << u"Step 1: Step title 1"_qs << u"In Progress Now"_qs;
        // An array is valid JSON but has no named values, so it ends like missing arguments: step
        // 0 and an empty status.
        QTest::newRow("not an object") << std::optional<QString>(u"[1]"_qs) << 3 << u"Step 0"_qs << QString();
        QTest::newRow("no arguments") << std::optional<QString>() << 3 << u"Step 0"_qs << QString();
    }
    void planStepRows()
    {
        QFETCH(std::optional<QString>, arguments);
        QFETCH(QString, label);
        QFETCH(QString, status);
        QFETCH(int, planSteps);
        const CommandExecution run = ruleStepRun(arguments, CommandExecution::Status::completed);
        // A negative count stands for no plan at all, which differs from a plan with zero steps.
        const std::optional<Plan> plan = planSteps < 0 ? std::nullopt : std::optional<Plan>(rulePlan(planSteps));
        // The same number drives the label and the title lookup, so an unreadable number falls to
        // 0 in both.
        const qint64 n = planStepNumber(run);
        QCOMPARE(planStepLabel(n, planStepTitle(plan, n)), label);
        QCOMPARE(planStatusLabel(planRequestedStatus(run), run.status).text, status);
    }

    void planStepIcons_data()
    {
        QTest::addColumn<CommandExecution::Status>("run");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<DynamicColor>("color");
        using S = CommandExecution::Status;
        // While the run is going the symbol is the same for every requested status, and the
        // request shows only in the colour; an unknown request falls back to blue.
        QTest::newRow("running, marking done") << S::running << u"completed"_qs << u"arrow.triangle.2.circlepath"_qs
                                               << SystemColors::greenText;
        QTest::newRow("running, unknown") << S::running << u"later"_qs << u"arrow.triangle.2.circlepath"_qs
                                          << SystemColors::blue;
        // Once the run has completed, the requested status chooses both symbol and colour.
        QTest::newRow("done, completed") << S::completed << u"completed"_qs << u"checkmark.circle.fill"_qs
                                         << SystemColors::green;
        QTest::newRow("done, failed") << S::completed << u"failed"_qs << u"xmark.circle.fill"_qs << SystemColors::red;
        QTest::newRow("done, skipped") << S::completed << u"skipped"_qs << u"circle.fill"_qs << SystemColors::orangeText;
        // A failed or cancelled run overrides the request, so a step is not shown as done when the
        // update itself did not go through.
        QTest::newRow("run failed") << S::failed << u"completed"_qs << u"xmark.circle.fill"_qs << SystemColors::red;
        QTest::newRow("run cancelled") << S::cancelled << u"completed"_qs << u"stop.circle.fill"_qs << SystemColors::orange;
    }
    void planStepIcons()
    {
        QFETCH(CommandExecution::Status, run);
        QFETCH(QString, requested);
        QFETCH(QString, symbol);
        QFETCH(DynamicColor, color);
        const PlanStepLook icon = planStatusIcon(run, requested);
        QCOMPARE(icon.text, symbol);
        QVERIFY(icon.color == color);
    }

    void targetNames_data()
    {
        QTest::addColumn<std::optional<QString>>("target");
        QTest::addColumn<std::optional<QString>>("project");
        QTest::addColumn<QString>("expected");
        const std::optional<QString> none;
        QTest::newRow("target wins") << std::optional<QString>(u"MyApp"_qs) << std::optional<QString>(u"/p/Shop.xcodeproj"_qs)
                                     << u"MyApp"_qs;
        // A target that is set but empty still wins over the project and gives an empty name; the
        // project is used when the target is unset.
        QTest::newRow("empty target") << std::optional<QString>(u""_qs) << std::optional<QString>(u"/p/Shop.xcodeproj"_qs)
                                      << QString();
        QTest::newRow("project") << none << std::optional<QString>(u"/p/Shop.xcodeproj"_qs) << u"Shop"_qs;
        QTest::newRow("workspace") << none << std::optional<QString>(u"/p/Big.xcworkspace"_qs) << u"Big"_qs;
        // Both suffixes have to go, so removing just the last extension, which would leave
        // "Odd.xcworkspace", is not enough.
        QTest::newRow("both suffixes") << none << std::optional<QString>(u"/p/Odd.xcworkspace.xcodeproj"_qs) << u"Odd"_qs;
        QTest::newRow("plain folder") << none << std::optional<QString>(u"/p/Plain/"_qs) << u"Plain"_qs;
        QTest::newRow("nothing") << none << none << u"No target"_qs;
    }
    void targetNames()
    {
        QFETCH(std::optional<QString>, target);
        QFETCH(std::optional<QString>, project);
        QFETCH(QString, expected);
        CodeContext context;
        context.targetName = target;
        context.projectPath = project;
        QCOMPARE(targetDisplayName(context), expected);
        // No context at all must read the same as a context with neither value. This check does
        // not depend on the row and simply repeats.
        QCOMPARE(targetDisplayName(std::nullopt), u"No target"_qs);
    }

    void planCard_data()
    {
        QTest::addColumn<PlanStatus>("status");
        QTest::addColumn<DynamicColor>("dot");
        QTest::addColumn<DynamicColor>("fill");
        QTest::addColumn<bool>("pulses");
        // Awaiting and rejected fill at half opacity while their dot stays at full strength. That
        // is what separates awaiting from partial below, which uses the same orange.
        QTest::newRow("awaiting") << PlanStatus::awaitingApproval << SystemColors::orange << SystemColors::orange.opacity(0.5)
                                  << false;
        QTest::newRow("executing") << PlanStatus::executing << SystemColors::blue << SystemColors::blue << true;
        QTest::newRow("completed") << PlanStatus::completed << ThemeColors::accent << ThemeColors::accent << false;
        QTest::newRow("rejected") << PlanStatus::rejected << SystemColors::red << SystemColors::red.opacity(0.5) << false;
        QTest::newRow("partial") << PlanStatus::partiallyCompleted << SystemColors::orange << SystemColors::orange << false;
    }
    void planCard()
    {
        QFETCH(PlanStatus, status);
        QFETCH(DynamicColor, dot);
        QFETCH(DynamicColor, fill);
        QFETCH(bool, pulses);
        const PlanCardLook look = planCardLook(status);
        QVERIFY(look.dot == dot);
        QVERIFY(look.fill == fill);
        QCOMPARE(look.pulses, pulses);
    }

    void planProgress()
    {
        // A plan without steps must give a width of 0 and not the result of dividing 0 by 0.
        Plan plan = rulePlan(0);
        QCOMPARE(planProgressText(plan), u"0/0"_qs);
        QCOMPARE(planProgressWidth(plan), 0.0);
        plan = rulePlan(5);
        plan.steps[0].status = PlanStepStatus::completed;
        plan.steps[1].status = PlanStepStatus::completed;
        // A skipped step counts towards the total but not as completed, so this plan reads 2/5.
        plan.steps[2].status = PlanStepStatus::skipped;
        QCOMPARE(planProgressText(plan), u"2/5"_qs);
        // The full bar is 40 wide, so 2 of 5 steps give 40 * 2 / 5 = 16.
        QCOMPARE(planProgressWidth(plan), 16.0);
        for (PlanStep &step : plan.steps)
            step.status = PlanStepStatus::completed;
        QCOMPARE(planProgressWidth(plan), 40.0);
    }

    void imageNames_data()
    {
        QTest::addColumn<ImageMimeType>("type");
        QTest::addColumn<QString>("expected");
        QTest::newRow("png") << ImageMimeType::png << u"image.png"_qs;
        // The extension is jpg, not the type's name, so it cannot be derived from the name.
        QTest::newRow("jpeg") << ImageMimeType::jpeg << u"image.jpg"_qs;
        QTest::newRow("gif") << ImageMimeType::gif << u"image.gif"_qs;
        QTest::newRow("webp") << ImageMimeType::webp << u"image.webp"_qs;
    }
    void imageNames()
    {
        QFETCH(ImageMimeType, type);
        QFETCH(QString, expected);
        QCOMPARE(defaultImageFileName(type), expected);
    }

    void imageFit()
    {
        // The longer side is held to 300 even when 500 is available: 1200 by 600 is scaled by 300
        // / 1200 to 300 by 150. The next case shows the same limit applied to the height.
        QCOMPARE(fittedImageSize({1200, 600}, 500), QSize(300, 150));
        QCOMPARE(fittedImageSize({600, 1200}, 500), QSize(150, 300));
        QCOMPARE(fittedImageSize({100, 50}, 500), QSize(300, 150)); // scaled up too
        // Less room than 300 lowers the limit: 200 / 1200 of 1200 by 600 is 200 by 100.
        QCOMPARE(fittedImageSize({1200, 600}, 200), QSize(200, 100));
        // An unset size has no proportions to keep, so the result is an invalid QSize, not a
        // zero-sized or scaled one.
        QCOMPARE(fittedImageSize({}, 500), QSize());
    }
};

} // namespace chat_row_rules_test


// The class uses Q_OBJECT inside a .cpp file, so the generated .moc must be included below, after
// the full class definition and under this file's own base name.
TANDRO_TEST_MAIN(chat_row_rules_test::ChatRowRulesTest)
#include "tst_chat_row_rules.moc"
