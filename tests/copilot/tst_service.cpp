// Tests of the language-server service: start, sign-in polling, conversations with tools, cancels, exits.
#include "CopilotTestServers.h"

#include "base/AppPaths.h"
#include "copilot/CopilotErrors.h"
#include "copilot/CopilotService.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QJsonArray>
#include "support/TestFolder.h"
#include <QTest>

using namespace tandro;

namespace {

// Keeps both what arrived and how the stream ended. An empty error means the channel finished
// without throwing; chunks that came before a failure stay in the list, so a test can check a
// partial reply together with the error text.
struct CollectedCopilotChunks {
    QList<CopilotChatChunk> chunks;
    QString error;
};

// received, when given, counts the chunks as they arrive.
QCoro::Task<CollectedCopilotChunks> collectCopilotChunks(Channel<CopilotChatChunk> channel,
                                                         std::shared_ptr<qsizetype> received = {})
{
    // The channel was taken by value, so this coroutine's frame owns it while collecting. Callers
    // hand it over and keep no end of their own.
    CollectedCopilotChunks out;
    try {
        // next() gives an empty optional at the normal end of the stream, which leaves the loop. A
        // stream that fails throws instead and lands in the catch below.
        while (std::optional<CopilotChatChunk> chunk = co_await channel.next()) {
            out.chunks.append(*chunk);
            // Set after the append, so the count equals the chunks already stored. The counter is
            // shared because the test reads it while this coroutine is still suspended.
            if (received)
                *received = out.chunks.size();
        }
    } catch (const std::exception &e) {
        // The exception becomes text, so the task itself finishes normally and the chunks
        // collected before the failure are not lost.
        out.error = errorMessage(e);
    }
    co_return out;
}

// Runs what a clock's advance set off (resumptions queued to the event loop),
// so that whatever it sends is written before the next question to the server.
void settleCopilotEvents()
{
    // A resumed coroutine may queue further events, so one pass may not be enough. The number of
    // passes is fixed and none of them waits for new events; anything that depends on the server's
    // answer needs spinUntil instead.
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

// Asks the fake server itself, over the client under test, which messages of one method it has
// received. The question travels the same connection as the traffic it asks about, so the server
// must be running. Entries come in order of arrival and carry the message's own members, such as
// "id" and "params".
QJsonArray receivedBy(CopilotLSPClient &client, const QString &method)
{
    return test::runSync(client.sendRequest(QStringLiteral("test/received"), QJsonObject{{"method", method}}))
        .toArray();
}

QJsonObject model(const QString &id, const QString &family, const QJsonArray &scopes, bool isDefault = false)
{
    QJsonObject m{{"id", id}, {"modelFamily", family}, {"scopes", scopes}, {"preview", false}};
    // The key is left out for the other models instead of being sent as false, so they test the
    // absent case too.
    if (isDefault)
        m.insert("isChatDefault", true);
    return m;
}

// A server already signed in as "octo" with four models. Only three are expected in the service's
// list: "edit" has no chat scope and drops out. "claude" is sent third but carries the default
// flag, so it is the expected selection. Tests that count models rely on that 3.
QJsonObject signedInScenario()
{
    return QJsonObject{
        {"status", QJsonObject{{"status", "OK"}, {"user", "octo"}}},
        {"models", QJsonArray{model("gpt-4o", "gpt-4o", {"chat-panel"}), model("edit", "gpt-edit", {"edit"}),
                              model("claude", "claude-3.5-sonnet", {"panel", "edit"}, true),
                              model("o3", "o3-mini", {"chat"})}}};
}

// The name is what matters here, since the service matches a tool call to the registered tools by
// it. The description is filler and no parameters are set.
ToolDefinition copilotTestTool(const QString &name)
{
    ToolDefinition tool;
    tool.function.name = name;
    tool.function.description = name + QStringLiteral(" tool");
    return tool;
}

// The client and the service over one fake server.
struct CopilotRig {
    // Declared before the service because the service is built on a reference to it. Members are
    // destroyed in reverse order, so the client outlives the service.
    std::unique_ptr<CopilotLSPClient> client;
    std::unique_ptr<CopilotService> service;

    CopilotRig(CopilotLSPClient::Options options, Clock *clock = nullptr)
        : client(std::make_unique<CopilotLSPClient>(std::move(options))),
          service(std::make_unique<CopilotService>(*client, clock))
    {
    }
    // Stops the service while both members still exist. This dereferences service, so a test that
    // resets it must put a new one in place before the rig goes out of scope.
    ~CopilotRig() { test::runSync(service->stop()); }
};

// How the fake server reports a tool reply in its answer text.
QString copilotToolReplyText(const QString &name, const QString &status, const QString &text)
{
    // The values go in by placeholder number, not in parameter order: text is %2 and status is %3.
    // For "read_file", "success", "ok" the result is
    // [read_file:{"content":[{"value":"ok"}],"status":"success"}]. The text is inserted as it is,
    // without JSON escaping, so expected texts must not contain double quotes or backslashes.
    return QStringLiteral("[%1:{\"content\":[{\"value\":\"%2\"}],\"status\":\"%3\"}]").arg(name, text, status);
}

// The first request's turn: a reply, a pause, then a tool call. The second's
// outlasts it.
QJsonObject droppedTurnScenario()
{
    QJsonObject scenario = signedInScenario();
    // Keeps the create request unanswered while the steps play, so dropping the stream in the
    // pause leaves a request that can still be cancelled.
    scenario.insert("answerCreateLast", true);
    // One list of steps per conversation, used in order of creation. The first sends its tool call
    // 700 after "Hel"; the second starts later than that "Hel" and stays open for 1500, so the
    // late call arrives while the second request is the open one.
    scenario.insert("conversations",
                    QJsonArray{QJsonArray{QJsonObject{{"reply", "Hel"}}, QJsonObject{{"wait", 700}},
                                          QJsonObject{{"tool", QJsonObject{{"name", "read_file"}}}},
                                          QJsonObject{{"end", QJsonObject()}}},
                               QJsonArray{QJsonObject{{"reply", "Next"}}, QJsonObject{{"wait", 1500}},
                                          QJsonObject{{"end", QJsonObject()}}}});
    return scenario;
}

// Takes a single chunk and leaves the channel open. It works through a pointer so that the caller
// keeps the channel and decides when to drop it; the channel must live until this task is done.
QCoro::Task<std::optional<CopilotChatChunk>> nextCopilotChunk(Channel<CopilotChatChunk> *channel)
{
    co_return co_await channel->next();
}

// "started", or the text of what the start failed with.
QString copilotStartOutcome(QCoro::Task<void> start)
{
    // Turns both outcomes into a string, so that several starts can be compared with the same
    // expected text and a start that wrongly succeeds shows up as "started".
    try {
        test::runSync(std::move(start), 10000);
    } catch (const std::exception &e) {
        return errorMessage(e);
    }
    return QStringLiteral("started");
}

// The turn text expected for the message "Hi" with the context "Project notes": context first, a
// blank line, then the message behind a "User: " prefix.
QString copilotContextAndMessage()
{
    return QStringLiteral("Project notes\n\nUser: Hi");
}

} // namespace

// Drives the real client and service against a fake server that runs as a process of its own and
// plays a JSON scenario. Each test builds its scenario, lets TANDRO_REQUIRE_COPILOT_PEER look at
// the options before they are dereferenced, then creates a rig. Expectations are checked from both
// sides: the service's state, and what the server says it received.
class TestCopilotService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. Without it, a user
    // association stored by one test would still be in the preferences for the next.
    void init() { appPaths::openPreferences()->clear(); }

    void startsOnceInitialisesForTheProjectAndListsChatModels()
    {
        const auto options = test::fakeCopilotOptions(signedInScenario());
        TANDRO_REQUIRE_COPILOT_PEER(options);
        tandro::test::TestFolder project;
        // The space in the folder name is deliberate: it must stay as it is in the path and the
        // folder name but be encoded in the URI.
        const QString root = project.path() + QStringLiteral("/My Proj");
        QVERIFY(QDir().mkpath(root));
        CopilotRig rig(*options);
        // The root goes in before the start, because it is sent with the handshake. The trailing
        // slash must be gone from rootPath, as compared below.
        test::runSync(rig.service->setWorkspaceRoot(root + QLatin1Char('/')));

        // Two starts at once launch and initialise one server.
        auto first = rig.service->start();
        // Called before the first task is waited for, so it meets a start still in progress and
        // has to join it.
        auto second = rig.service->start();
        test::runSync(std::move(first));
        test::runSync(std::move(second));
        QVERIFY(rig.service->isConnected());
        QCOMPARE(rig.service->authStatus(), CopilotAuthStatus::authenticated(QStringLiteral("octo")));

        QStringList order;
        for (const CopilotModel &m : rig.service->models())
            order << m.displayName();
        // Three things show here: the edit-only model is missing, the order differs from the one
        // the server sent, and the names are made from the model family, as "claude-3.5-sonnet"
        // gives "Claude 3.5 Sonnet" and "o3-mini" gives "O3 Mini".
        QCOMPARE(order, (QStringList{"Claude 3.5 Sonnet", "GPT 4o", "O3 Mini"}));
        QCOMPARE(rig.service->selectedModelId(), std::optional<QString>(QStringLiteral("claude")));

        const QJsonArray initializes = receivedBy(*rig.client, "initialize");
        QCOMPARE(initializes.size(), 1);
        const QJsonObject params = initializes[0][u"params"].toObject();
        // Built independently of the service: the local path, fully encoded, plus the slash that
        // root itself lacks. The space in "My Proj" becomes %20.
        const QString uri = QUrl::fromLocalFile(root).toString(QUrl::FullyEncoded) + QLatin1Char('/');
        QCOMPARE(params[u"rootPath"].toString(), root);
        QCOMPARE(params[u"rootUri"].toString(), uri);
        QVERIFY(uri.contains(QStringLiteral("My%20Proj/")));
        // The folder's name is the last part of the path in plain form, while its uri is the same
        // encoded string as rootUri.
        QCOMPARE(params[u"workspaceFolders"].toArray(), (QJsonArray{QJsonObject{{"uri", uri}, {"name", "My Proj"}}}));
        QCOMPARE(params[u"clientInfo"][u"name"].toString(), QStringLiteral("Tandro"));
        QCOMPARE(params[u"initializationOptions"][u"editorPluginInfo"][u"name"].toString(),
                 QStringLiteral("tandro-copilot"));
        QCOMPARE(params[u"capabilities"].toObject(), (QJsonObject{{"workspace", QJsonObject{{"workspaceFolders", true}}}}));
        const QJsonArray initialized = receivedBy(*rig.client, "initialized");
        QCOMPARE(initialized.size(), 1);
        // The notification must leave the key out altogether; an empty params object would fail
        // here.
        QVERIFY(!initialized[0].toObject().contains("params"));

        // Started already: nothing is sent again.
        test::runSync(rig.service->start());
        QCOMPARE(receivedBy(*rig.client, "initialize").size(), 1);

        // The same root leaves the server alone; another one restarts it with the new root.
        const qint64 pid = rig.client->serverProcessId();
        test::runSync(rig.service->setWorkspaceRoot(root + QLatin1Char('/')));
        QCOMPARE(rig.client->serverProcessId(), pid);
        const QString other = project.path() + QStringLiteral("/other");
        QVERIFY(QDir().mkpath(other));
        test::runSync(rig.service->setWorkspaceRoot(other));
        QVERIFY(rig.service->isConnected());
        QVERIFY(rig.client->serverProcessId() != pid);
        // Index 0 is right although this is the second handshake of the test: the new process
        // begins with an empty record.
        QCOMPARE(receivedBy(*rig.client, "initialize")[0][u"params"][u"rootPath"].toString(), other);
        // The selection is still there after the restart has listed the models again.
        QCOMPARE(rig.service->selectedModelId(), std::optional<QString>(QStringLiteral("claude")));
    }

    // A caller that shares a start in progress hears of the service's end
    // instead of waiting for ever.
    void aSharedStartEndsWhenTheServiceGoes()
    {
        const auto options = test::fakeCopilotOptions(signedInScenario());
        TANDRO_REQUIRE_COPILOT_PEER(options);
        CopilotRig rig(*options);
        auto first = rig.service->start();
        auto second = rig.service->start();
        // Destroys the service while both starts are unfinished. Each task must then end with an
        // error of its own, since nothing is left that could complete them.
        rig.service.reset();
        const QString stopped = QStringLiteral("Copilot Language Server was stopped");
        QCOMPARE(copilotStartOutcome(std::move(second)), stopped);
        QCOMPARE(copilotStartOutcome(std::move(first)), stopped);
        // The server it launched is the client's to stop.
        test::runSync(rig.client->stop());
        // The rig's destructor calls stop() through this pointer, so it needs a service again. The
        // new one has never been started.
        rig.service = std::make_unique<CopilotService>(*rig.client);
    }

    void startFailures()
    {
        // Not const, unlike in the other tests: the same options are used again below with another
        // program name.
        auto options = test::fakeCopilotOptions(QJsonObject{{"failInitialize", true}});
        TANDRO_REQUIRE_COPILOT_PEER(options);
        {
            CopilotRig rig(*options);
            // The first start checks the exception's type, the next one its text. Together they
            // also show that a failed start can be repeated and fails anew with the server's
            // error.
            QVERIFY_THROWS_EXCEPTION(CopilotLSPError, test::runSync(rig.service->start()));
            try {
                test::runSync(rig.service->start());
            } catch (const CopilotLSPError &e) {
                // -32603 is JSON-RPC's code for an internal error. The client puts code and
                // message into one text.
                QCOMPARE(e.message(), QStringLiteral("JSON-RPC error (-32603): initialize refused"));
            }
            // A failed handshake leaves no server behind.
            QVERIFY(!rig.service->isConnected());
            QVERIFY(!rig.client->isConnected());
        }
        // The second half fails earlier than the first: there is no program to launch, so the
        // error has a kind of its own and never reaches the handshake.
        options->program = QStringLiteral("no-such-copilot-language-server");
        CopilotRig missing(*options);
        try {
            test::runSync(missing.service->start());
            QFAIL("start succeeded without a server program");
        } catch (const CopilotLSPError &e) {
            QCOMPARE(e.kind(), CopilotLSPErrorKind::binaryNotFound);
            QCOMPARE(e.message(), QStringLiteral("Copilot Language Server binary not found in app bundle"));
        }
        QVERIFY(!missing.service->isConnected());
    }

    void signInPollsEverySecondAtLeastThenConfirms()
    {
        // With a virtual clock the test decides when polling time passes, so the exact boundary
        // can be checked without waiting.
        test::VirtualClock clock;
        QJsonObject scenario = signedInScenario();
        // Replaces the signed-in status, so the start ends disconnected and the sign-in below is
        // what changes it. The models stay in the scenario for the list fetched after the
        // confirmation.
        scenario.insert("status", QJsonObject{{"status", "NotSignedIn"}});
        scenario.insert("signInInitiate", QJsonArray{QJsonObject{{"status", "PromptUserDeviceFlow"},
                                                                 {"userCode", "CODE-1"},
                                                                 {"verificationUri", "https://example.invalid/login"},
                                                                 {"expiresIn", 900},
                                                                 {"interval", 0}}});
        // The first confirmation does not complete the sign-in, the second does. That is why the
        // status is still authenticating after one poll and the final count is 2.
        scenario.insert("confirmAfter", 1);
        const auto options = test::fakeCopilotOptions(scenario, &clock);
        TANDRO_REQUIRE_COPILOT_PEER(options);
        CopilotRig rig(*options, &clock);
        test::runSync(rig.service->start());
        QCOMPARE(rig.service->authStatus(), CopilotAuthStatus::disconnected());

        const auto [code, address] = test::runSync(rig.service->signInInitiate());
        QCOMPARE(code, QStringLiteral("CODE-1"));
        QCOMPARE(address, QStringLiteral("https://example.invalid/login"));
        // The call returns as soon as the code is known. Confirmation goes on in the background,
        // driven by the clock.
        QVERIFY(rig.service->authStatus().isAuthenticating());
        QCOMPARE(rig.service->authStatus().expiresIn, qint64(900));

        // An interval of 0 still waits a second between confirmations.
        clock.advance(std::chrono::milliseconds(999));
        settleCopilotEvents();
        QCOMPARE(receivedBy(*rig.client, "signInConfirm").size(), 0);
        clock.advance(std::chrono::milliseconds(1));
        // The clock is virtual but the server is a real process, so its side has to be waited for.
        // Each try asks the server again.
        QVERIFY(test::spinUntil([&] { return receivedBy(*rig.client, "signInConfirm").size() == 1; }));
        settleCopilotEvents();
        QVERIFY(rig.service->authStatus().isAuthenticating());
        clock.advance(std::chrono::seconds(1));
        QVERIFY(test::spinUntil([&] { return rig.service->authStatus().isAuthenticated(); }));
        QCOMPARE(rig.service->authStatus().username, QStringLiteral("octo"));
        // The models are fetched separately from the status change and may arrive after it, so
        // they get a wait of their own.
        QVERIFY(test::spinUntil([&] { return rig.service->models().size() == 3; }));
        QCOMPARE(receivedBy(*rig.client, "signInConfirm")[0][u"params"].toObject(),
                 (QJsonObject{{"userCode", "CODE-1"}}));
        // Signed in: the poller is gone.
        clock.advance(std::chrono::seconds(5));
        settleCopilotEvents();
        QCOMPARE(receivedBy(*rig.client, "signInConfirm").size(), 2);
    }

    void signInPollingEndsAtExpiryAndASecondSignInReplacesTheFirst()
    {
        test::VirtualClock clock;
        // With a life of 3 seconds and an interval of 1, confirmations fall at seconds 1 and 2,
        // and second 3 is the expiry. The scenario never lets the sign-in succeed.
        const QJsonObject prompt{{"status", "PromptUserDeviceFlow"},
                                 {"verificationUri", "https://example.invalid/login"},
                                 {"expiresIn", 3},
                                 {"interval", 1}};
        QJsonObject first = prompt, second = prompt;
        first.insert("userCode", "FIRST");
        second.insert("userCode", "SECOND");
        const auto options = test::fakeCopilotOptions(QJsonObject{{"signInInitiate", QJsonArray{first, second}}}, &clock);
        TANDRO_REQUIRE_COPILOT_PEER(options);
        CopilotRig rig(*options, &clock);
        test::runSync(rig.service->start());

        test::runSync(rig.service->signInInitiate());
        // Started while the first sign-in is still being polled. The service has to end the old
        // poller, not run both.
        test::runSync(rig.service->signInInitiate());
        QCOMPARE(rig.service->authStatus().userCode, QStringLiteral("SECOND"));
        // Goes one second at a time and waits for the server to hear each confirmation, so the
        // count equals the tick before time moves on.
        for (int tick = 1; tick <= 2; ++tick) {
            clock.advance(std::chrono::seconds(1));
            QVERIFY(test::spinUntil([&] { return receivedBy(*rig.client, "signInConfirm").size() == tick; }));
        }
        // Only the second code is polled.
        for (const QJsonValue &confirm : receivedBy(*rig.client, "signInConfirm"))
            QCOMPARE(confirm[u"params"][u"userCode"].toString(), QStringLiteral("SECOND"));

        // At the code's expiry the polling stops and the sign-in is over.
        clock.advance(std::chrono::seconds(1));
        QVERIFY(test::spinUntil([&] { return !rig.service->authStatus().isAuthenticating(); }));
        QCOMPARE(rig.service->authStatus(), CopilotAuthStatus::disconnected());
        clock.advance(std::chrono::seconds(10));
        settleCopilotEvents();
        // Still the two from the loop: no confirmation went out at the expiry or in the ten
        // seconds after it.
        QCOMPARE(receivedBy(*rig.client, "signInConfirm").size(), 2);
        // No timer may be left on the clock, neither from the replaced poller nor from the expired
        // one.
        QCOMPARE(clock.pendingCount(), 0);
    }

    void signInAnswersThatCannotBeUsed()
    {
        // One answer per call, in this order: a device prompt without expiresIn and interval, a
        // signed-in answer without a user, a status the service does not know, and a valid
        // signed-in answer for a server whose scenario has no model list.
        const QJsonArray answers{
            QJsonObject{{"status", "PromptUserDeviceFlow"}, {"userCode", "X"}, {"verificationUri", "https://e.invalid"}},
            QJsonObject{{"status", "AlreadySignedIn"}},
            QJsonObject{{"status", "Pending"}},
            QJsonObject{{"status", "AlreadySignedIn"}, {"user", "octo"}},
        };
        const auto options = test::fakeCopilotOptions(QJsonObject{{"signInInitiate", answers}});
        TANDRO_REQUIRE_COPILOT_PEER(options);
        CopilotRig rig(*options);
        test::runSync(rig.service->start());
        // Three texts for four answers; the last answer is good in itself and is handled after the
        // loop.
        const QStringList expected{"Invalid response from sign in", "Invalid response from sign in",
                                   "Sign in failed: Unknown status"};
        for (const QString &text : expected) {
            try {
                test::runSync(rig.service->signInInitiate());
                QFAIL("an unusable answer was accepted");
            } catch (const CopilotServiceError &e) {
                QCOMPARE(e.message(), text);
            }
            // A rejected answer must not leave the service in the authenticating state, or the
            // next attempt would start from a wrong one.
            QCOMPARE(rig.service->authStatus(), CopilotAuthStatus::disconnected());
        }
        // Already signed in, but the model list fails: the error reaches the caller, the status stays.
        QVERIFY_THROWS_EXCEPTION(CopilotLSPError, test::runSync(rig.service->signInInitiate()));
        QCOMPARE(rig.service->authStatus(), CopilotAuthStatus::authenticated(QStringLiteral("octo")));
        // None of the four answers may start the poller.
        QCOMPARE(receivedBy(*rig.client, "signInConfirm").size(), 0);
    }

    void conversationRunsTwoToolsAndRefusesAnUnregisteredOne()
    {
        QJsonObject scenario = signedInScenario();
        // Covers the outcomes of a tool call in one turn: two that succeed, one for a tool that
        // was never registered and one whose handler fails. The "lo" behind them shows that a
        // failed call does not end the conversation.
        scenario.insert("conversation",
                        QJsonArray{QJsonObject{{"reply", "Hel"}},
                                   QJsonObject{{"tool", QJsonObject{{"name", "read_file"},
                                                                    {"toolCallId", "call-1"},
                                                                    {"input", QJsonObject{{"path", "a.swift"},
                                                                                          {"lines", QJsonArray{1, 2}}}}}}},
                                   QJsonObject{{"tool", QJsonObject{{"name", "list_files"},
                                                                    {"parameters", QJsonObject{{"dir", "."}}},
                                                                    {"input", QJsonObject{{"ignored", true}}}}}},
                                   QJsonObject{{"tool", QJsonObject{{"name", "delete_everything"}}}},
                                   QJsonObject{{"tool", QJsonObject{{"name", "failing_tool"}}}},
                                   QJsonObject{{"reply", "lo"}},
                                   QJsonObject{{"end", QJsonObject{{"title", "Greeting"},
                                                                   {"followUp", QJsonObject{{"message", "More?"}}}}}}});
        const auto options = test::fakeCopilotOptions(scenario);
        TANDRO_REQUIRE_COPILOT_PEER(options);
        CopilotRig rig(*options);
        test::runSync(rig.service->start());

        QList<std::pair<QString, QJsonObject>> calls;
        // Records each call before deciding its outcome, so failing_tool is counted too. A failed
        // task stands for a tool that throws.
        rig.service->setOnToolInvocation([&calls](QString name, QJsonObject arguments) {
            calls.append({name, arguments});
            if (name == u"failing_tool")
                return test::failedTask<QString>(Error(QStringLiteral("disk full")));
            return test::readyTask(QStringLiteral("ok ") + name);
        });
        // Registered tools belong to the next request only, so this has to come before
        // createConversation.
        test::runSync(rig.service->registerTools(
            {copilotTestTool("read_file"), copilotTestTool("list_files"), copilotTestTool("failing_tool")}));
        QCOMPARE(receivedBy(*rig.client, "conversation/registerTools")[0][u"params"][u"tools"].toArray().size(), 3);

        const CollectedCopilotChunks result = test::runSync(
            collectCopilotChunks(rig.service->createConversation("Hi", std::nullopt, QStringLiteral("Project notes"))));
        QCOMPARE(result.error, QString());
        QStringList seen;
        // Chunks other than content are written as their type number, so begin, end and the reply
        // texts can be compared as one ordered list.
        for (const CopilotChatChunk &chunk : result.chunks)
            seen << (chunk.type == CopilotChatChunk::Type::content ? *chunk.content
                                                                   : QString::number(int(chunk.type)));
        const auto reply = &copilotToolReplyText;
        // Refusals and failures go back to the server as tool replies with the status "error". The
        // unregistered tool gets the service's own message, the failing one the text of its
        // handler's exception.
        QCOMPARE(seen, (QStringList{QString::number(int(CopilotChatChunk::Type::begin)), "Hel",
                                    reply("read_file", "success", "ok read_file"),
                                    reply("list_files", "success", "ok list_files"),
                                    reply("delete_everything", "error",
                                          "Conversation failed: Tool 'delete_everything' is not registered for this request"),
                                    reply("failing_tool", "error", "disk full"), "lo",
                                    QString::number(int(CopilotChatChunk::Type::end))}));
        QCOMPARE(result.chunks.first().conversationId, QStringLiteral("conv-1"));
        QCOMPARE(result.chunks.first().turnId, std::optional<QString>(QStringLiteral("turn-1")));
        QCOMPARE(result.chunks.last().title, std::optional<QString>(QStringLiteral("Greeting")));
        QCOMPARE(result.chunks.last().followUp, std::optional<QJsonObject>(QJsonObject{{"message", "More?"}}));
        QVERIFY(rig.service->activeConversations().isEmpty());

        // The arguments arrive as sent; "parameters" wins over "input".
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls[0].second, (QJsonObject{{"path", "a.swift"}, {"lines", QJsonArray{1, 2}}}));
        QCOMPARE(calls[1].second, (QJsonObject{{"dir", "."}}));

        // The next request registered no tools: the server may run none of the earlier ones.
        const CollectedCopilotChunks next =
            test::runSync(collectCopilotChunks(rig.service->createConversation("Again", std::nullopt, std::nullopt)));
        // The scenario plays the same steps again, so index 0 is begin, 1 is "Hel" and 2 the reply
        // to read_file. This time even read_file is refused.
        QCOMPARE(*next.chunks[2].content,
                 reply("read_file", "error", "Conversation failed: Tool 'read_file' is not registered for this request"));
        QCOMPARE(calls.size(), 3);

        // The server has received two create requests by now; index 0 is the first, the one with
        // the context.
        const QJsonObject create = receivedBy(*rig.client, "conversation/create")[0][u"params"].toObject();
        QCOMPARE(create[u"turns"].toArray(), (QJsonArray{QJsonObject{{"request", copilotContextAndMessage()}}}));
        QCOMPARE(create[u"model"].toString(), QStringLiteral("claude"));
        QCOMPARE(create[u"chatMode"].toString(), QStringLiteral("Agent"));
        QCOMPARE(create[u"needToolCallConfirmation"], QJsonValue(false));
        QVERIFY(create[u"workDoneToken"].toString().startsWith(QStringLiteral("conversation/create:")));
    }

    void droppingTheStreamCancelsTheTurnAndItsLaterToolCallsNeverRun()
    {
        const auto options = test::fakeCopilotOptions(droppedTurnScenario());
        TANDRO_REQUIRE_COPILOT_PEER(options);
        CopilotRig rig(*options);
        test::runSync(rig.service->start());

        QStringList ran;
        // The prefix in the log tells which request's handler ran, which the tool's name alone
        // could not.
        rig.service->setOnToolInvocation([&ran](QString name, QJsonObject) {
            ran.append(QStringLiteral("first ") + name);
            return test::readyTask(QStringLiteral("ok"));
        });
        test::runSync(rig.service->registerTools({copilotTestTool("read_file")}));
        {
            // The inner scope limits the life of the channel. Leaving it destroys the channel, and
            // that is what cancels the turn.
            Channel<CopilotChatChunk> first = rig.service->createConversation("Hi", std::nullopt, std::nullopt);
            QVERIFY(test::runSync(nextCopilotChunk(&first))); // begin
            QVERIFY(test::runSync(nextCopilotChunk(&first))); // "Hel"
        } // dropped during the pause

        // The next request, with a handler and the same tool of its own.
        rig.service->setOnToolInvocation([&ran](QString name, QJsonObject) {
            ran.append(QStringLiteral("second ") + name);
            return test::readyTask(QStringLiteral("ok"));
        });
        test::runSync(rig.service->registerTools({copilotTestTool("read_file")}));
        const CollectedCopilotChunks second =
            test::runSync(collectCopilotChunks(rig.service->createConversation("Again", std::nullopt, std::nullopt)), 10000);
        QCOMPARE(second.error, QString());

        // The server heard of the cancel of the first request, and its tool call was refused unrun.
        const QJsonArray creates = receivedBy(*rig.client, "conversation/create");
        // (On a slow machine the second conversation's stream can end before
        // its create answer is read; the cancel sent for it then is harmless.)
        int firstCancels = 0;
        // Cancels are matched to the first create by its request id, so a cancel for the second
        // request does not disturb the count.
        for (const QJsonValue &cancel : receivedBy(*rig.client, "$/cancelRequest"))
            firstCancels += cancel[u"params"][u"id"] == creates[0][u"id"] ? 1 : 0;
        QCOMPARE(firstCancels, 1);
        QJsonArray toolAnswers;
        // These are the client's answers to the server's own requests. The answers to tool calls
        // are picked out by their array result, whose first element holds status and content.
        for (const QJsonValue &answer : test::runSync(rig.client->sendRequest(QStringLiteral("test/answers"))).toArray()) {
            if (answer[u"result"].isArray())
                toolAnswers.append(answer[u"result"][0]);
        }
        // Only the first conversation has a tool step, so there is exactly one answer, and it must
        // be the refusal.
        QCOMPARE(toolAnswers.size(), 1);
        QCOMPARE(toolAnswers[0][u"status"].toString(), QStringLiteral("error"));
        QVERIFY(toolAnswers[0][u"content"][0][u"value"].toString().contains(QStringLiteral("not registered")));
        // Neither handler ran: not the first, whose request was dropped, and not the second, whose
        // request did not make the call.
        QCOMPARE(ran, QStringList());
        QVERIFY(rig.service->activeConversations().isEmpty());
    }

    // A tool call runs only for the request whose conversation and turn ids
    // it carries. Right after the next request's begin report comes a late
    // call of the dropped conversation with another turn's id: refused,
    // though the open request registered the same tool; its own call runs.
    void aToolCallRunsOnlyForTheTurnItNames()
    {
        QJsonObject scenario = signedInScenario();
        scenario.insert("answerCreateLast", true);
        // The second conversation makes three calls to the same tool. The first names the dropped
        // conversation, the second leaves the conversation at its default but names turn-1, and
        // the third names nothing and so carries its own ids. Only the third matches on both.
        scenario.insert(
            "conversations",
            QJsonArray{QJsonArray{QJsonObject{{"reply", "Hel"}}, QJsonObject{{"end", QJsonObject()}}},
                       QJsonArray{QJsonObject{{"tool", QJsonObject{{"name", "read_file"},
                                                                   {"conversationId", "conv-1"},
                                                                   {"turnId", "turn-7"}}}},
                                  QJsonObject{{"tool", QJsonObject{{"name", "read_file"}, {"turnId", "turn-1"}}}},
                                  QJsonObject{{"tool", QJsonObject{{"name", "read_file"}}}},
                                  QJsonObject{{"end", QJsonObject()}}}});
        const auto options = test::fakeCopilotOptions(scenario);
        TANDRO_REQUIRE_COPILOT_PEER(options);
        CopilotRig rig(*options);
        test::runSync(rig.service->start());

        QStringList ran;
        rig.service->setOnToolInvocation([&ran](QString name, QJsonObject) {
            ran.append(QStringLiteral("first ") + name);
            return test::readyTask(QStringLiteral("ok"));
        });
        test::runSync(rig.service->registerTools({copilotTestTool("read_file")}));
        {
            Channel<CopilotChatChunk> first = rig.service->createConversation("Hi", std::nullopt, std::nullopt);
            // Only the begin chunk is read before the drop. By then the service has learned the
            // first conversation's ids, so the late call names a conversation it once knew.
            QVERIFY(test::runSync(nextCopilotChunk(&first))); // begin
        } // dropped

        rig.service->setOnToolInvocation([&ran](QString name, QJsonObject) {
            ran.append(QStringLiteral("second ") + name);
            return test::readyTask(QStringLiteral("ok"));
        });
        test::runSync(rig.service->registerTools({copilotTestTool("read_file")}));
        const CollectedCopilotChunks second =
            test::runSync(collectCopilotChunks(rig.service->createConversation("Again", std::nullopt, std::nullopt)), 10000);
        QCOMPARE(second.error, QString());
        QStringList replies;
        for (const CopilotChatChunk &chunk : second.chunks) {
            if (chunk.type == CopilotChatChunk::Type::content)
                replies << *chunk.content;
        }
        const QString refused = copilotToolReplyText(
            "read_file", "error", "Conversation failed: Tool 'read_file' is not registered for this request");
        // Both halves of the identity are checked: a wrong turn id alone is enough for a refusal.
        QCOMPARE(replies, (QStringList{refused, refused, copilotToolReplyText("read_file", "success", "ok")}));
        // One entry, from the second handler: neither refused call reached a handler, and the
        // first handler was not used again.
        QCOMPARE(ran, QStringList{QStringLiteral("second read_file")});
    }

    void conversationsEndWhenTheServerGoes_data()
    {
        QTest::addColumn<bool>("serverExits");
        QTest::addColumn<QString>("error");
        // The 7 is the exit code the scenario gives the server, so the text shows that the real
        // code is passed on.
        QTest::newRow("server exits") << true << "Copilot Language Server terminated unexpectedly (exit code: 7)";
        QTest::newRow("service stops") << false << "Copilot Language Server was stopped";
    }

    void conversationsEndWhenTheServerGoes()
    {
        QFETCH(bool, serverExits);
        QFETCH(QString, error);
        QJsonObject scenario = signedInScenario();
        // Both scripts stop in the middle of a turn. The long wait keeps the turn open until the
        // test stops the service; without it the conversation could end by itself first.
        scenario.insert("conversation", QJsonArray{QJsonObject{{"reply", "Hel"}},
                                                   serverExits ? QJsonObject{{"exit", 7}} : QJsonObject{{"wait", 60000}}});
        const auto options = test::fakeCopilotOptions(scenario);
        TANDRO_REQUIRE_COPILOT_PEER(options);
        CopilotRig rig(*options);
        test::runSync(rig.service->start());
        // Taken while the first server is alive, to be compared with the process started at the
        // end.
        const qint64 pid = rig.client->serverProcessId();

        auto received = std::make_shared<qsizetype>(0);
        auto collecting =
            collectCopilotChunks(rig.service->createConversation("Hi", std::nullopt, std::nullopt), received);
        if (!serverExits) {
            // Stopped once the reply so far has arrived.
            QVERIFY(test::spinUntil([&] { return *received == 2; }, 20000));
            QCOMPARE(rig.service->activeConversations().size(), 1);
            test::runSync(rig.service->stop());
        }
        const CollectedCopilotChunks result = test::runSync(std::move(collecting));
        QCOMPARE(result.error, error);
        QCOMPARE(result.chunks.size(), 2); // begin, "Hel"
        QVERIFY(!rig.service->isConnected());
        // The sign-in state, the models and the open conversations belong to the server process,
        // so they must go with it in both cases.
        QCOMPARE(rig.service->authStatus(), CopilotAuthStatus::disconnected());
        QVERIFY(rig.service->models().isEmpty());
        QVERIFY(rig.service->activeConversations().isEmpty());

        // The next request starts a fresh server.
        test::runSync(rig.service->start());
        QVERIFY(rig.service->isConnected());
        QVERIFY(rig.client->serverProcessId() != pid);
    }

    void aLongTurnOutlastsItsRequestTimeWhileItProgresses()
    {
        // Two kinds of time are at work: the client's request limit follows this clock, while the
        // scenario's wait passes in the server process. Advancing the clock therefore times out
        // the request without ending the server's pause.
        test::VirtualClock clock;
        QJsonObject scenario = signedInScenario();
        scenario.insert("answerCreateLast", true);
        scenario.insert("conversation", QJsonArray{QJsonObject{{"reply", "Hel"}}, QJsonObject{{"wait", 500}},
                                                   QJsonObject{{"reply", "lo"}}, QJsonObject{{"end", QJsonObject()}}});
        const auto options = test::fakeCopilotOptions(scenario, &clock);
        TANDRO_REQUIRE_COPILOT_PEER(options);
        CopilotRig rig(*options, &clock);
        test::runSync(rig.service->start());

        auto collecting = collectCopilotChunks(rig.service->createConversation("Hi", std::nullopt, std::nullopt));
        QVERIFY(test::spinUntil([&] {
            const auto entry = rig.service->activeConversations().constBegin();
            // A known turn id means that the begin report has been handled. Only from then on is
            // the turn in progress, and able to go on when its create request times out.
            return !rig.service->activeConversations().isEmpty() && entry->turnId.has_value();
        }));
        clock.advance(std::chrono::minutes(3)); // the create request times out
        const CollectedCopilotChunks result = test::runSync(std::move(collecting));
        QCOMPARE(result.error, QString());
        // begin, "Hel", "lo" and end. The "lo" at index 2 comes after the pause, so the stream was
        // still being read when the request's time had run out.
        QCOMPARE(result.chunks.size(), 4);
        QCOMPARE(*result.chunks[2].content, QStringLiteral("lo"));
    }

    void aChangeOfApplicationUserClearsTheCopilotSignIn()
    {
        const auto options = test::fakeCopilotOptions(signedInScenario());
        TANDRO_REQUIRE_COPILOT_PEER(options);
        CopilotRig rig(*options);
        test::runSync(rig.service->start());
        const QString key = QString::fromLatin1(CopilotService::associatedUserKey);

        // The result tells whether the sign-in was cleared. With no stored user there is nothing
        // to disagree with, so it is false and the sign-in stays.
        QVERIFY(!test::runSync(rig.service->checkUserAssociation(QStringLiteral("alice")))); // nothing stored
        rig.service->associateWithUser(QStringLiteral("alice"));
        QVERIFY(!test::runSync(rig.service->checkUserAssociation(QStringLiteral("alice"))));
        // No application user at all is not a change of user either: the sign-in is kept.
        QVERIFY(!test::runSync(rig.service->checkUserAssociation(std::nullopt)));
        QVERIFY(rig.service->authStatus().isAuthenticated());

        // Another name than the stored one triggers a full sign-out: the server is told, and
        // status, models, selection and the stored user go. The connection stays, so a new sign-in
        // needs no restart.
        QVERIFY(test::runSync(rig.service->checkUserAssociation(QStringLiteral("bob"))));
        QCOMPARE(rig.service->authStatus(), CopilotAuthStatus::disconnected());
        QVERIFY(rig.service->models().isEmpty());
        QVERIFY(!rig.service->selectedModelId());
        QVERIFY(!appPaths::openPreferences()->contains(key));
        QCOMPARE(receivedBy(*rig.client, "signOut").size(), 1);
        QVERIFY(rig.service->isConnected());
    }

    void signOutKeepsEverythingWhenTheServerRefuses()
    {
        QJsonObject scenario = signedInScenario();
        scenario.insert("failSignOut", true);
        const auto options = test::fakeCopilotOptions(scenario);
        TANDRO_REQUIRE_COPILOT_PEER(options);
        CopilotRig rig(*options);
        test::runSync(rig.service->start());
        rig.service->associateWithUser(QStringLiteral("alice"));
        // The local state may be cleared only after the server has accepted the sign-out. Were it
        // cleared first, the service would look signed out while the server still held the
        // session.
        QVERIFY_THROWS_EXCEPTION(CopilotLSPError, test::runSync(rig.service->signOut()));
        QVERIFY(rig.service->authStatus().isAuthenticated());
        QCOMPARE(rig.service->models().size(), 3);
        QVERIFY(appPaths::openPreferences()->contains(QString::fromLatin1(CopilotService::associatedUserKey)));
    }
};

// Comes after the complete class, which it needs. The .moc include below it brings in the
// generated meta-object code, required because the Q_OBJECT class is defined in a .cpp file.
TANDRO_TEST_MAIN(TestCopilotService)
#include "tst_service.moc"
