// The agent loop stopped or cut: a new request in place of the running one,
// a Stop while a tool runs or while the merges run, an answer cut short,
// an answer that fails at once.
#include "chat/AgentLoopFixture.h"

#include <csignal>

namespace chat_agent_loop_test {

class ChatAgentStopsTest : public QObject, public AgentLoopFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUpRouting(); }
    void cleanup() { tearDownRouting(); }

    // A new request stops the running one: the stalled answer's connection
    // is closed and nothing of it reaches the chat.
    void aNewRequestStopsTheRunningOne()
    {
        serve({FakeHttpServer::sse(stalledAt(loopAnswer("slow answer"), "content_block_delta"), 5000ms),
               FakeHttpServer::sse({loopAnswer("fast")})});
        LoopChat chat(requestServices(), m_project.path());
        const QUuid first = chat.send(QStringLiteral("first"));
        QVERIFY(m_server->waitForRequests(1));
        const QUuid second = chat.send(QStringLiteral("second"));
        QVERIFY(chat.waitUntilDone());
        QVERIFY(spinUntil([this] { return m_server->interruptedAnswers() == 1; }, 5000));
        ChatFixture::settle();

        QVERIFY(chat.find(first)->showsNothing());
        QCOMPARE(chat.find(second)->plainTextContent(), QStringLiteral("fast"));
        QVERIFY(chat.failures.isEmpty());
        QCOMPARE(chat.ended, 1);
        QVERIFY(!hasEmptyAssistantTurn(completionBodies().at(1).value("messages").toArray()));
    }

    // A stop, or a new request, while a tool runs ends the tool: a shell
    // command's process is killed before it finishes, a tool server's call is
    // stopped, and the row shown last stays as it was.
    void aStopEndsTheRunningTool_data()
    {
        QTest::addColumn<bool>("toolServer");
        QTest::addColumn<bool>("byNewRequest");
        QTest::newRow("shell command, stop") << false << false;
        QTest::newRow("shell command, new request") << false << true;
        QTest::newRow("tool server, stop") << true << false;
    }
    void aStopEndsTheRunningTool()
    {
        QFETCH(bool, toolServer);
        QFETCH(bool, byNewRequest);
        auto servers = std::make_shared<SilentToolServers>();
        const QString started = m_project.filePath(QStringLiteral("started.txt"));
        const QString marker = m_project.filePath(QStringLiteral("finished.txt"));
        QFile::remove(started);
        ScriptedCall call{QStringLiteral("c1"), QStringLiteral("mcp_slow_wait"), QStringLiteral("{}")};
        if (!toolServer)
            call = {QStringLiteral("c1"), QStringLiteral("execute_command"),
                    shellArguments(QStringLiteral("echo $$ > '%1'; sleep 2; touch '%2'").arg(started, marker))};
        serve({FakeHttpServer::sse({loopAnswer("Running it.", {call})}), FakeHttpServer::sse({loopAnswer("fast")})});
        ChatServices services = requestServices();
        if (toolServer)
            services.mcpClientService = servers;
        LoopChat chat(services, m_project.path());
        const QUuid id = chat.send(QStringLiteral("Run"));
        QVERIFY(spinUntil([&] { return toolServer ? servers->calls == 1 : QFileInfo(started).size() > 0; }, 10000));
        QCOMPARE(toolRuns(chat.parts(id)).value("c1").status, CommandExecution::Status::running);

        const QList<MessageContent> shownAtStop = chat.parts(id);
        if (byNewRequest)
            chat.send(QStringLiteral("never mind"));
        else
            chat.loop.cancel();
        QVERIFY(chat.waitUntilDone());
        QCOMPARE(chat.parts(id), shownAtStop);
        QCOMPARE(requestCount(), byNewRequest ? 2 : 1);
        QCOMPARE(chat.ended, byNewRequest ? 1 : 0);
        if (toolServer) {
            QVERIFY(spinUntil([&servers] { return servers->stopped == 1; }, 5000));
            return;
        }
        QFile idFile(started);
        QVERIFY(idFile.open(QIODevice::ReadOnly));
        bool isNumber = false;
        const qint64 shell = idFile.readAll().trimmed().toLongLong(&isNumber);
        QVERIFY(isNumber && shell > 0);
        // Once the shell is gone, nothing is left to touch the marker.
        QVERIFY(spinUntil([shell] { return ::kill(pid_t(shell), 0) != 0; }, 10000));
        QVERIFY2(!QFileInfo::exists(marker), "the stopped command ran to its end");
    }

    void aStopDuringTheMergesWritesNothingAndLeavesTheAnswerAsItWas_data()
    {
        QTest::addColumn<bool>("byNewRequest");
        QTest::newRow("stop") << false;
        QTest::newRow("new request") << true;
    }
    void aStopDuringTheMergesWritesNothingAndLeavesTheAnswerAsItWas()
    {
        QFETCH(bool, byNewRequest);
        const QString created = m_project.filePath(QStringLiteral("Created.swift"));
        const QString block = QStringLiteral("```@tandro:create(%1)\nstruct Created {}\n```@tandro:end\n").arg(created);
        serve({FakeHttpServer::sse({loopAnswer(block)}), FakeHttpServer::sse({loopAnswer("fresh")})});
        auto merger = std::make_shared<SlowMerger>(m_chat.clock);
        ChatServices services = requestServices();
        services.codeBlockMerger = merger;
        LoopChat chat(services, m_project.path(), LoopChat::Blocks::merged);
        chat.changes->setAutoApply(true);
        const QUuid id = chat.send(QStringLiteral("make it"));
        QVERIFY(spinUntil([&merger] { return merger->mergesStarted == 1; }, 15000));
        const ChatMessage answerAtStop = *chat.find(id);

        if (byNewRequest) {
            chat.send(QStringLiteral("never mind"));
            QVERIFY(chat.waitUntilDone());
        } else {
            chat.loop.cancel();
        }
        m_chat.clock.advance(2s); // the merge answers late
        QVERIFY(spinUntil([&merger] { return merger->mergesAnswered == 1; }, 5000));
        ChatFixture::settle(); // what the late answer would set off

        QVERIFY2(!QFileInfo::exists(created), "the stopped request wrote its file");
        const ChatMessage answerAfter = *chat.find(id);
        QVERIFY(answerAfter.content == answerAtStop.content);
        QVERIFY(answerAfter.timestamp == answerAtStop.timestamp);
        QVERIFY(chat.changes->appliedIds().isEmpty());
        QCOMPARE(chat.transcript.size(), byNewRequest ? 4 : 2);
        QCOMPARE(chat.ended, byNewRequest ? 1 : 0);
    }

    // The backend closes the connection halfway through the answer: the chat
    // is told once, keeps the text shown so far, and there is nothing to
    // retry.
    void aCutAnswerIsReportedOnceAndKeepsItsText()
    {
        const QByteArray whole = loopAnswer("The first half of the answer");
        serve({FakeHttpServer::sse({whole.left(whole.indexOf("content_block_stop"))}).droppingConnection()});
        LoopChat chat(requestServices(), m_project.path());
        const QUuid id = chat.send(QStringLiteral("Explain"));
        QVERIFY(chat.waitUntilDone());

        QCOMPARE(chat.failures.size(), 1);
        QVERIFY(!chat.failures.first().isEmpty());
        QVERIFY(chat.find(id)->plainTextContent().contains(QStringLiteral("The first half of the answer")));
        QVERIFY(!chat.loop.hasFailedRequest());
        QCOMPARE(requestCount(), 1);
    }

    // An answer that fails before anything of it arrived is reported with the
    // server's reason, and its request is kept for a retry.
    void anAnswerThatFailsAtOnceIsKeptForARetry_data()
    {
        QTest::addColumn<FakeResponse>("failure");
        QTest::addColumn<QString>("reason");
        QTest::newRow("429 with Retry-After") << FakeHttpServer::empty(429).withHeader("Retry-After", "30")
                                              << QStringLiteral("HTTP 429. Try again in 30 seconds.");
        QTest::newRow("500") << FakeHttpServer::empty(500) << QStringLiteral("HTTP 500");
        const QByteArray start = loopAnswer({}).left(loopAnswer({}).indexOf("data: ", 1));
        QTest::newRow("error event before any text")
            << FakeHttpServer::sse({start + loopSseEvent({{"type", "error"},
                                                          {"error", QJsonObject{{"type", "overloaded_error"},
                                                                                {"message", "Model overloaded"}}}})})
            << QStringLiteral("Model overloaded");
    }
    void anAnswerThatFailsAtOnceIsKeptForARetry()
    {
        QFETCH(FakeResponse, failure);
        QFETCH(QString, reason);
        serve({failure, FakeHttpServer::sse({loopAnswer("Fine now")})});
        LoopChat chat(requestServices(), m_project.path());
        chat.send(QStringLiteral("Hello"));
        QVERIFY(chat.waitUntilDone());
        QCOMPARE(chat.failures, QStringList{reason});
        QCOMPARE(chat.transcript.size(), 1);
        const std::optional<ChatAgentLoop::FailedRequest> failed = chat.loop.takeFailedRequest();
        QVERIFY(failed);
        QCOMPARE(failed->messages.size(), 1);
        QVERIFY(!failed->isCommand);

        chat.send(QStringLiteral("Again"));
        QVERIFY(chat.waitUntilDone());
        const QJsonArray next = completionBodies().at(1).value("messages").toArray();
        QCOMPARE(next.size(), 2);
        QVERIFY(!hasEmptyAssistantTurn(next));
        QCOMPARE(chat.transcript.last().plainTextContent(), QStringLiteral("Fine now"));
        QVERIFY(!chat.loop.hasFailedRequest());
    }
};

} // namespace chat_agent_loop_test

TANDRO_TEST_MAIN(chat_agent_loop_test::ChatAgentStopsTest)
#include "tst_chat_agent_stops.moc"
