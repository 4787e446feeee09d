// Tests of the language-server client: failed requests, ending waits, answering the server, a late old exit.
#include "CopilotTestServers.h"

#include "copilot/CopilotErrors.h"
#include "copilot/CopilotLSPClient.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QJsonArray>
#include <QTest>

using namespace tandro;

namespace {

// Has the fake server send one request of its own and returns our answer to it.
QJsonObject copilotAnswerTo(CopilotLSPClient &client, const QString &method, const QJsonObject &params)
{
    const QJsonValue answer = test::runSync(
        client.sendRequest(QStringLiteral("test/invoke"), QJsonObject{{"method", method}, {"params", params}}));
    QJsonObject object = answer.toObject();
    object.remove(QStringLiteral("jsonrpc"));
    object.remove(QStringLiteral("id"));
    return object;
}

QJsonObject copilotToolAnswer(const QString &status, const QJsonArray &content)
{
    return {{"result", QJsonArray{QJsonObject{{"status", status}, {"content", content}}, QJsonValue()}}};
}

template <class T>
QCoro::Task<std::optional<T>> copilotNextOf(Channel<T> *channel)
{
    co_return co_await channel->next();
}

QString copilotFailureOf(QCoro::Task<QJsonValue> task)
{
    try {
        test::runSync(std::move(task));
    } catch (const std::exception &e) {
        return errorMessage(e);
    }
    return {};
}

} // namespace

class TestCopilotClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestsFailWithTheServersErrorsOrWhenNotConnected()
    {
        test::VirtualClock clock;
        const auto options = test::fakeCopilotOptions({}, &clock);
        TANDRO_REQUIRE_COPILOT_PEER(options);
        CopilotLSPClient client(*options);
        QCOMPARE(copilotFailureOf(client.sendRequest("checkStatus")), QStringLiteral("Copilot Language Server is not connected"));
        test::runSync(client.start());
        const qint64 pid = client.serverProcessId();
        test::runSync(client.start()); // already running: the same process
        QCOMPARE(client.serverProcessId(), pid);

        QCOMPARE(copilotFailureOf(client.sendRequest("no/such")),
                 QStringLiteral("JSON-RPC error (-32601): Unhandled method no/such"));
        // A request the server never answers times out on the client's clock.
        auto silent = client.sendRequest("test/silent");
        clock.advance(std::chrono::minutes(2));
        QCOMPARE(copilotFailureOf(std::move(silent)), QStringLiteral("Request timed out"));

        test::runSync(client.stop());
        QVERIFY(!client.isConnected());
        QCOMPARE(copilotFailureOf(client.sendRequest("checkStatus")), QStringLiteral("Copilot Language Server is not connected"));
    }

    // Deleting the client while a request waits ends the request with the
    // server's stop; the request's frame touches nothing of the deleted client
    // (the address sanitizer would see it).
    void deletingTheClientEndsItsWaitingRequests()
    {
        test::VirtualClock clock;
        const auto options = test::fakeCopilotOptions({}, &clock);
        TANDRO_REQUIRE_COPILOT_PEER(options);
        auto client = std::make_unique<CopilotLSPClient>(*options);
        test::runSync(client->start());
        std::optional<QString> failure;
        auto wait = [](QCoro::Task<QJsonValue> request, std::optional<QString> *out) -> QCoro::Task<void> {
            try {
                co_await std::move(request);
                *out = QString();
            } catch (const std::exception &e) {
                *out = errorMessage(e);
            }
        };
        auto waiting = wait(client->sendRequest(QStringLiteral("test/silent")), &failure);
        QCoreApplication::processEvents();
        QVERIFY(!failure);
        client.reset();
        QVERIFY(test::spinUntil([&] { return failure.has_value(); }, 5000));
        QCOMPARE(*failure, QStringLiteral("Copilot Language Server was stopped"));
        // The time limit of the ended request is gone with it.
        clock.advance(std::chrono::minutes(2));
    }

    void answersEveryRequestOfTheServer()
    {
        const auto options = test::fakeCopilotOptions({});
        TANDRO_REQUIRE_COPILOT_PEER(options);
        CopilotLSPClient client(*options);
        test::runSync(client.start());

        // Unknown requests get {}; bad tool and context params the standard error.
        QCOMPARE(copilotAnswerTo(client, "workspace/configuration", {{"items", QJsonArray()}}),
                 (QJsonObject{{"result", QJsonObject()}}));
        const QJsonObject invalid{{"error", QJsonObject{{"code", -32602}, {"message", "Invalid params"}}}};
        QCOMPARE(copilotAnswerTo(client, "conversation/invokeClientTool", {}), invalid);
        QCOMPARE(copilotAnswerTo(client, "conversation/invokeClientTool", {{"input", QJsonObject()}}), invalid);
        QCOMPARE(copilotAnswerTo(client, "conversation/context", {{"skillId", "s"}, {"conversationId", "c"}}), invalid);
        QCOMPARE(copilotAnswerTo(client, "conversation/context", {{"skillId", "s"}, {"conversationId", "c"}, {"turnId", "t"}}),
                 (QJsonObject{{"result", QJsonArray()}}));

        // With nothing to run it, a tool invocation is answered with an error, not left waiting.
        const QJsonObject readFile{{"name", "read_file"}, {"input", QJsonObject{{"path", "a"}}}};
        QCOMPARE(copilotAnswerTo(client, "conversation/invokeClientTool", readFile),
                 copilotToolAnswer("error", {QJsonObject{{"value", "Tool invocation not configured"}}}));

        // The streamed road: the answer comes from sendToolResult (error first, then result, then empty).
        Channel<CopilotLSPClient::ToolInvocationRequest> stream = client.takeToolInvocationStream();
        auto asked = client.sendRequest(QStringLiteral("test/invoke"),
                                        QJsonObject{{"method", "copilot/invokeClientTool"},
                                                    {"params", QJsonObject{{"name", "read_file"}, {"toolCallId", "c-1"}}}});
        std::optional<CopilotLSPClient::ToolInvocationRequest> request = test::runSync(copilotNextOf(&stream));
        QVERIFY(request);
        QCOMPARE(request->toolName, QStringLiteral("read_file"));
        QCOMPARE(request->toolCallId, std::optional<QString>(QStringLiteral("c-1")));
        test::runSync(client.sendToolResult(*request, QStringLiteral("ignored"), QStringLiteral("E")));
        request.reset();
        QJsonObject answer = test::runSync(std::move(asked)).toObject();
        QCOMPARE(answer.value(QStringLiteral("result")), copilotToolAnswer("error", {QJsonObject{{"value", "E"}}}).value(QStringLiteral("result")));

        // A direct handler wins over the stream; its failure is a tool error, not a protocol error.
        client.setOnToolInvocationRequest([](QString name, QJsonObject arguments,
                                             CopilotLSPClient::ToolInvocationOrigin) -> QCoro::Task<QString> {
            if (name == u"broken")
                throw Error(QStringLiteral("it broke"));
            co_return name + QLatin1Char(':') + arguments[u"path"].toString();
        });
        QCOMPARE(copilotAnswerTo(client, "invokeClientTool", readFile),
                 copilotToolAnswer("success", {QJsonObject{{"value", "read_file:a"}}}));
        QCOMPARE(copilotAnswerTo(client, "invokeClientTool", {{"name", "broken"}}),
                 copilotToolAnswer("error", {QJsonObject{{"value", "it broke"}}}));
        test::runSync(client.stop());
    }

    void aLateExitOfTheOldServerLeavesTheNewOneAlone()
    {
        const auto options = test::fakeCopilotOptions({});
        TANDRO_REQUIRE_COPILOT_PEER(options);
        CopilotLSPClient client(*options);
        QList<int> exits;
        connect(&client, &CopilotLSPClient::didTerminate, this, [&exits](int code) { exits.append(code); });
        test::runSync(client.start());
        Channel<ProgressNotification> firstProgress = client.takeProgressStream();
        test::runSync(client.stop());
        QVERIFY(!test::runSync(copilotNextOf(&firstProgress))); // the old run's progress has ended
        test::runSync(client.start());
        // A round trip with the new server: a late end of the old run would
        // have been reported before its answer.
        test::runSync(client.sendRequest("checkStatus"));
        QVERIFY(client.isConnected());
        QVERIFY(exits.isEmpty());

        // The server leaving on its own is noticed, and what waits on it fails.
        Channel<ProgressNotification> progress = client.takeProgressStream();
        auto pending = client.sendRequest("test/silent");
        test::runSync(client.sendNotification("test/exit", QJsonObject{{"code", 5}}));
        QCOMPARE(copilotFailureOf(std::move(pending)),
                 QStringLiteral("Copilot Language Server terminated unexpectedly (exit code: 5)"));
        QVERIFY(test::spinUntil([&] { return !client.isConnected(); }));
        QCOMPARE(exits, QList<int>{5});
        QVERIFY(!test::runSync(copilotNextOf(&progress)));
        QCOMPARE(copilotFailureOf(client.sendRequest("checkStatus")), QStringLiteral("Copilot Language Server is not connected"));
    }
};

TANDRO_TEST_MAIN(TestCopilotClient)
#include "tst_client.moc"
