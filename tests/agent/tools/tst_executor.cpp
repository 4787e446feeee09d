// Tests of the tool executor: the built-in registry, argument decoding, failures, capped results, time-outs.
#include "agent/tools/ToolErrors.h"
#include "agent/tools/ToolExecutor.h"
#include "agent/tools/WithTimeout.h"
#include "agent/ToolCatalogue.h"
#include "agent/ToolNames.h"

#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QJsonDocument>
#include <QTest>

using namespace tandro;

namespace {

// A tool that records what it was given and answers as told.
class RecordingTool final : public ToolStrategy {
public:
    // Each answer drives one path through the executor: plain text, an error of the executor's own
    // type, an error of another type that has to be wrapped, and a text too long to pass on whole.
    enum class Answer { text, toolError, foreignError, huge };

    RecordingTool(QString name, Answer answer, std::shared_ptr<ToolArguments> seen)
        : m_name(std::move(name)), m_answer(answer), m_seen(std::move(seen))
    {
    }
    QString name() const override { return m_name; }
    // The arguments are recorded before the answer is chosen, so even a run that throws leaves its
    // trace in *m_seen. As this is a coroutine, its errors come out when the task is awaited, and
    // the arguments are taken by value because the frame can outlive the caller's expression.
    QCoro::Task<QString> execute(ToolArguments arguments, ToolContext, std::stop_token) override
    {
        *m_seen = arguments;
        if (m_answer == Answer::toolError)
            throw ToolExecutorError::missingScheme();
        if (m_answer == Answer::foreignError)
            throw Error(QStringLiteral("disk on fire"));
        // Each line is 99 letters and a line feed, 100 bytes in all, so the text has 400,000
        // bytes. aLongToolResultIsCutWithAClosingLine counts on these sizes.
        if (m_answer == Answer::huge)
            co_return QStringLiteral("%1\n").arg(QString(99, QLatin1Char('r'))).repeated(4000);
        // The blanks in front and the line feed at the end belong to the check: argumentDecoding
        // fails if the executor trims a result.
        co_return QStringLiteral("  result of ") + m_name + QStringLiteral("\n");
    }

private:
    QString m_name;
    Answer m_answer;
    // Shared with the test, since the executor owns the tool and the test still has to read what
    // the tool was given.
    std::shared_ptr<ToolArguments> m_seen;
};

// Switches of which a test turns off single tools by name; tool-server tools always count as on.
class Switches final : public ToolSwitchesProtocol {
public:
    QSet<QString> off;
    bool isSwitchedOff(const QString &toolName) const override { return off.contains(toolName); }
    bool isMCPToolSwitchedOff(const QUuid &, const QString &) const override { return false; }
};

ToolCall call(const QString &name, const QString &arguments)
{
    ToolCall c;
    c.id = QStringLiteral("call_1");
    c.function = {name, arguments};
    return c;
}

// Runs a call that is expected to fail and gives the text of its error. Only ToolExecutorError is
// caught, so an error of another type that slips through unwrapped fails the test. A call that
// succeeds gives a text that no row expects.
QString failureText(ToolExecutor &executor, const ToolCall &c)
{
    try {
        test::runSync(executor.execute(c));
    } catch (const ToolExecutorError &e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

// A free coroutine whose parameters are copied into its own frame. A lambda that was itself a
// coroutine would read its captures from the lambda object, which may be gone by the time it
// resumes.
QCoro::Task<void> sleepFor(Clock *clock, Duration d, std::stop_token stop)
{
    auto task = clock->sleep(d, stop);
    co_await std::move(task);
}


// Filled in by race through a pointer, so it has to outlive the coroutine. One flag is set per
// race, and all three are false while it still runs.
struct RaceOutcome {
    bool finished = false;
    bool timedOut = false;
    bool otherFailure = false;
};

// Runs a sleep of the length of work under withTimeout and notes how it ended. Every exception is
// turned into a flag, so the test can wait for any ending and then check which one it was.
QCoro::Task<void> race(Clock *clock, Duration limit, Duration work, RaceOutcome *outcome)
{
    // The lambda only passes its values on to sleepFor and is no coroutine itself. The stop token
    // has to reach the sleep, or the work would stay pending on the clock after the deadline has
    // won.
    std::function<QCoro::Task<void>(std::stop_token)> operation = [clock, work](std::stop_token stop) {
        return sleepFor(clock, work, stop);
    };
    try {
        auto task = withTimeout(*clock, limit, operation);
        co_await std::move(task);
        outcome->finished = true;
    } catch (const TimeoutError &) {
        outcome->timedOut = true;
    } catch (...) {
        outcome->otherFailure = true;
    }
}

// Rows for argumentDecoding, which tells success from failure by the first character of the
// expected text: a brace means an object, anything else an error message. Text that merely ends
// too soon is told apart from text that is wrong as it stands.
void addArgumentRows()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("arguments");
    // The object the tool receives, as JSON; else the failure, and the tool does not run.
    QTest::addColumn<QString>("expected");
    const QString cut = QStringLiteral("The model's answer ended before this call's arguments were complete");
    const QString notObject = QStringLiteral("This call's arguments were not a JSON object");
    QTest::newRow("empty text") << "echo" << "" << "{}";
    QTest::newRow("blank text") << "echo" << " \n" << "{}";
    QTest::newRow("cut in a string") << "echo" << R"({"path": "sr)" << cut;
    QTest::newRow("cut after a value") << "echo" << R"({"path": "src",)" << cut;
    QTest::newRow("cut in an inner array") << "echo" << R"({"paths": ["a")" << cut;
    QTest::newRow("cut after the brace") << "echo" << "{" << cut;
    QTest::newRow("cut in a word") << "echo" << R"({"recursive": tru)" << cut;
    // The number could be complete, but the object is not closed, so the call still counts as cut.
    QTest::newRow("cut in a number") << "echo" << R"({"limit": 1)" << cut;
    // The braces are closed here, so nothing is missing at the end and the text is simply not
    // JSON.
    QTest::newRow("not JSON") << "echo" << "{oops}" << notObject;
    QTest::newRow("words") << "echo" << "list the files" << notObject;
    QTest::newRow("array") << "echo" << "[1,2]" << notObject;
    QTest::newRow("array as a string") << "echo" << "\"[1,2]\"" << notObject;
    QTest::newRow("scalar") << "echo" << "\"x\"" << notObject;
    QTest::newRow("object and more") << "echo" << R"({"a":1} {"b":2})" << notObject;
    QTest::newRow("object") << "echo" << R"({"a":[1,"b"],"n":null})" << R"({"a":[1,"b"],"n":null})";
    QTest::newRow("own key passes on other tools") << "echo" << R"({"_mcp_tool_name":"x"})"
                                                   << R"({"_mcp_tool_name":"x"})";
    QTest::newRow("mcp name") << "mcp_docs_search" << "{}" << R"({"_mcp_tool_name":"mcp_docs_search"})";
    // The name that was called wins over a key of the same name sent by the model, while the other
    // arguments are kept.
    QTest::newRow("mcp name replaces model's key")
        << "mcp_docs_search" << R"({"_mcp_tool_name":"evil","q":1})" << R"({"_mcp_tool_name":"mcp_docs_search","q":1})";
    QTest::newRow("mcp_tool itself") << "mcp_tool" << "" << R"({"_mcp_tool_name":"mcp_tool"})";
    QTest::newRow("mcp name, cut") << "mcp_docs_search" << R"({"q": 1)" << cut;
}

} // namespace

// Each test builds its own executor over recording tools; only the two tests of the registry look
// at the built-in one.
class TestExecutor : public QObject {
    Q_OBJECT

    std::shared_ptr<ToolArguments> m_seen;
    // Has to run before m_seen is read, since it creates the record anew. All five tools write to
    // that one record, and the registry starts out empty, so no built-in tool can run by accident.
    std::unique_ptr<ToolExecutor> makeExecutor(ToolContext context = {})
    {
        // The marker shows whether a tool ran: a run replaces the whole object, so finding the
        // marker still there proves that none did.
        m_seen = std::make_shared<ToolArguments>(ToolArguments{{"untouched", true}});
        auto registry = std::make_unique<ToolRegistry>(ToolRegistry::Empty{});
        registry->registerTool(std::make_unique<RecordingTool>(QStringLiteral("echo"), RecordingTool::Answer::text, m_seen));
        registry->registerTool(std::make_unique<RecordingTool>(QStringLiteral("mcp_tool"), RecordingTool::Answer::text, m_seen));
        registry->registerTool(std::make_unique<RecordingTool>(QStringLiteral("scheme"), RecordingTool::Answer::toolError, m_seen));
        registry->registerTool(std::make_unique<RecordingTool>(QStringLiteral("broken"), RecordingTool::Answer::foreignError, m_seen));
        registry->registerTool(std::make_unique<RecordingTool>(QStringLiteral("huge"), RecordingTool::Answer::huge, m_seen));
        return std::make_unique<ToolExecutor>(std::move(registry), std::move(context));
    }

private Q_SLOTS:
    void builtInRegistry()
    {
        const ToolRegistry registry;
        QCOMPARE(registry.names(),
                 QStringList({"file_tree", "read_files", "search_file_names", "grep_project", "execute_command",
                              "semantic_search", "save_memory", "compile_app", "run_app", "analyze_build_errors",
                              "mcp_tool"}));
        // Both lookups have to give the same strategy object, not just two of the same name.
        QVERIFY(registry.getStrategy(QStringLiteral("mcp_anything_at_all")) == registry.getStrategy(QStringLiteral("mcp_tool")));
        QVERIFY(!registry.getStrategy(QStringLiteral("fix_build_errors")));
        QVERIFY(!registry.getStrategy(QStringLiteral("web_search")));
        // The fallback needs the underscore: mcp alone is an unknown name.
        QVERIFY(!registry.getStrategy(QStringLiteral("mcp")));

        ToolRegistry empty{ToolRegistry::Empty{}};
        QVERIFY(!empty.getStrategy(QStringLiteral("mcp_x_y"))); // no mcp_tool to fall back on
    }

    // Each tool the catalogue offers is run by the strategy of its name (the
    // plan tools by the chat driver, never by a strategy) and shown with a
    // name and icon of its own.
    void everyOfferedToolHasAStrategyAndACatalogueRow()
    {
        const ToolRegistry registry;
        for (const ToolDefinition &tool : ToolCatalogue::builtInTools()) {
            const QString &name = tool.function.name;
            const bool answeredByChat = name == tool_names::createPlan || name == tool_names::updatePlanStep;
            const ToolStrategy *strategy = registry.getStrategy(name);
            // The plan tools must have no strategy at all; for every other tool there must be one,
            // and it must carry the very name it was looked up by.
            QVERIFY2(answeredByChat ? !strategy : strategy && strategy->name() == name, qPrintable(name));
            QVERIFY2(ToolCatalogue::displayInfo(tool).icon != u"wrench.and.screwdriver", qPrintable(name));
        }
        QCOMPARE(ToolCatalogue::createPlanTool().function.name, tool_names::createPlan);
        QCOMPARE(ToolCatalogue::updatePlanStepTool().function.name, tool_names::updatePlanStep);
    }

    void argumentDecoding_data() { addArgumentRows(); }
    void argumentDecoding()
    {
        QFETCH(QString, name);
        QFETCH(QString, arguments);
        QFETCH(QString, expected);
        auto executor = makeExecutor();
        if (!expected.startsWith(u'{')) {
            QCOMPARE(failureText(*executor, call(name, arguments)), expected);
            QCOMPARE(*m_seen, (ToolArguments{{"untouched", true}}));
            // argumentsAreObject has to agree with what execute does, in both branches. Empty and
            // blank text therefore count as an object, as the first two rows expect.
            QVERIFY(!ToolExecutor::argumentsAreObject(arguments));
            return;
        }
        const QString result = test::runSync(executor->execute(call(name, arguments)));
        // Compared as parsed objects, so neither the order of keys nor the spacing matters.
        QCOMPARE(*m_seen, QJsonDocument::fromJson(expected.toUtf8()).object());
        QVERIFY(result.startsWith(QLatin1String("  result of "))); // unchanged, not trimmed
        QVERIFY(ToolExecutor::argumentsAreObject(arguments));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unknown") << "nope" << "Unknown tool: nope";
        QTest::newRow("fix_build_errors is not offered") << "fix_build_errors" << "Unknown tool: fix_build_errors";
        QTest::newRow("web_search is not offered") << "web_search" << "Unknown tool: web_search";
        QTest::newRow("tool error keeps its text") << "scheme" << "No Xcode scheme found";
        QTest::newRow("foreign error is wrapped") << "broken" << "Tool execution failed: disk on fire";
    }
    void failures()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        auto executor = makeExecutor();
        QCOMPARE(failureText(*executor, call(name, QStringLiteral("{}"))), expected);
    }

    // The limit counts UTF-8 bytes, while the closing line counts characters as QString does. With
    // five é and a limit of 5, two fit in 4 bytes, the third would end at byte 6, and 3 characters
    // are left out.
    void resultsAreCapped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("leftOut"); // what the closing line counts
        QTest::newRow("fits") << "aaa\nbbb\n" << 8 << "aaa\nbbb\n" << "";
        // The two whole lines take 8 of the 9 bytes. The ninth would split the third line, so that
        // line is left out with its line feed, 4 characters.
        QTest::newRow("whole lines") << "aaa\nbbb\nccc\n" << 9 << "aaa\nbbb\n" << "4 more characters in 1 more lines";
        QTest::newRow("no line feed at the end") << "aaa\nbbb\nccc" << 9 << "aaa\nbbb\n" << "3 more characters in 1 more lines";
        QTest::newRow("one long line by bytes") << QString::fromUtf8("ééééé") << 5 << QString::fromUtf8("éé\n") << "3 more characters in 1 more lines";
        // Keeping only whole lines would leave just the brace. The long line is cut instead: 2
        // bytes and 10 letters make 12, and 10 letters and a brace are left out.
        QTest::newRow("a short line before one too long") << "{\n" + QString(20, QLatin1Char('x')) + "}" << 12
                                                         << "{\n" + QString(10, QLatin1Char('x')) + "\n" << "11 more characters in 1 more lines";
        // Each emoji takes 4 bytes, so only one fits in 6. The other counts as 2 characters,
        // because QString holds it as a surrogate pair.
        QTest::newRow("a pair is never split") << QString::fromUtf8("😀😀") << 6 << QString::fromUtf8("😀\n") << "2 more characters in 1 more lines";
    }
    void resultsAreCapped()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, kept);
        QFETCH(QString, leftOut);
        const QString capped = ToolExecutor::capResult(text, limit);
        if (leftOut.isEmpty()) {
            QCOMPARE(capped, text);
            return;
        }
        // The limits in the rows are all below 1024 bytes, hence 0 KiB.
        QVERIFY2(capped.startsWith(kept + QStringLiteral("\n[Result cut at 0 KiB: ") + leftOut + QStringLiteral(" were left out.")),
                 qPrintable(capped));
        QVERIFY(capped.endsWith(QLatin1String("a subfolder or fewer files.]\n")));
    }

    void aLongToolResultIsCutWithAClosingLine()
    {
        auto executor = makeExecutor();
        const QString text = test::runSync(executor->execute(call(QStringLiteral("huge"), {})));
        QVERIFY(text.toUtf8().size() <= ToolExecutor::resultLimitBytes + 300);
        const QStringList lines = text.split(QLatin1Char('\n'));
        // With 256 KiB, 262,144 / 100 gives 2621 whole lines. That leaves 1379 lines, or 137,900
        // characters, for the closing line to name.
        const int kept = int(ToolExecutor::resultLimitBytes / 100);
        QCOMPARE(lines.mid(0, kept), QStringList(kept, QString(99, QLatin1Char('r'))));
        QCOMPARE(lines.at(kept), QString());
        QCOMPARE(lines.at(kept + 1), QStringLiteral("[Result cut at 256 KiB: %1 more characters in %2 more lines were left "
                                                    "out. Narrow the call to see them: a more specific query, a smaller "
                                                    "limit, a subfolder or fewer files.]")
                                         .arg((4000 - kept) * 100)
                                         .arg(4000 - kept));
    }

    void switchedOffToolsAreRefused()
    {
        auto switches = std::make_shared<Switches>();
        switches->off.insert(QStringLiteral("echo"));
        ToolContext context;
        context.toolSwitches = switches;
        auto executor = makeExecutor(context);

        QCOMPARE(failureText(*executor, call(QStringLiteral("echo"), {})),
                 QStringLiteral("Tool is switched off in the settings: echo"));
        QCOMPARE(*m_seen, (ToolArguments{{"untouched", true}})); // never ran
        // Tool-server names are left to the tool-server tool, which knows the tool behind them.
        QVERIFY(test::runSync(executor->execute(call(QStringLiteral("mcp_docs_search"), {}))).contains(QLatin1String("mcp_tool")));
    }

    void aStoppedRequestStartsNoTool()
    {
        auto executor = makeExecutor();
        m_seen->insert(QStringLiteral("untouched"), true);
        std::stop_source stop;
        stop.request_stop();
        QVERIFY_THROWS_EXCEPTION(CancelledError,
                                 test::runSync(executor->execute(call(QStringLiteral("echo"), QStringLiteral("{}")),
                                                                 stop.get_token())));
        QVERIFY(m_seen->contains(QStringLiteral("untouched")));
        // An unknown name gives the same CancelledError, so the stop is noticed before a missing
        // tool is reported.
        QVERIFY_THROWS_EXCEPTION(CancelledError,
                                 test::runSync(executor->execute(call(QStringLiteral("nope"), QStringLiteral("{}")),
                                                                 stop.get_token())));
    }

    void withTimeoutRacesTheClock()
    {
        // Time moves only when the test advances it, so the 300 seconds below cost no real
        // waiting.
        test::VirtualClock clock;

        // Finishes first: no error, and the deadline's timer is gone.
        RaceOutcome quick;
        auto first = race(&clock, std::chrono::seconds(300), std::chrono::seconds(2), &quick);
        clock.advance(std::chrono::seconds(2));
        // Waits for any of the three endings, so that a wrong one is seen at once instead of
        // running into the wait's own limit.
        QVERIFY(test::spinUntil([&] { return quick.finished || quick.timedOut || quick.otherFailure; }));
        QVERIFY(quick.finished);
        QCOMPARE(clock.pendingCount(), 0);

        // The deadline wins: the operation is stopped and TimeoutError surfaces at once.
        RaceOutcome slow;
        auto second = race(&clock, std::chrono::seconds(1), std::chrono::seconds(5), &slow);
        clock.advance(std::chrono::seconds(1));
        QVERIFY(test::spinUntil([&] { return slow.finished || slow.timedOut || slow.otherFailure; }));
        QVERIFY(slow.timedOut);
        // The 5 second sleep was due much later, so an empty clock shows that the stop request
        // ended it.
        QCOMPARE(clock.pendingCount(), 0);
    }
};

TANDRO_TEST_MAIN(TestExecutor)
#include "tst_executor.moc"
