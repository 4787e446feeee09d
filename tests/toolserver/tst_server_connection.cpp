// The observable record of one server: posted changes, the state's log lines,
// the rolling log of 100 entries and how standard-error text becomes entries.

#include "support/TestMain.h"
#include "toolserver/MCPServerConnection.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

using namespace tandro;

namespace {

void drainPosted()
{
    for (int i = 0; i < 6; ++i)
        QCoreApplication::sendPostedEvents();
}

QStringList logTexts(const MCPServerConnection &server)
{
    QStringList texts;
    for (const MCPLogEntry &e : server.logs())
        texts.append(e.message);
    return texts;
}

MCPClientConfiguration recordConfiguration()
{
    return {QStringLiteral("S"), QStringLiteral("true"), {}, {}, std::nullopt};
}

} // namespace

class ServerConnectionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keepsTheNewestHundredEntries()
    {
        MCPServerConnection server(QUuid::createUuid(), recordConfiguration());
        QVERIFY(server.logs().isEmpty()); // posted, not yet in effect
        drainPosted();
        QCOMPARE(logTexts(server), QStringList{"Server initialized"});
        for (int i = 1; i <= 100; ++i)
            server.addLog(MCPLogEntry::LogType::info, QString::number(i));
        drainPosted();
        QCOMPARE(server.logs().size(), qsizetype(100));
        QCOMPARE(server.logs().first().message, QStringLiteral("1"));
        QCOMPARE(server.logs().last().message, QStringLiteral("100"));
        QVERIFY(server.logs().first().id != server.logs().last().id);

        server.clearLogs();
        drainPosted();
        QCOMPARE(logTexts(server), QStringList{"Logs cleared"});
        QCOMPARE(server.logs().first().type, MCPLogEntry::LogType::info);
    }

    void logsEveryStateAndKeepsTheLastError()
    {
        MCPServerConnection server(QUuid::createUuid(), recordConfiguration());
        QSignalSpy stateChanges(&server, &MCPServerConnection::stateChanged);
        QSignalSpy errorChanges(&server, &MCPServerConnection::lastErrorChanged);
        server.applyState(MCPConnectionState::connecting());
        server.applyState(MCPConnectionState::connecting());
        server.applyState(MCPConnectionState::error("boom"));
        server.applyState(MCPConnectionState::ready());
        server.setServerInfo({"X", "1.2"}, {});
        server.setTools({MCPTool{"t", {}, {"object", {}, {}}}});
        drainPosted();
        QCOMPARE(stateChanges.size(), 3);
        QCOMPARE(errorChanges.size(), 1);
        QCOMPARE(server.lastError(), std::optional<QString>("boom"));
        QCOMPARE(server.state(), MCPConnectionState::ready());
        QCOMPARE(logTexts(server), (QStringList{"Server initialized", "Connecting...", "Connecting...", "boom",
                                                "Connected and ready", "Server: X v1.2", "Loaded 1 tools"}));
        QCOMPARE(server.logs()[3].type, MCPLogEntry::LogType::error);
        QCOMPARE(server.logs()[4].type, MCPLogEntry::LogType::success);
    }

    void logsProcessEventsWithoutChangingTheState()
    {
        MCPServerConnection server(QUuid::createUuid(), recordConfiguration());
        Q_EMIT server.connection().didStart();
        Q_EMIT server.connection().didTerminate(0);
        Q_EMIT server.connection().didTerminate(1);
        Q_EMIT server.connection().didTerminate(-9);
        drainPosted();
        QCOMPARE(logTexts(server), (QStringList{"Server initialized", "Process started", "Process terminated normally",
                                                "Process terminated with exit code: 1",
                                                "Process terminated with exit code: -9"}));
        QCOMPARE(server.logs()[2].type, MCPLogEntry::LogType::info);
        QCOMPARE(server.logs()[3].type, MCPLogEntry::LogType::error);
        QCOMPARE(server.state(), MCPConnectionState::disconnected());
    }

    void splitsStandardErrorIntoLines_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("lines and a blank one") << QStringList{"a\nb\n\nc"} << QStringList{"a", "b", "c"};
        QTest::newRow("only breaks") << QStringList{"\n\r\n\n"} << QStringList{};
        QTest::newRow("crlf") << QStringList{"one\r\ntwo\r\n"} << QStringList{"one", "two"};
        QTest::newRow("unicode breaks") << QStringList{QString("x") + QChar(0x2028) + "y" + QChar(0x85) + "z"}
                                        << QStringList{"x", "y", "z"};
        QTest::newRow("chunks stay apart") << QStringList{"par", "tial\n"} << QStringList{"par", "tial"};
    }
    void splitsStandardErrorIntoLines()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, entries);
        MCPServerConnection server(QUuid::createUuid(), recordConfiguration());
        drainPosted();
        for (const QString &chunk : chunks)
            Q_EMIT server.connection().didReceiveStderr(chunk);
        drainPosted();
        QCOMPARE(logTexts(server).mid(1), entries);
        for (qsizetype i = 1; i < server.logs().size(); ++i)
            QCOMPARE(server.logs()[i].type, MCPLogEntry::LogType::stderr);
    }

    // A flood costs one log update per turn, keeps the newest lines and
    // keeps the order of the entries around it.
    void batchesAFloodInOrder()
    {
        MCPServerConnection server(QUuid::createUuid(), recordConfiguration());
        QSignalSpy logChanges(&server, &MCPServerConnection::logsChanged);
        drainPosted();
        logChanges.clear();
        Q_EMIT server.connection().didReceiveStderr("before\n");
        server.addLog(MCPLogEntry::LogType::info, "between");
        for (int i = 0; i < 5000; ++i)
            Q_EMIT server.connection().didReceiveStderr(QStringLiteral("line %1\n").arg(i));
        Q_EMIT server.connection().didTerminate(0);
        drainPosted();
        QCOMPARE(logChanges.size(), 4);
        QCOMPARE(server.logs().size(), qsizetype(100));
        QCOMPARE(server.logs()[0].message, QStringLiteral("line 4901"));
        QCOMPARE(server.logs()[98].message, QStringLiteral("line 4999"));
        QCOMPARE(server.logs()[99].message, QStringLiteral("Process terminated normally"));

        // Text that arrives after a batch took effect is not lost.
        Q_EMIT server.connection().didReceiveStderr("first\n");
        drainPosted();
        Q_EMIT server.connection().didReceiveStderr("second\n");
        drainPosted();
        QCOMPARE(server.logs().last().message, QStringLiteral("second"));
    }
};

TANDRO_TEST_MAIN(ServerConnectionTest)
#include "tst_server_connection.moc"
