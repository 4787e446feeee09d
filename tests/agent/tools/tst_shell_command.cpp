// Tests of the shell command tool: output, its working folder, the output cap, time-outs and stops.
#include "agent/tools/ShellCommandTool.h"
#include "agent/tools/ToolErrors.h"
#include "agent/tools/ToolExecutor.h"

#include "ToolRun.h"
#include "support/EscapeFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "base/ProjectRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include "support/TestFolder.h"
#include <QTest>

#include <signal.h>

using namespace tandro;

namespace {

// Runs the shell command tool on real commands in a temporary project and compares the text it
// gives back. The project folder is made once, before the first test, and the plain tests call the
// tool synchronously through run or failure. The tests of the time limit and of stopping start the
// tool in the background instead, wait for a process id file that proves the command is running,
// then move a virtual clock or request a stop and spin until the call is done. The link tests use
// folders of their own and check that nothing outside the project changed.
void addCommandRows()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("expected");
    QTest::newRow("output") << "echo hi" << "hi\n";
    // The error line is written first but expected last: the result is put together by stream, not
    // by time of writing.
    QTest::newRow("standard output, then standard error") << "echo err >&2; echo out" << "out\nerr\n";
    // A failing status is still a result, read through run and not through failure; the status
    // stands in its first line.
    QTest::newRow("failing status") << "exit 3" << "Error (exit code 3):\n";
    QTest::newRow("no output") << "true" << "Command executed successfully with no output.";
    // The pipeline's own status would be that of sed, 0, so PIPESTATUS[0] hands on the 127 of the
    // missing command. The sed call strips the shell's prefix up to the last colon.
    QTest::newRow("missing command") << "no_such_command_xyz 2>&1 | sed 's/.*: //'; exit ${PIPESTATUS[0]}"
                                     << "Error (exit code 127):\ncommand not found\n";
    // Bytes that are not UTF-8 are shown as U+FFFD and counted, never dropped.
    QTest::newRow("a byte that is not UTF-8")
        << "printf 'a\\n\\xff\\n'" << QStringLiteral("a\n\uFFFD\n\n[1 byte of the output was not UTF-8; it is shown as \uFFFD.]\n");
    // The lone \xe9 counts one byte and the cut \xe2\x82 two, each with its own U+FFFD; the
    // complete \xe2\x82\xac is a euro sign and counts none: 1 + 2 = 3.
    QTest::newRow("a Latin-1 name, a cut sequence and good text")
        << "printf 'caf\\xe9.txt\\n\\xe2\\x82 \\xe2\\x82\\xac'"
        << QStringLiteral("caf\uFFFD.txt\n\uFFFD\uFFFD \u20AC\n[3 bytes of the output were not UTF-8; each is shown as \uFFFD.]\n");
    // The note covers both streams together, and "ok" is joined to the error output without a line
    // feed between them.
    QTest::newRow("on standard error too")
        << "printf 'ok'; printf '\\xff' >&2" << QStringLiteral("ok\uFFFD\n[1 byte of the output was not UTF-8; it is shown as \uFFFD.]\n");
}

// Arguments, context and stop token are taken by value, so the coroutine keeps its own copies
// while it is suspended. The call record is only pointed to and has to outlive the task.
QCoro::Task<void> runStoppable(ToolArguments arguments, ToolContext context, std::stop_token stop,
                               test::BackgroundCall *call)
{
    ShellCommandTool tool;
    try {
        auto task = tool.execute(arguments, context, stop);
        call->text = co_await std::move(task);
    } catch (const std::exception &e) {
        // A failure is kept as text, so nothing is thrown into the test that holds the task.
        call->error = errorMessage(e);
    }
    // Set last on both paths: whoever sees done also finds the text or the error filled in.
    call->done = true;
}

} // namespace

class TestShellCommand : public QObject {
    Q_OBJECT

    tandro::test::TestFolder m_dir;
    // Set by initTestCase. It is a subfolder of the temporary folder, so ".." names a folder that
    // exists but lies outside the project.
    QString m_root;

    // Returns a fresh context each time; the tests that need a virtual clock set it on their own
    // copy.
    ToolContext context() const
    {
        ToolContext c;
        c.projectPath = m_root;
        return c;
    }
    QString run(const ToolArguments &arguments) const
    {
        ShellCommandTool tool;
        return test::runTool(tool, arguments, context());
    }
    // The counterpart of run for calls that have to fail: it gives the failure's text.
    QString failure(const ToolArguments &arguments) const
    {
        ShellCommandTool tool;
        return test::toolFailure(tool, arguments, context());
    }

private Q_SLOTS:
    // Qt Test calls this once before the first test. The file stays empty, as it serves only as a
    // path that exists without being a folder.
    void initTestCase()
    {
        m_root = m_dir.path() + QStringLiteral("/Project");
        QVERIFY(QDir().mkpath(m_root + QStringLiteral("/sub")));
        QFile file(m_root + QStringLiteral("/file.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    void commands_data() { addCommandRows(); }
    void commands()
    {
        QFETCH(QString, command);
        QFETCH(QString, expected);
        QCOMPARE(run({{QStringLiteral("shell"), command}}), expected);
    }

    void workingFolder()
    {
        const QString pwd = QStringLiteral("pwd");
        QCOMPARE(run({{QStringLiteral("shell"), pwd}}), m_root + QLatin1Char('\n'));
        // A relative working folder is resolved against the project folder, an absolute one is
        // taken as it is if it lies inside.
        QCOMPARE(run({{QStringLiteral("shell"), pwd}, {QStringLiteral("working_dir"), QStringLiteral("sub")}}),
                 m_root + QStringLiteral("/sub\n"));
        QCOMPARE(run({{QStringLiteral("shell"), pwd}, {QStringLiteral("working_dir"), QString()}}), m_root + QLatin1Char('\n'));
        QCOMPARE(run({{QStringLiteral("shell"), pwd}, {QStringLiteral("working_dir"), m_root + QStringLiteral("/sub")}}),
                 m_root + QStringLiteral("/sub\n"));
        // A working folder that is not a text counts as absent.
        QCOMPARE(run({{QStringLiteral("shell"), pwd}, {QStringLiteral("working_dir"), 7}}), m_root + QLatin1Char('\n'));

        // A missing folder and a plain file give the same failure, and it names the full path even
        // where a relative one was passed.
        QCOMPARE(failure({{QStringLiteral("shell"), pwd}, {QStringLiteral("working_dir"), QStringLiteral("missing")}}),
                 QStringLiteral("File not found: ") + m_root + QStringLiteral("/missing"));
        QCOMPARE(failure({{QStringLiteral("shell"), pwd}, {QStringLiteral("working_dir"), m_root + QStringLiteral("/file.txt")}}),
                 QStringLiteral("File not found: ") + m_root + QStringLiteral("/file.txt"));
        QVERIFY(failure({{QStringLiteral("shell"), pwd}, {QStringLiteral("working_dir"), QStringLiteral("..")}})
                    .startsWith(QLatin1String("Invalid parameter: working_dir lies outside the project folder")));
        QVERIFY(failure({{QStringLiteral("shell"), pwd}, {QStringLiteral("working_dir"), QStringLiteral("/tmp")}})
                    .startsWith(QLatin1String("Invalid parameter: working_dir lies outside the project folder")));
        // A number in place of a text counts as absent here too, but the command is required, so
        // the call fails instead of falling back.
        QCOMPARE(failure({{QStringLiteral("shell"), 5}}), QStringLiteral("Missing required parameter: shell"));
        QCOMPARE(failure({}), QStringLiteral("Missing required parameter: shell"));
    }

    // A folder becomes a link leading out between the working folder's check
    // and the start: a folder above it is left behind (the command runs in
    // the folder that was checked), the working folder itself is refused.
    void workingFolderSwappedAfterItsCheck()
    {
        for (const QString &workingDir : {QStringLiteral("Sources/Lib"), QStringLiteral("Sources")}) {
            // Each round needs a new fixture, because the swap renames the project's folder.
            test::EscapeFixture fixture;
            QVERIFY(fixture.isValid());
            QVERIFY(QDir().mkpath(fixture.project() + QStringLiteral("/Sources/Lib")));
            ToolContext c;
            c.projectPath = fixture.project();
            const QString sources = fixture.project() + QStringLiteral("/Sources");
            // The hook acts at the first "open" step only: once Sources is a link, later steps
            // return early, so the swap happens once.
            ProjectRoot::setStepHookForTesting([&](const char *step, const QString &) {
                if (qstrcmp(step, "open") != 0 || QFileInfo(sources).isSymLink())
                    return;
                // The rename has to come first, since QFile::link does not replace an existing
                // name.
                QDir(fixture.project()).rename(QStringLiteral("Sources"), QStringLiteral("Moved"));
                QFile::link(fixture.outside(), sources);
            });
            ShellCommandTool tool;
            // pwd -P prints the folder's physical path, so a rename after the check shows up in
            // the output.
            const ToolArguments arguments{{QStringLiteral("shell"), QStringLiteral("echo made > made.txt && pwd -P")},
                                          {QStringLiteral("working_dir"), workingDir}};
            const QString output = workingDir == u"Sources" ? test::toolFailure(tool, arguments, c)
                                                            : test::runTool(tool, arguments, c);
            // Removed before the checks, because a failing one returns at once and the hook refers
            // to variables of this round.
            ProjectRoot::setStepHookForTesting({});
            // Shows that the swap really took place; without it the round would test an ordinary
            // run.
            QVERIFY(QFileInfo(sources).isSymLink());
            if (workingDir == u"Sources") {
                QCOMPARE(output, QStringLiteral("File not found: ") + sources);
            } else {
                QCOMPARE(output, fixture.project() + QStringLiteral("/Moved/Lib\n"));
                QVERIFY(QFile::exists(fixture.project() + QStringLiteral("/Moved/Lib/made.txt")));
            }
            QVERIFY(fixture.outsideUnchanged());
        }
    }

    // A working folder reached through a link leading out is refused before
    // anything runs, however the path climbs back to the link.
    void workingFolderThroughAnOutwardLinkIsRefused()
    {
        test::EscapeFixture fixture;
        QVERIFY(fixture.isValid());
        ToolContext c;
        c.projectPath = fixture.project();
        for (const QString &folder : fixture.outsideFolders()) {
            ShellCommandTool tool;
            // The command would leave a file behind if it ran, which the check after the loop
            // would notice.
            const QString error = test::toolFailure(
                tool, {{QStringLiteral("shell"), QStringLiteral("touch made-here")}, {QStringLiteral("working_dir"), folder}}, c);
            QVERIFY2(error.startsWith(QLatin1String("Invalid parameter: working_dir lies outside the project folder")),
                     qPrintable(folder + QStringLiteral(": ") + error));
        }
        QVERIFY(fixture.outsideUnchanged());
    }

    // The note counts what the command really printed, and the whole result
    // (note included) fits a tool result, so no later cut hides the count.
    void outputIsCappedAndCounted_data()
    {
        QTest::addColumn<QString>("command");
        // The exact number of bytes printed, or 0 where the test asks only for more than the shown
        // limit.
        QTest::addColumn<qint64>("printed");
        QTest::newRow("past what is read") << "head -c 3000000 /dev/zero | tr '\\0' a" << qint64(3'000'000);
        QTest::newRow("within what is read, past a result") << "head -c 600000 /dev/zero | tr '\\0' a" << qint64(600'000);
        // Both streams together come to 428,894 + 388,894 = 817,788 bytes.
        QTest::newRow("lines on both streams")
            << "for i in $(seq 1 40000); do echo line-$i; echo err-$i >&2; done" << qint64(0);
    }
    void outputIsCappedAndCounted()
    {
        QFETCH(QString, command);
        QFETCH(qint64, printed);
        const QString text = run({{QStringLiteral("shell"), command}});
        QVERIFY(text.toUtf8().size() <= ToolExecutor::resultLimitBytes);
        QCOMPARE(ToolExecutor::capResult(text), text);
        // The groups are the total, the bytes shown and the bytes left out. The pattern starts
        // with the line feed before the bracket, so that one is not counted as shown text below.
        const QRegularExpression note(QStringLiteral(
            "\\n\\[Output cut: the command printed (\\d+) bytes; (\\d+) of them are shown and (\\d+) were left out\\."));
        const QRegularExpressionMatch match = note.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text.right(300)));
        const qint64 total = match.captured(1).toLongLong();
        if (printed > 0)
            QCOMPARE(total, printed);
        else
            QVERIFY(total > ShellCommandTool::shownOutputBytes);
        // The two parts have to add up to the total, so no byte goes missing from the account.
        QCOMPARE(match.captured(2).toLongLong() + match.captured(3).toLongLong(), total);
        // What is shown is what the note says (a line feed may be added to close it).
        const qint64 before = text.left(match.capturedStart()).toUtf8().size();
        const qint64 shown = match.captured(2).toLongLong();
        QVERIFY2(before == shown || before == shown + 1, qPrintable(QStringLiteral("%1 before the note").arg(before)));
    }

    void timeoutEndsTheCommandAndWhatItStarted()
    {
        test::VirtualClock clock;
        ToolContext c = context();
        c.clock = &clock;
        const QString pidFile = m_root + QStringLiteral("/child.pid");
        test::BackgroundCall outcome;
        // The sleep runs as a child of the shell, and wait keeps the shell alive beside it. The
        // time limit therefore has two processes to end, and child.pid names the inner one.
        auto task = test::runInBackground(std::make_unique<ShellCommandTool>(),
                                          {{QStringLiteral("shell"), QStringLiteral("sleep 120 & echo $! > child.pid; wait")}},
                                          c, &outcome);
        // The size is checked, not mere existence: the redirection creates the file before echo
        // has written the number.
        QVERIFY(test::spinUntil([&] { return QFile(pidFile).size() > 0; }));
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const qint64 child = file.readAll().trimmed().toLongLong();
        QVERIFY(child > 0);

        clock.advance(std::chrono::seconds(59));
        QVERIFY(!outcome.done);
        // 59 + 1 = 60 seconds, the moment the limit falls due.
        clock.advance(std::chrono::seconds(1));
        QVERIFY(test::spinUntil([&] {
            clock.advance(std::chrono::seconds(1)); // the stopping ladder's grace periods
            return outcome.done;
        }));
        QCOMPARE(outcome.error, QStringLiteral("Shell command timed out after 60 seconds"));
        // Checked apart from done, which tells of the call and not of the child.
        QVERIFY(test::spinUntil([&] { return test::processGone(child); }));
    }

    // Stop and the time limit also end what left the command's process
    // group: a new session that keeps writing.
    void stopAndTimeLimitEndWhatLeftTheGroup_data()
    {
        QTest::addColumn<bool>("byTimeLimit");
        QTest::addColumn<QString>("error");
        QTest::newRow("stop") << false << errorMessage(CancelledError());
        QTest::newRow("time limit") << true << QStringLiteral("Shell command timed out after 60 seconds");
    }
    void stopAndTimeLimitEndWhatLeftTheGroup()
    {
        QFETCH(bool, byTimeLimit);
        QFETCH(QString, error);
        test::VirtualClock clock;
        ToolContext c = context();
        c.clock = &clock;
        const QString pidFile = m_root + QStringLiteral("/writer.pid");
        // Both rows share the project folder; a file left by the first would end the second row's
        // wait before its writer has started.
        QFile::remove(pidFile);
        // setsid -f puts the writer in a session of its own, while the last sleep keeps the
        // command itself running. The id is written under another name and then moved, so
        // writer.pid never appears half written.
        const QString command = QStringLiteral(
            "setsid -f bash -c 'echo $$ > writer.new; mv writer.new writer.pid; while :; do echo x >> written; "
            "sleep 0.05; done'; sleep 120");
        std::stop_source stop;
        test::BackgroundCall outcome;
        auto task = runStoppable({{QStringLiteral("shell"), command}}, c, stop.get_token(), &outcome);
        QVERIFY(test::spinUntil([&] { return QFile(pidFile).size() > 0; }, 20000));
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const qint64 writer = file.readAll().trimmed().toLongLong();
        QVERIFY(writer > 0);
        // The writer has to be alive here, or its absence at the end would prove nothing.
        QVERIFY(!test::processGone(writer));

        if (byTimeLimit)
            clock.advance(ShellCommandTool::timeLimit);
        else
            stop.request_stop();
        // The clock is moved in the stop row as well, since ending the processes waits on it there
        // too.
        QVERIFY(test::spinUntil([&] {
            clock.advance(std::chrono::seconds(1)); // the stopping ladder's grace periods
            return outcome.done;
        }, 20000));
        QCOMPARE(outcome.error, error);
        QVERIFY2(test::spinUntil([&] { return test::processGone(writer); }, 20000),
                 "a process that left the command's group outlived it");
    }
};

// The class with Q_OBJECT is defined in a source file, so its moc output has to be included after
// it.
TANDRO_TEST_MAIN(TestShellCommand)
#include "tst_shell_command.moc"
