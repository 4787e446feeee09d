// The Copilot route: the language server's conversation as the backend's
// events, the steps before a conversation, and the refusals.
#include "access/ProviderAPIService.h"
#include "support/ProviderRoutingFixture.h"
#include "support/TestMain.h"

using namespace tandro;
using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::describeAll;
using test::text;
using test::tool;
using test::copilotScript;

class ProviderCopilotTest : public QObject, protected test::ProviderRoutingFixture {
    Q_OBJECT
private Q_SLOTS:
    void init() { setUpRouting(); }
    void cleanup() { tearDownRouting(); }

    void copilotEventSequence()
    {
        QList<CopilotChatChunk> script = copilotScript({"A", "B"});
        CopilotChatChunk toolCall;
        toolCall.type = CopilotChatChunk::Type::toolCall;
        toolCall.toolName = "read_files";
        CopilotChatChunk empty;
        empty.type = CopilotChatChunk::Type::content;
        script.insert(2, toolCall);
        script.insert(2, empty);
        m_copilot->script = script;

        const test::CollectedStream out = run(m_service->streamChat(
            {text("system", "S"), text("user", "U1"), text("assistant", "X"), text("user", "U2")}, "copilot:gpt-4o"));
        QCOMPARE(out.error, QString());
        QCOMPARE(describeAll(out.events),
                 (QStringList{"message_start id=conv-1 model=gpt-4o", "content_block_start#0 text",
                              "content_block_delta#0 text_delta:A", "content_block_delta#0 text_delta:B",
                              "content_block_stop#0", "message_delta stop=end_turn", "message_stop"}));
        QCOMPARE(out.events.first().message->usage, Usage{});
        QCOMPARE(out.events.first().message->role, QString("assistant"));
        QVERIFY(out.events.first().message->content.isEmpty());

        QCOMPARE(m_copilot->conversations.size(), 1);
        QCOMPARE(m_copilot->conversations[0].message, QString("U2"));
        QCOMPARE(m_copilot->conversations[0].context, std::optional<QString>("PERSONA"));
        QCOMPARE(m_copilot->conversations[0].model, std::optional<QString>("gpt-4o"));
    }


    void copilotRouteSteps()
    {
        m_copilot->script = copilotScript({"ok"});
        CodeContext context;
        context.projectPath = QString("/Users/dev/App");
        m_observer->context = context;
        m_copilot->connected = false;
        m_copilot->status = CopilotAuthStatus::disconnected();
        m_copilot->statusAfterStart = CopilotAuthStatus::authenticated("octo");
        m_copilot->registrationFailure = QString("server busy");
        const CopilotToolInvocation runner = [](QString name, QJsonObject) -> QCoro::Task<QString> {
            return [](QString n) -> QCoro::Task<QString> { co_return "ran " + n; }(std::move(name));
        };

        QStringList warnings;
        m_service->setWarningSink([&warnings](const QString &title, const QString &message) {
            warnings.append(title + ": " + message);
        });

        test::CollectedStream out = run(m_service->streamChat({text("assistant", "no user here")}, "gpt-4o", QString("Copilot"),
                                                  QList<ToolDefinition>{tool("grep")}, std::nullopt, 16384, false,
                                                  runner));
        // A refused registration does not end the answer; the user hears of it.
        QCOMPARE(out.error, QString());
        QCOMPARE(warnings, QStringList{"Copilot tools unavailable: Copilot refused this request's tools, so the model "
                                       "cannot call any: server busy"});
        QCOMPARE(m_copilot->workspaceRoots, QStringList{"/Users/dev/App"});
        QCOMPARE(m_copilot->startCalls, 1);
        QCOMPARE(m_copilot->registrations.size(), 1);
        QCOMPARE(m_copilot->conversations.last().message, QString());
        QVERIFY(m_copilot->toolHandler);
        QCOMPARE(test::runSync(m_copilot->toolHandler("grep", {})), QString("ran grep"));

        // No project, no tools, no callback: nothing of these is touched.
        m_observer->context.reset();
        out = run(m_service->streamChat({text("user", "U")}, "copilot:gpt-4o", std::nullopt, QList<ToolDefinition>{}));
        QCOMPARE(out.error, QString());
        QCOMPARE(m_copilot->workspaceRoots.size(), 1);
        QCOMPARE(m_copilot->registrations.size(), 1);
        QCOMPARE(m_copilot->startCalls, 1); // connected now
        QVERIFY(m_copilot->toolHandler);    // the earlier callback stays

        // Conversation failure: what came before stays, no closing events.
        m_copilot->script = copilotScript({"part"}).mid(0, 2);
        m_copilot->conversationFailure = QString("The language server stopped");
        out = run(m_service->streamChat({text("user", "U")}, "copilot:gpt-4o"));
        QCOMPARE(out.error, QString("The language server stopped"));
        QCOMPARE(describeAll(out.events).last(), QString("content_block_delta#0 text_delta:part"));
    }


    void copilotRouteRefusals()
    {
        // Connected but signed out.
        m_copilot->status = CopilotAuthStatus::disconnected();
        test::CollectedStream out = run(m_service->streamChat({text("user", "U")}, "copilot:gpt-4o", std::nullopt,
                                                  QList<ToolDefinition>{tool("grep")}));
        QCOMPARE(out.error, QString("GitHub Copilot requires authentication. Please sign in via Settings."));
        QVERIFY(m_copilot->registrations.isEmpty());
        QVERIFY(m_copilot->conversations.isEmpty());

        // A start that fails ends the stream with its own error.
        m_copilot->connected = false;
        m_copilot->startFailure = QString("Copilot server not found");
        out = run(m_service->streamChat({text("user", "U")}, "copilot:gpt-4o"));
        QCOMPARE(out.error, QString("Copilot server not found"));
        QVERIFY(out.events.isEmpty());
    }

};

TANDRO_TEST_MAIN(ProviderCopilotTest)
#include "tst_provider_copilot.moc"
