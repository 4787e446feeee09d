// Tests of child processes: output, arguments, time-outs, stops reaching the whole tree, output ceilings.
#include "base/Process.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include "support/TestFolder.h"

#include <csignal>
#include <thread>

using namespace tandro;
using namespace std::chrono_literals;

namespace {

ProcessSpec shell(const QString &script)
{
    ProcessSpec spec;
    spec.program = QStringLiteral("sh");
    spec.arguments = {QStringLiteral("-c"), script};
    return spec;
}

// Gone, or a zombie that only its new parent can still reap.
bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

QCoro::Task<QByteArray> readUntil(Channel<QByteArray> *channel, QByteArray wanted)
{
    QByteArray seen;
    while (!seen.contains(wanted)) {
        auto chunk = co_await channel->next();
        if (!chunk)
            break;
        seen += *chunk;
    }
    co_return seen;
}

QCoro::Task<QByteArray> readToEnd(Channel<QByteArray> channel)
{
    QByteArray all;
    while (auto chunk = co_await channel.next())
        all += *chunk;
    co_return all;
}

} // namespace

class ProcessTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void exitCodesAndOutput_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("success") << QStringLiteral("printf hello") << 0 << QByteArray("hello") << QByteArray();
        QTest::newRow("failure with both streams")
            << QStringLiteral("printf out; printf err >&2; exit 3") << 3 << QByteArray("out") << QByteArray("err");
        QTest::newRow("command not found is an exit, not a start failure")
            << QStringLiteral("tandro-no-such-command 2>/dev/null") << 127 << QByteArray() << QByteArray();
    }
    void exitCodesAndOutput()
    {
        QFETCH(QString, script);
        QFETCH(int, exitCode);
        const ProcessResult result = test::runSync(runProcess(shell(script)));
        QVERIFY(!result.failedToStart);
        QCOMPARE(result.exitStatus, ProcessExitStatus::normal);
        QCOMPARE(result.exitCode, exitCode);
        QTEST(result.standardOutput, "out");
        QTEST(result.standardError, "err");
        QCOMPARE(result.succeeded(), exitCode == 0);
        QVERIFY(QDir::isAbsolutePath(result.program));
    }

    void argumentsReachTheProgramUnchanged()
    {
        ProcessSpec spec;
        spec.program = QStringLiteral("printf");
        spec.arguments = {QStringLiteral("%s|"), QStringLiteral("a b"), QStringLiteral("$HOME"),
                          QStringLiteral("*"), QStringLiteral("; echo x"), QStringLiteral("ü")};
        const ProcessResult result = test::runSync(runProcess(spec));
        QCOMPARE(result.standardOutput, QStringLiteral("a b|$HOME|*|; echo x|ü|").toUtf8());
    }

    void standardInputWorkingDirectoryAndEnvironment()
    {
        tandro::test::TestFolder dir;
        ProcessSpec spec = shell(QStringLiteral("cat; pwd; printf '%s' \"$TANDRO_PROBE\""));
        spec.stdinData = QByteArray("line from stdin\n");
        spec.workingDirectory = dir.path();
        spec.environment.insert(QStringLiteral("TANDRO_PROBE"), QStringLiteral("42"));
        const ProcessResult result = test::runSync(runProcess(spec));
        QCOMPARE(result.standardOutput,
                 "line from stdin\n" + QDir(dir.path()).canonicalPath().toUtf8() + "\n42");

        // Removed variables are gone; one also given keeps the given value.
        qputenv("TANDRO_PROBE_GONE", "inherited");
        qputenv("TANDRO_PROBE_KEPT", "inherited");
        ProcessSpec scrubbed = shell(QStringLiteral("printf '%s|%s|%s' \"${TANDRO_PROBE_GONE-unset}\" \"$TANDRO_PROBE_KEPT\" \"$HOME\""));
        scrubbed.removedEnvironment = {QStringLiteral("TANDRO_PROBE_GONE"), QStringLiteral("TANDRO_PROBE_KEPT")};
        scrubbed.environment.insert(QStringLiteral("TANDRO_PROBE_KEPT"), QStringLiteral("given"));
        const ProcessResult withoutThem = test::runSync(runProcess(scrubbed));
        qunsetenv("TANDRO_PROBE_GONE");
        qunsetenv("TANDRO_PROBE_KEPT");
        QCOMPARE(withoutThem.standardOutput, QStringLiteral("unset|given|").toUtf8() + qgetenv("HOME"));

        // Without data, standard input is closed at once: cat does not wait.
        ProcessSpec cat;
        cat.program = QStringLiteral("cat");
        const ProcessResult empty = test::runSync(runProcess(cat), 5000);
        QVERIFY(empty.succeeded());
        QVERIFY(empty.standardOutput.isEmpty());

        // Large input to a child that never reads it does not hang.
        ProcessSpec deaf = shell(QStringLiteral("exit 0"));
        deaf.stdinData = QByteArray(1024 * 1024, 'x');
        QVERIFY(test::runSync(runProcess(deaf), 5000).succeeded());
    }

    void failureToStartIsAResult_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("workingDirectory");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing program") << QStringLiteral("tandro-no-such-program") << QString()
                                         << QStringLiteral("Program not found: tandro-no-such-program");
        QTest::newRow("relative path") << QStringLiteral("./tool") << QString()
                                       << QStringLiteral("Program not found: ./tool");
        QTest::newRow("absolute path, not there") << QStringLiteral("/nonexistent/tool") << QString()
                                                  << QStringLiteral("Program not found: /nonexistent/tool");
        QTest::newRow("missing working folder") << QStringLiteral("true") << QStringLiteral("/nonexistent/folder")
                                                << QStringLiteral("Failed to start ");
    }
    void failureToStartIsAResult()
    {
        QFETCH(QString, program);
        QFETCH(QString, workingDirectory);
        QFETCH(QString, message);
        ProcessSpec spec;
        spec.program = program;
        spec.workingDirectory = workingDirectory;
        const ProcessResult result = test::runSync(runProcess(spec), 5000);
        QVERIFY(result.failedToStart);
        QVERIFY(!result.succeeded());
        QVERIFY2(result.errorMessage.startsWith(message), qPrintable(result.errorMessage));
    }

    void programsAreNeverTakenFromTheCurrentFolder()
    {
        tandro::test::TestFolder dir;
        const QString tool = dir.filePath(QStringLiteral("tandro-local-tool"));
        QFile file(tool);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho local\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());

        ProcessSpec spec;
        spec.program = QStringLiteral("tandro-local-tool");
        // Relative and empty PATH entries both mean the current folder.
        spec.environment.insert(QStringLiteral("PATH"), QStringLiteral(".::bin:/usr/bin:/bin"));
        const ProcessResult byName = test::runSync(runProcess(spec), 5000);
        QDir::setCurrent(previous);
        QVERIFY(byName.failedToStart);
        QVERIFY(findProgram(spec.program, spec.environment).isEmpty());
        QCOMPARE(findProgram(QStringLiteral("sh"), spec.environment), QStandardPaths::findExecutable(QStringLiteral("sh"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")}));

        // The same file by its absolute path is started as given.
        spec.program = tool;
        const ProcessResult byPath = test::runSync(runProcess(spec), 5000);
        QVERIFY(byPath.succeeded());
        QCOMPARE(byPath.standardOutput, QByteArray("local\n"));
    }

    void timeoutOnTheVirtualClockStopsTheWholeGroup()
    {
        test::VirtualClock clock;
        tandro::test::TestFolder dir;
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        // The background sleep shares the group and goes with the shell.
        ProcessSpec spec = shell(QStringLiteral("sleep 30 & echo $! > '%1'; wait").arg(pidFile));
        spec.timeout = 5s;
        spec.clock = &clock;
        auto task = runProcess(spec);
        qint64 background = 0;
        QVERIFY(test::spinUntil([&] {
            QFile file(pidFile);
            background = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
            return background > 0;
        }));
        clock.advance(4s);
        clock.advance(1s); // the limit: SIGTERM at once, since stdin was closed from the start
        const ProcessResult result = test::runSync(std::move(task), 5000);
        QVERIFY(result.timedOut);
        QVERIFY(!result.cancelled);
        QCOMPARE(result.exitStatus, ProcessExitStatus::crashed);
        QVERIFY(!result.succeeded());
        QVERIFY(test::spinUntil([&] { return processGone(background); }, 5000));
    }

    void shortRealTimeout()
    {
        ProcessSpec spec = shell(QStringLiteral("printf partial; sleep 30"));
        spec.timeout = 1s;
        const ProcessResult result = test::runSync(runProcess(spec), 10000);
        QVERIFY(result.timedOut);
        QCOMPARE(result.standardOutput, QByteArray("partial"));
    }

    void cancellationThroughTheStopToken()
    {
        tandro::test::TestFolder dir;
        const QString started = dir.filePath(QStringLiteral("started"));
        std::stop_source stop;
        auto task = runProcess(shell(QStringLiteral("touch '%1'; sleep 30").arg(started)), stop.get_token());
        QVERIFY(test::spinUntil([&] { return QFile::exists(started); }, 20000));
        // From another thread, as a worker might.
        std::thread canceller([&stop] { stop.request_stop(); });
        canceller.join();
        const ProcessResult result = test::runSync(std::move(task), 10000);
        QVERIFY(result.cancelled);
        QVERIFY(!result.timedOut);
        QVERIFY_THROWS_EXCEPTION(CancelledError, result.throwIfCancelled());
        // The cancelled child's bookkeeping is deleted a moment after its
        // end reaches the event loop (later on a busy machine).
        QVERIFY(test::spinUntil([] { return heldChildProcessCount() == 0; }, 20000));

        // A token that is already stopped starts nothing: a run that had
        // started a child would have ended only after that child.
        const QString marker = dir.filePath(QStringLiteral("ran"));
        const ProcessResult never = test::runSync(runProcess(shell(QStringLiteral("touch '%1'").arg(marker)), stop.get_token()));
        QVERIFY(never.cancelled);
        QCOMPARE(heldChildProcessCount(), 0);
        QVERIFY(!QFile::exists(marker));
    }

    void childIgnoringTermIsKilled()
    {
        test::VirtualClock clock;
        ChildProcess child;
        // The shell says when it has read its line and when a SIGTERM came;
        // it goes on after both. Its sleeps die of the SIGTERM, the shell
        // starts another.
        ProcessSpec spec = shell(QStringLiteral(
            "trap 'echo term' TERM; echo ready; read line; echo waiting; while :; do sleep 30 & wait $!; done"));
        spec.clock = &clock;
        spec.stopGrace = 2s;
        child.start(spec);
        Channel<QByteArray> out = child.takeStandardOutput();
        QCOMPARE(test::runSync(readUntil(&out, "ready")), QByteArray("ready\n"));
        QVERIFY(child.write("go\n"));
        QCOMPARE(test::runSync(readUntil(&out, "waiting")), QByteArray("waiting\n"));

        child.requestStop(); // closes stdin: the shell reads no more and does not care
        QVERIFY(child.isRunning());
        clock.advance(2s); // SIGTERM, trapped
        QCOMPARE(test::runSync(readUntil(&out, "term")), QByteArray("term\n"));
        QVERIFY(child.isRunning());
        clock.advance(2s); // SIGKILL
        const ProcessResult result = test::runSync(child.waitForFinished(), 5000);
        QCOMPARE(result.exitStatus, ProcessExitStatus::crashed);
        QCOMPARE(result.exitCode, SIGKILL);
        QVERIFY(!child.isRunning());
        QVERIFY(child.hasFinished());
    }

    void aStopReachesChildrenThatIgnoreTerm_data()
    {
        QTest::addColumn<QString>("script");
        // P names the process that would write M.
        QTest::newRow("shell ignores TERM too") << QStringLiteral("trap '' TERM; echo $BASHPID > P.new; mv P.new P; "
                                                                  "sleep 3; touch M");
        QTest::newRow("shell leaves at TERM") << QStringLiteral("(trap '' TERM; echo $BASHPID > P.new; mv P.new P; "
                                                                "sleep 3; touch M) & wait");
    }
    void aStopReachesChildrenThatIgnoreTerm()
    {
        // The shell that was started may leave at once; what it started must
        // still be killed, however soon the result came back.
        QFETCH(QString, script);
        tandro::test::TestFolder dir;
        ProcessSpec spec = shell(script);
        spec.program = QStringLiteral("bash");
        spec.workingDirectory = dir.path();
        spec.stopGrace = 300ms;
        std::stop_source stop;
        auto task = runProcess(spec, stop.get_token());
        const QString pidFile = dir.filePath(QStringLiteral("P"));
        QVERIFY(test::spinUntil([&] { return QFile::exists(pidFile); }, 20000));
        QFile named(pidFile);
        QVERIFY(named.open(QIODevice::ReadOnly));
        const qint64 writer = named.readAll().trimmed().toLongLong();
        QVERIFY(writer > 0);
        stop.request_stop();
        const ProcessResult result = test::runSync(std::move(task), 5000);
        QVERIFY(result.cancelled);
        // The process that would write M is killed before it could: the rest
        // of the ladder reaches the group after its leader has left.
        QVERIFY2(test::spinUntil([writer] { return processGone(writer); }, 20000),
                 "a child that ignored SIGTERM outlived the stop");
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("M"))));
    }

    // What left the group (a new session, a double fork into one, and one
    // that also ignores SIGTERM) goes with a stop too; a child of the
    // application that the run did not start stays.
    void aStopEndsDescendantsThatLeftTheGroup_data()
    {
        QTest::addColumn<QString>("start");
        // Says its id in P, then keeps writing.
        const QString writer = QStringLiteral("echo $$ > P.new; mv P.new P; while :; do echo x >> W; sleep 0.05; done");
        QTest::newRow("new session") << QStringLiteral("setsid -f bash -c '%1'").arg(writer);
        QTest::newRow("double fork into a new session")
            << QStringLiteral("( setsid bash -c '%1' & )").arg(writer);
        QTest::newRow("new session, SIGTERM ignored")
            << QStringLiteral("setsid -f bash -c 'trap \"\" TERM; %1'").arg(writer);
    }
    void aStopEndsDescendantsThatLeftTheGroup()
    {
        QFETCH(QString, start);
        tandro::test::TestFolder dir;
        ChildProcess other;
        ProcessSpec otherSpec = shell(QStringLiteral("exec sleep 60"));
        otherSpec.stopGrace = 300ms;
        other.start(otherSpec);
        ProcessSpec spec = shell(start + QStringLiteral("; sleep 60"));
        spec.program = QStringLiteral("bash");
        spec.workingDirectory = dir.path();
        spec.stopGrace = 300ms;
        spec.endDescendants = true;
        std::stop_source stop;
        auto task = runProcess(spec, stop.get_token());
        const QString pidFile = dir.filePath(QStringLiteral("P"));
        QVERIFY(test::spinUntil([&] { return QFile::exists(pidFile); }, 20000));
        QFile named(pidFile);
        QVERIFY(named.open(QIODevice::ReadOnly));
        const qint64 writer = named.readAll().trimmed().toLongLong();
        QVERIFY(writer > 0);
        QVERIFY(!processGone(writer));

        stop.request_stop();
        const ProcessResult result = test::runSync(std::move(task), 10000);
        QVERIFY(result.cancelled);
        QVERIFY2(test::spinUntil([writer] { return processGone(writer); }, 20000),
                 "a process that left the group outlived the stop");
        QVERIFY(other.isRunning());
        QCOMPARE(test::runSync(other.stop(), 10000).exitCode, SIGTERM);
    }

    void outputCeiling()
    {
        // Far more than a pipe holds: the child must not stall while we drop bytes.
        ProcessSpec spec = shell(QStringLiteral("head -c 300000 /dev/zero; printf 12345 >&2"));
        spec.outputLimit = 1000;
        const ProcessResult result = test::runSync(runProcess(spec), 10000);
        QVERIFY(result.succeeded());
        QCOMPARE(result.standardOutput, QByteArray(1000, '\0'));
        QVERIFY(result.stdoutTruncated);
        QCOMPARE(result.standardError, QByteArray("12345"));
        QVERIFY(!result.stderrTruncated);

        spec = shell(QStringLiteral("printf a; printf b >&2; printf c; printf d >&2"));
        spec.mergeStandardError = true;
        QCOMPARE(test::runSync(runProcess(spec)).standardOutput, QByteArray("abcd"));
    }

    void streamingThroughTheChannel()
    {
        test::VirtualClock clock; // never advanced: nothing here may need the ladder's later steps
        ChildProcess child;
        QByteArray errors;
        connect(&child, &ChildProcess::standardErrorReceived, this,
                [&errors](const QByteArray &data) { errors += data; });
        int finishedSignals = 0;
        connect(&child, &ChildProcess::finished, this, [&finishedSignals] { ++finishedSignals; });
        ProcessSpec spec = shell(QStringLiteral("echo one; echo warn >&2; read x; echo \"two $x\"; cat"));
        spec.clock = &clock;
        child.start(spec);
        QVERIFY(child.write("2")); // queued while the child is still starting
        Channel<QByteArray> out = child.takeStandardOutput();
        QVERIFY(!child.takeStandardOutput().isValid());

        // The first line arrives while the child waits for the rest of its input.
        QCOMPARE(test::runSync(readUntil(&out, "one\n")), QByteArray("one\n"));
        QVERIFY(child.isRunning());
        QVERIFY(child.processId() > 0);
        QVERIFY(child.write("\n"));
        QCOMPARE(test::runSync(readUntil(&out, "two 2\n")), QByteArray("two 2\n"));
        QVERIFY(child.write("echoed"));
        QCOMPARE(test::runSync(readUntil(&out, "echoed")), QByteArray("echoed"));

        // Closing stdin is enough for a well-behaved child: no signal needed.
        const ProcessResult result = test::runSync(child.stop(), 5000);
        QVERIFY(result.succeeded());
        QCOMPARE(test::runSync(readToEnd(std::move(out))), QByteArray());
        QCOMPARE(errors, QByteArray("warn\n"));
        QCOMPARE(child.standardErrorTail(), QByteArray("warn\n"));
        QCOMPARE(finishedSignals, 1);
        QVERIFY(!child.write("late"));
    }

    void childFailingToStartEndsItsStream()
    {
        ChildProcess child;
        ProcessSpec spec;
        spec.program = QStringLiteral("tandro-no-such-server");
        child.start(spec);
        QCOMPARE(test::runSync(readToEnd(child.takeStandardOutput()), 2000), QByteArray());
        const ProcessResult result = test::runSync(child.waitForFinished(), 2000);
        QVERIFY(result.failedToStart);
        QVERIFY(!child.write("x"));
    }

    void droppingARunningChildStopsIt()
    {
        qint64 pid = 0;
        {
            ChildProcess child;
            ProcessSpec spec = shell(QStringLiteral("exec sleep 30"));
            spec.stopGrace = 50ms;
            child.start(spec);
            QVERIFY(test::spinUntil([&] { return child.processId() > 0; }));
            pid = child.processId();
        }
        QVERIFY(test::spinUntil([&] { return processGone(pid); }, 5000));
        // The reaped child's end reaches the event loop, and its bookkeeping
        // is deleted, a moment after the process is gone.
        QVERIFY(test::spinUntil([] { return heldChildProcessCount() == 0; }, 20000));
    }
};

TANDRO_TEST_MAIN(ProcessTest)
#include "tst_process.moc"
