// Tests of the probe for the editor's tool bridge: the finder's answers, missing tools, a finder that hangs.
#include "services/MCPBridgeProbe.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QFile>
#include "support/TestFolder.h"

using namespace tandro;

namespace {

// An executable script standing in for the editor's tool finder.
QString finderScript(const tandro::test::TestFolder &dir, const QString &name, const QByteArray &body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

void addFinderRows()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("available");
    QTest::newRow("bridge found") << QByteArray(R"([ "$1" = --find ] && [ "$2" = mcpbridge ] && exit 0; exit 3)")
                                  << true;
    QTest::newRow("bridge missing") << QByteArray("echo 'not found' >&2; exit 1") << false;
}

} // namespace

class BridgeProbeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answers_data() { addFinderRows(); }
    void answers()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, available);
        tandro::test::TestFolder dir;
        QCOMPARE(test::runSync(probeMCPBridge(finderScript(dir, QStringLiteral("xcrun"), script), Clock::system())),
                 available);
    }

    void missingToolsAnswerNo()
    {
        QVERIFY(!test::runSync(probeMCPBridge(QStringLiteral("/nonexistent/xcrun"), Clock::system())));
        QVERIFY(!test::runSync(probeMCPBridge())); // no editor tools on this system
    }

    void hangingChildIsEndedAfterThreeSeconds()
    {
        tandro::test::TestFolder dir;
        test::VirtualClock clock;
        bool answered = false;
        bool answer = true;
        auto probe = [](QString program, Clock *c, bool *done, bool *result) -> QCoro::Task<void> {
            *result = co_await probeMCPBridge(std::move(program), *c);
            *done = true;
        };
        QCoro::Task<void> running = probe(finderScript(dir, QStringLiteral("xcrun"), "exec sleep 30"), &clock,
                                          &answered, &answer);
        QVERIFY(test::spinUntil([&] { return clock.pendingCount() > 0; }));
        // The advance runs what fell due and the events it set off; the
        // caller's loop runs while the child does.
        clock.advance(std::chrono::milliseconds(2999));
        QVERIFY(!answered);
        clock.advance(std::chrono::milliseconds(1));
        QVERIFY(test::spinUntil([&] {
            clock.advance(std::chrono::milliseconds(100));
            return answered;
        }));
        QVERIFY(!answer);
    }
};

TANDRO_TEST_MAIN(BridgeProbeTest)
#include "tst_bridge_probe.moc"
