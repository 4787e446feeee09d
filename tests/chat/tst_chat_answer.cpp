// Tests of the chat's answers: tokens over rounds, stops and cuts, saving on every way out, plans, retries.
#include "chat/ChatViewModel.h"

#include "agent/StreamingResponseHandler.h"
#include "chat/LoopAnswers.h"
#include "support/ChatFixture.h"
#include "support/ProviderRoutingFixture.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <chrono>

namespace chat_answer_test {

using namespace tandro;
using namespace tandro::test;
using namespace std::chrono_literals;

namespace {

QMap<QString, CommandExecution> toolRuns(const ChatMessage &answer)
{
    return tandro::test::toolRuns(answer.content);
}

} // namespace

// The request's answer as the chat shows and keeps it, over the real
// provider route to the fake backend: what stays of an answer that failed,
// was stopped or cut short, the ways out of a chat while it streams, the
// plan card waiting for the user, and what is never sent or stored.
class ChatAnswerTest : public QObject, public ProviderRoutingFixture {
    Q_OBJECT

    ChatFixture m_chat;
    TestFolder m_project;
    std::shared_ptr<ToolServerClientProtocol> m_toolServers;
    std::function<void()> m_releaseFreedMemory;
    std::shared_ptr<StreamingResponseHandler> m_handler;

    // A chat over the routing fixture, the project open or not.
    std::unique_ptr<ChatViewModel> makeChat(bool withProject = true)
    {
        ChatServices services = m_chat.services();
        services.providerAPIService = std::shared_ptr<ProviderAPIService>(m_service.get(), [](ProviderAPIService *) {});
        m_handler = std::make_shared<StreamingResponseHandler>(CodeBlockDetector());
        services.streamingResponseHandler = m_handler;
        if (m_toolServers)
            services.mcpClientService = m_toolServers;
        if (withProject) {
            CodeContext context;
            context.projectPath = m_project.path();
            m_chat.observer->context = context;
        } else {
            m_chat.observer->context.reset();
        }
        services.releaseFreedMemory = m_releaseFreedMemory;
        auto chat = std::make_unique<ChatViewModel>(services);
        ChatFixture::settle();
        chat->models()->setSelected(
            chatModel(QStringLiteral("tandro-large"), QStringLiteral("Large"), QStringLiteral("Tandro")));
        return chat;
    }

    // A chat from the history holding one question.
    static ChatSession storedChat(const QString &title, const QString &text)
    {
        ChatSession stored;
        stored.id = QUuid::createUuid();
        stored.title = title;
        ChatMessage question;
        question.id = QUuid::createUuid();
        question.isFromUser = true;
        question.content = {MessageContent::text(text)};
        stored.messages = {question};
        return stored;
    }

    QList<QJsonObject> completionBodies() const
    {
        QList<QJsonObject> bodies;
        for (const auto &r : m_server->requests("POST", completionsPath))
            bodies.append(r.json());
        return bodies;
    }

private Q_SLOTS:
    void init()
    {
        m_chat.chatRepository->models = {};
        setUpRouting();
    }
    void cleanup()
    {
        m_toolServers.reset();
        m_releaseFreedMemory = nullptr;
        m_handler.reset();
        tearDownRouting();
    }

    // Without an open project nothing is sent and no answer is added: the
    // alert says why.
    void withoutAProjectNothingIsSent()
    {
        m_server->on("POST", completionsPath, FakeHttpServer::sse({loopAnswer("Hi")}));
        auto chat = makeChat(false);
        ChatFixture::send(*chat, QStringLiteral("Do it"));
        QVERIFY(ChatFixture::waitUntilIdle(*chat));
        QCOMPARE(m_server->requests("POST", completionsPath).size(), 0);
        QCOMPARE(chat->chatMessages().size(), 1);
        QVERIFY(chat->showErrorAlert());
        QCOMPARE(chat->errorMessage(),
                 QStringLiteral("Could not detect project path. Please open a file in Xcode first."));
    }

    // The last round's figures are the context's size and the cached and
    // reasoning counts; input and output add up over the rounds.
    void tokenFiguresAddUpOverTheRounds()
    {
        m_server->on("POST", completionsPath,
                     FakeHttpServer::sequence(
                         {FakeHttpServer::sse({loopAnswer("a", {{"c1", "list_nothing", "{}"}}, 100, 5, 3, 5)}),
                          FakeHttpServer::sse({loopAnswer("b", {}, 0, 8, {}, 7)})}));
        auto chat = makeChat();
        ChatFixture::send(*chat, QStringLiteral("Count"));
        QVERIFY(ChatFixture::waitUntilIdle(*chat));
        QCOMPARE(chat->currentContextSize(), 105);
        QCOMPARE(chat->cumulativeInputTokens(), 100);
        QCOMPARE(chat->cumulativeOutputTokens(), 13);
        QCOMPARE(chat->cachedTokens(), 0);
        QCOMPARE(chat->reasoningTokens(), 7);
    }

    // An answer's reasoning goes back as reasoning: signed, a thinking item
    // with its signature ahead of the words and calls, both between the
    // rounds of its turn and with the next question; unsigned, not at all
    // (and never as the answer's words).
    void reasoningGoesBackAsReasoning_data()
    {
        QTest::addColumn<QString>("signature"); // empty: none
        QTest::newRow("signed") << QStringLiteral("EqQBCkYIBxgC+/==");
        QTest::newRow("unsigned") << QString();
    }
    void reasoningGoesBackAsReasoning()
    {
        QFETCH(QString, signature);
        m_server->on("POST", completionsPath,
                     FakeHttpServer::sequence(
                         {FakeHttpServer::sse({withThinking(loopAnswer("Looking.", {{"c1", "list_nothing", "{}"}}),
                                                            QStringLiteral("I should list."),
                                                            signature.isEmpty() ? std::nullopt : std::optional(signature))}),
                          FakeHttpServer::sse({loopAnswer("done")}), FakeHttpServer::sse({loopAnswer("ok")})}));
        auto chat = makeChat();
        for (const char *question : {"Go", "And then?"}) {
            ChatFixture::send(*chat, QLatin1String(question));
            QVERIFY(ChatFixture::waitUntilIdle(*chat));
        }
        const QList<QJsonObject> bodies = completionBodies();
        QCOMPARE(bodies.size(), 3);
        const auto assistantTurn = [](const QJsonObject &body) {
            for (const QJsonValue &m : body.value("messages").toArray())
                if (m.toObject().value("role").toString() == u"assistant")
                    return m.toObject();
            return QJsonObject();
        };
        const QJsonObject reasoning{{"type", "thinking"}, {"thinking", "I should list."}, {"signature", signature}};
        const QJsonObject withinTheTurn = assistantTurn(bodies[1]), nextQuestion = assistantTurn(bodies[2]);
        QCOMPARE(withinTheTurn.value("tool_calls").toArray().size(), 1);
        if (signature.isEmpty()) {
            QCOMPARE(withinTheTurn.value("content").toString(), QStringLiteral("Looking."));
            QCOMPARE(nextQuestion.value("content").toArray(),
                     (QJsonArray{QJsonObject{{"type", "text"}, {"text", "Looking."}},
                                 QJsonObject{{"type", "text"}, {"text", "done"}}}));
        } else {
            QCOMPARE(withinTheTurn.value("content").toArray(),
                     (QJsonArray{reasoning, QJsonObject{{"type", "text"}, {"text", "Looking."}}}));
            QCOMPARE(nextQuestion.value("content").toArray(),
                     (QJsonArray{reasoning, QJsonObject{{"type", "text"}, {"text", "Looking."}},
                                 QJsonObject{{"type", "text"}, {"text", "done"}}}));
        }
    }

    // A new send stops the stalled answer; of it nothing had arrived, so it
    // leaves no empty message.
    void aNewSendLeavesNoEmptyAnswerBehind()
    {
        m_server->on("POST", completionsPath,
                     FakeHttpServer::sequence(
                         {FakeHttpServer::sse(stalledAt(loopAnswer("slow answer"), "content_block_delta"), 5000ms),
                          FakeHttpServer::sse({loopAnswer("fast")})}));
        auto chat = makeChat();
        ChatFixture::send(*chat, QStringLiteral("first"));
        QVERIFY(m_server->waitForRequests(1));
        ChatFixture::send(*chat, QStringLiteral("second"));
        QVERIFY(ChatFixture::waitUntilIdle(*chat));
        // The stalled answer's connection is closed: its second piece can never arrive.
        QVERIFY(spinUntil([this] { return m_server->interruptedAnswers() == 1; }, 5000));
        ChatFixture::settle();

        const QList<ChatMessage> &messages = chat->chatMessages();
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages.at(1).plainTextContent(), QStringLiteral("second"));
        QCOMPARE(messages.at(2).plainTextContent(), QStringLiteral("fast"));
        QVERIFY(!chat->isSendingMessage());
        QVERIFY(!chat->showErrorAlert());
    }

    // Stop while a tool runs ends its row as cancelled, on screen, as saved
    // and when the chat is opened again; a row stored running (a crash) opens
    // as cancelled too.
    void stopEndsRunningToolRowsAsCancelled_data()
    {
        QTest::addColumn<bool>("toolServer");
        QTest::newRow("shell command") << false;
        QTest::newRow("silent tool server") << true;
    }
    void stopEndsRunningToolRowsAsCancelled()
    {
        QFETCH(bool, toolServer);
        auto servers = std::make_shared<SilentToolServers>();
        const QString started = m_project.filePath(QStringLiteral("stopped-command-started.txt"));
        QFile::remove(started);
        ScriptedCall call{QStringLiteral("c1"), QStringLiteral("mcp_slow_wait"), QStringLiteral("{}")};
        if (toolServer) {
            m_toolServers = servers;
        } else {
            const QString command = QStringLiteral("echo $$ > '%1'; sleep 30").arg(started);
            call = {QStringLiteral("c1"), QStringLiteral("execute_command"),
                    QString::fromUtf8(QJsonDocument(QJsonObject{{"shell", command}}).toJson(QJsonDocument::Compact))};
        }
        m_server->on("POST", completionsPath, FakeHttpServer::sse({loopAnswer("Running it.", {call})}));
        m_chat.chatRepository->saved.clear();
        auto chat = makeChat();
        ChatFixture::send(*chat, QStringLiteral("Run"));
        QVERIFY(spinUntil(
            [&] { return toolServer ? servers->calls == 1 : QFileInfo(started).size() > 0; }, 10000));
        QVERIFY(toolRuns(chat->chatMessages().last()).contains("c1"));
        QCOMPARE(toolRuns(chat->chatMessages().last()).value("c1").status, CommandExecution::Status::running);

        chat->stopStreaming();
        QCOMPARE(toolRuns(chat->chatMessages().last()).value("c1").status, CommandExecution::Status::cancelled);
        QVERIFY(ChatFixture::waitUntilIdle(*chat));
        ChatFixture::settle();
        QCOMPARE(toolRuns(chat->chatMessages().last()).value("c1").status, CommandExecution::Status::cancelled);
        QVERIFY(!m_chat.chatRepository->saved.isEmpty());
        ChatSession stored = m_chat.chatRepository->saved.last();
        QCOMPARE(toolRuns(stored.messages.last()).value("c1").status, CommandExecution::Status::cancelled);

        // Opened again, and as an older version stored it: still running.
        for (MessageContent &part : stored.messages.last().content)
            if (const auto *run = part.as<CommandExecution>()) {
                CommandExecution running = *run;
                running.status = CommandExecution::Status::running;
                part = MessageContent::commandExecution(std::move(running));
            }
        auto reopened = makeChat();
        reopened->loadChatSession(stored);
        QCOMPARE(toolRuns(reopened->chatMessages().last()).value("c1").status, CommandExecution::Status::cancelled);
    }

    // The backend closes the connection halfway through the answer: what it
    // showed (text, or a call that will not run) stays, marked incomplete with
    // the reason, and is saved that way; the reason stays with Retry, which
    // asks again and answers in a message of its own.
    void aCutAnswerStaysMarkedIncomplete_data()
    {
        QTest::addColumn<QByteArray>("whole");
        QTest::addColumn<QString>("shown");
        QTest::newRow("text") << loopAnswer("The first half of the answer")
                              << QStringLiteral("The first half of the answer");
        QTest::newRow("a call alone")
            << loopAnswer({}, {{QStringLiteral("c1"), QStringLiteral("read_files"), QStringLiteral("{\"file_paths\":")}})
            << QString();
    }
    void aCutAnswerStaysMarkedIncomplete()
    {
        QFETCH(QByteArray, whole);
        QFETCH(QString, shown);
        const QByteArray cut = whole.left(whole.indexOf("content_block_stop"));
        m_server->on("POST", completionsPath, FakeHttpServer::sse({cut}).droppingConnection());
        auto chat = makeChat();
        ChatFixture::send(*chat, QStringLiteral("Explain"));
        QVERIFY(ChatFixture::waitUntilIdle(*chat));

        QVERIFY(chat->showErrorAlert());
        QVERIFY(!chat->errorMessage().isEmpty());
        QCOMPARE(chat->chatMessages().size(), 2);
        const ChatMessage answer = chat->chatMessages().last();
        QVERIFY(answer.plainTextContent().contains(shown));
        QCOMPARE(answer.content.last(),
                 MessageContent::text(ChatViewModel::incompleteAnswerMark(chat->errorMessage())));
        QVERIFY(!m_chat.chatRepository->saved.isEmpty());
        QCOMPARE(m_chat.chatRepository->saved.last().messages.last(), answer);
        QCOMPARE(chat->failedAnswer(), std::optional<QString>(chat->errorMessage()));

        m_server->on("POST", completionsPath, FakeHttpServer::sse({loopAnswer("Whole now")}));
        chat->retryFailedAnswer();
        QVERIFY(ChatFixture::waitUntilIdle(*chat));
        QCOMPARE(chat->failedAnswer(), std::nullopt);
        QCOMPARE(chat->chatMessages().size(), 3);
        QCOMPARE(chat->chatMessages().at(1), answer);
        QCOMPARE(chat->chatMessages().last().plainTextContent(), QStringLiteral("Whole now"));
        QCOMPARE(completionBodies().at(1).value("messages"), completionBodies().at(0).value("messages"));
    }

    // Every way out of a chat while its answer streams stops the request and
    // saves the answer as far as it came, marked incomplete with the reason.
    void everyWayOutOfAStreamingAnswerSavesItMarked_data()
    {
        QTest::addColumn<int>("wayOut");
        QTest::addColumn<int>("cut");
        using Cut = ChatViewModel::AnswerCut;
        QTest::newRow("New Chat") << 0 << int(Cut::chatLeft);
        QTest::newRow("another chat opened") << 1 << int(Cut::chatLeft);
        QTest::newRow("sign-out") << 2 << int(Cut::signOut);
        QTest::newRow("quit") << 3 << int(Cut::quit);
        QTest::newRow("chat closed") << 4 << int(Cut::quit);
    }
    void everyWayOutOfAStreamingAnswerSavesItMarked()
    {
        QFETCH(int, wayOut);
        QFETCH(int, cut);
        const QByteArray whole = loopAnswer("The first half of the answer");
        const qsizetype stall = whole.indexOf("content_block_stop");
        m_server->on("POST", completionsPath, FakeHttpServer::sse({whole.left(stall), whole.mid(stall)}, 5000ms));
        m_chat.chatRepository->saved.clear();
        auto chat = makeChat();
        ChatFixture::send(*chat, QStringLiteral("Explain"));
        QVERIFY(spinUntil(
            [&chat] {
                return chat->chatMessages().size() == 2 &&
                       chat->chatMessages().last().plainTextContent().contains(QStringLiteral("The first half"));
            },
            10000));
        const QUuid answerId = chat->chatMessages().last().id;

        switch (wayOut) {
        case 0:
            runSync(chat->startNewChat());
            QVERIFY(chat->chatMessages().isEmpty());
            break;
        case 1: {
            ChatSession other;
            other.id = QUuid::createUuid();
            other.title = QStringLiteral("other");
            chat->loadChatSession(other);
            break;
        }
        case 2:
            m_chat.authentication->signOut.publish({});
            break;
        case 3:
            QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
            break;
        case 4:
            chat.reset();
            break;
        }
        // The request is stopped: its connection closes before the rest arrives.
        QVERIFY(spinUntil([this] { return m_server->interruptedAnswers() == 1; }, 5000));
        ChatFixture::settle();
        if (chat)
            QVERIFY(!chat->hasActiveRequest());

        QVERIFY(!m_chat.chatRepository->saved.isEmpty());
        const ChatSession stored = m_chat.chatRepository->saved.last();
        QCOMPARE(stored.messages.size(), 2);
        const ChatMessage answer = stored.messages.last();
        QCOMPARE(answer.id, answerId);
        QVERIFY(answer.plainTextContent().contains(QStringLiteral("The first half of the answer")));
        QCOMPARE(answer.content.last(),
                 MessageContent::text(ChatViewModel::incompleteAnswerMark(ChatViewModel::answerCutText(ChatViewModel::AnswerCut(cut)))));
        // Marked once, however many saves followed.
        QCOMPARE(answer.plainTextContent().count(QStringLiteral("This answer is incomplete")), 1);
    }

    void signingOutMidRequestLeavesAnEmptyChat()
    {
        m_server->on("POST", completionsPath,
                     FakeHttpServer::sse(stalledAt(loopAnswer("slow answer"), "content_block_delta"), 5000ms));
        auto chat = makeChat();
        ChatFixture::send(*chat, QStringLiteral("first"));
        QVERIFY(m_server->waitForRequests(1));
        m_chat.authentication->set(false);
        // The request's connection is closed: its stalled answer can never arrive.
        QVERIFY(spinUntil([this] { return m_server->interruptedAnswers() == 1; }, 5000));
        ChatFixture::settle();
        QVERIFY(chat->chatMessages().isEmpty());
        QVERIFY(!chat->isSendingMessage());
        QVERIFY(!chat->hasActiveRequest());
    }

    void closingTheChatMidRequestIsSafe()
    {
        m_server->on("POST", completionsPath,
                     FakeHttpServer::sse(stalledAt(toolRoundAnswer(1, QStringLiteral("working")), "tool_use"), 5000ms));
        auto chat = makeChat();
        ChatFixture::send(*chat, QStringLiteral("first"));
        QVERIFY(m_server->waitForRequests(1));
        chat.reset();
        // The request's connection is closed: the tool call it held never arrives.
        QVERIFY(spinUntil([this] { return m_server->interruptedAnswers() == 1; }, 5000));
        ChatFixture::settle();
        QCOMPARE(m_server->requests("POST", completionsPath).size(), 1);
    }

    void aProposedPlanWaitsForTheUsersAnswer_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("status");
        QTest::newRow("approve") << "approve" << ChatPlans::answerText(PlanApprovalResult::approved())
                                 << int(PlanStatus::approved);
        QTest::newRow("reject") << "reject" << ChatPlans::answerText(PlanApprovalResult::rejected())
                                << int(PlanStatus::rejected);
        const QString feedback = QStringLiteral("He said \"no\"");
        QTest::newRow("feedback") << feedback
                                  << ChatPlans::answerText(PlanApprovalResult::requestChanges(feedback))
                                  << int(PlanStatus::rejected);
    }

    void aProposedPlanWaitsForTheUsersAnswer()
    {
        QFETCH(QString, action);
        QFETCH(QString, result);
        QFETCH(int, status);
        m_server->on("POST", completionsPath,
                     FakeHttpServer::sequence({FakeHttpServer::sse({planProposal()}),
                                                     FakeHttpServer::sse({loopAnswer("ok")})}));
        int releases = 0;
        m_releaseFreedMemory = [&releases] { ++releases; };
        auto chat = makeChat();
        QList<bool> sending;
        connect(chat.get(), &ChatViewModel::isSendingMessageChanged, this,
                [&sending, &chat] { sending.append(chat->isSendingMessage()); });
        ChatFixture::send(*chat, QStringLiteral("Plan it"));
        QVERIFY(spinUntil([&chat] { return chat->plans()->hasApprovalContinuation(); }, 15000));
        // The input is free for feedback while the request waits.
        QVERIFY(!chat->isSendingMessage());
        QVERIFY(chat->hasActiveRequest());
        const Plan plan = *chat->plans()->activePlan();
        QCOMPARE(plan.status, PlanStatus::awaitingApproval);
        QCOMPARE(plan.steps.size(), 2);
        QCOMPARE(m_server->requests("POST", completionsPath).size(), 1);
        // The idle moment passes while the plan waits: the request still
        // runs, and the stream handler keeps the turn's parts for the rest
        // of the answer.
        m_chat.clock.advance(ChatViewModel::idleMemoryReleaseDelay * 2);
        QCOMPARE(releases, 0);

        if (action == u"approve") {
            chat->plans()->approve(plan);
        } else if (action == u"reject") {
            chat->plans()->reject(plan);
        } else {
            chat->setIsPlanFeedbackMode(true);
            ChatFixture::send(*chat, action);
        }
        QVERIFY(ChatFixture::waitUntilIdle(*chat));
        QCOMPARE(sending, (QList<bool>{true, false, true, false}));
        QCOMPARE(int(chat->plans()->activePlan()->status), status);
        QCOMPARE(chat->chatMessages().size(), 2); // feedback is not a message of its own
        const QJsonObject toolMessage = completionBodies().at(1).value("messages").toArray().last().toObject();
        QCOMPARE(toolMessage.value("tool_call_id").toString(), QStringLiteral("p1"));
        QCOMPARE(toolMessage.value("content").toString(), result);
    }

    void aNewMessageRejectsTheWaitingPlan()
    {
        m_server->on("POST", completionsPath,
                     FakeHttpServer::sequence({FakeHttpServer::sse({planProposal()}),
                                                     FakeHttpServer::sse({loopAnswer("fast")})}));
        auto chat = makeChat();
        ChatFixture::send(*chat, QStringLiteral("Plan it"));
        QVERIFY(spinUntil([&chat] { return chat->plans()->hasApprovalContinuation(); }, 15000));
        const Plan plan = *chat->plans()->activePlan();
        ChatFixture::send(*chat, QStringLiteral("Never mind"));
        QVERIFY(ChatFixture::waitUntilIdle(*chat));
        QCOMPARE(chat->plans()->activePlan()->status, PlanStatus::rejected);
        QVERIFY(!chat->plans()->hasApprovalContinuation());

        // A late answer on the card resumes nothing.
        chat->plans()->approve(plan);
        ChatFixture::settle();
        QVERIFY(!chat->hasActiveRequest());
        QCOMPARE(m_server->requests("POST", completionsPath).size(), 2);
        // The proposal's answer showed nothing but the plan card: stopped, it leaves no empty message.
        QCOMPARE(chat->chatMessages().size(), 3);
        QCOMPARE(chat->chatMessages().at(2).plainTextContent(), QStringLiteral("fast"));
    }

    // An answer that fails before anything of it arrived leaves no empty
    // message: the chat shows the failure with the server's reason, saves no
    // empty answer, and the next request carries no empty assistant turn.
    void anAnswerThatFailsAtOnceLeavesNoEmptyMessage()
    {
        const QString reason = QStringLiteral("HTTP 429. Try again in 30 seconds.");
        m_server->on("POST", completionsPath,
                     FakeHttpServer::sequence({FakeHttpServer::empty(429).withHeader("Retry-After", "30"),
                                               FakeHttpServer::sse({loopAnswer("Fine now")})}));
        auto chat = makeChat();
        ChatFixture::send(*chat, QStringLiteral("Hello"));
        QVERIFY(ChatFixture::waitUntilIdle(*chat));

        QCOMPARE(chat->chatMessages().size(), 1);
        QVERIFY(chat->chatMessages().first().isFromUser);
        QCOMPARE(chat->failedAnswer().value_or(QStringLiteral("(none)")), reason);
        QCOMPARE(chat->errorMessage(), reason);
        QVERIFY(!m_chat.chatRepository->saved.isEmpty());
        QCOMPARE(m_chat.chatRepository->saved.last().messages, chat->chatMessages());

        ChatFixture::send(*chat, QStringLiteral("Again"));
        QVERIFY(ChatFixture::waitUntilIdle(*chat));
        QCOMPARE(chat->failedAnswer(), std::nullopt);
        const QJsonArray next = completionBodies().at(1).value("messages").toArray();
        QCOMPARE(next.size(), 3); // the unanswered question, a short assistant turn, the new one
        QVERIFY(!hasEmptyAssistantTurn(next));
        QCOMPARE(chat->chatMessages().size(), 3);
        QCOMPARE(chat->chatMessages().last().plainTextContent(), QStringLiteral("Fine now"));
    }

    // Retry sends the failed request again; a chat stored with an empty
    // answer (an older failure) opens without it and sends none.
    void retryingAFailedAnswerSendsItsRequestAgain()
    {
        m_server->on("POST", completionsPath,
                     FakeHttpServer::sequence({FakeHttpServer::empty(503),
                                                     FakeHttpServer::sse({loopAnswer("Second try")}),
                                                     FakeHttpServer::sse({loopAnswer("Third")})}));
        auto chat = makeChat();
        ChatFixture::send(*chat, QStringLiteral("Hello"));
        QVERIFY(ChatFixture::waitUntilIdle(*chat));
        QCOMPARE(chat->failedAnswer(), std::optional<QString>(QStringLiteral("HTTP 503")));
        chat->retryFailedAnswer();
        QVERIFY(ChatFixture::waitUntilIdle(*chat));
        QCOMPARE(chat->failedAnswer(), std::nullopt);
        QCOMPARE(chat->chatMessages().size(), 2);
        QCOMPARE(chat->chatMessages().last().plainTextContent(), QStringLiteral("Second try"));
        QCOMPARE(completionBodies().at(1).value("messages"), completionBodies().at(0).value("messages"));
        // Nothing left to retry.
        chat->retryFailedAnswer();
        ChatFixture::settle();
        QCOMPARE(m_server->requests("POST", completionsPath).size(), 2);

        ChatSession stored = storedChat(QStringLiteral("Older"), QStringLiteral("Old question"));
        const ChatMessage question = stored.messages.first();
        ChatMessage empty;
        empty.id = QUuid::createUuid();
        empty.content = {MessageContent::text(QString())};
        stored.messages.append(empty);
        chat->loadChatSession(stored);
        QCOMPARE(chat->chatMessages(), QList<ChatMessage>{question});
        ChatFixture::send(*chat, QStringLiteral("And now?"));
        QVERIFY(ChatFixture::waitUntilIdle(*chat));
        QVERIFY(!hasEmptyAssistantTurn(completionBodies().at(2).value("messages").toArray()));
    }

    // The offer to index a new project is the app's notice: it is never sent
    // to the model nor stored, and a chat holding nothing else is not saved.
    void theNewProjectPromptIsNeitherSentNorStored()
    {
        m_server->on("POST", completionsPath, FakeHttpServer::sse({loopAnswer("Hi")}));
        auto chat = makeChat();
        const qsizetype savedBefore = m_chat.chatRepository->saved.size();
        chat->postNewProjectPrompt(m_project.path());
        chat->loadChatSession(storedChat(QStringLiteral("Earlier"), QStringLiteral("Earlier question")));
        ChatFixture::settle();
        QVERIFY2(m_chat.chatRepository->saved.size() == savedBefore, "the notice alone was stored as a chat");

        chat->postNewProjectPrompt(m_project.path());
        ChatFixture::send(*chat, QStringLiteral("Hello"));
        QVERIFY(ChatFixture::waitUntilIdle(*chat));
        const QJsonArray sent = completionBodies().at(0).value("messages").toArray();
        for (const QJsonValue &message : sent)
            QVERIFY2(!QJsonDocument(message.toObject()).toJson().contains("New Project Detected"), "the notice was sent");
        QCOMPARE(sent.size(), 3); // the earlier question, its "no answer" turn, the new one
        QVERIFY(ChatViewModel::isNewProjectPrompt(chat->chatMessages().at(1)));
        const QList<ChatMessage> stored = m_chat.chatRepository->saved.last().messages;
        QCOMPARE(stored.size(), 3);
        QVERIFY(std::none_of(stored.cbegin(), stored.cend(), &ChatViewModel::isNewProjectPrompt));
    }

    // The memory an answer freed goes back to the system once, a moment
    // after the answer ended, and the stream handler lets go of its copies
    // of the answer first; an answer that starts in that moment puts both
    // off to its own end.
    void anEndedAnswerHandsItsMemoryBackOnce()
    {
        int releases = 0;
        const auto holdsNoAnswer = [this] {
            const QList<MessageContent> &parts = m_handler->currentSegments();
            const auto *text = parts.size() == 1 ? parts.first().as<MessageContent::Text>() : nullptr;
            return text && text->text.isEmpty();
        };
        m_releaseFreedMemory = [&releases, &holdsNoAnswer] {
            QVERIFY(holdsNoAnswer());
            ++releases;
        };
        m_server->on("POST", completionsPath,
                     FakeHttpServer::sequence({FakeHttpServer::sse({loopAnswer("one")}),
                                               FakeHttpServer::sse({loopAnswer("two")}),
                                               FakeHttpServer::sse({loopAnswer("three")})}));
        auto chat = makeChat();
        ChatFixture::send(*chat, QStringLiteral("First"));
        QVERIFY(ChatFixture::waitUntilIdle(*chat));
        ChatFixture::settle();
        QCOMPARE(releases, 0); // never on the answer's own path
        m_chat.clock.advance(ChatViewModel::idleMemoryReleaseDelay / 2);
        QCOMPARE(releases, 0);
        QVERIFY(!holdsNoAnswer());
        ChatFixture::send(*chat, QStringLiteral("Second"));
        QVERIFY(ChatFixture::waitUntilIdle(*chat));
        ChatFixture::settle();
        m_chat.clock.advance(ChatViewModel::idleMemoryReleaseDelay);
        QCOMPARE(releases, 1);
        QCOMPARE(chat->chatMessages().constLast().plainTextContent(), QStringLiteral("two"));
        m_chat.clock.advance(ChatViewModel::idleMemoryReleaseDelay * 10);
        QCOMPARE(releases, 1);

        ChatFixture::send(*chat, QStringLiteral("Third"));
        QVERIFY(ChatFixture::waitUntilIdle(*chat));
        ChatFixture::settle();
        m_chat.clock.advance(ChatViewModel::idleMemoryReleaseDelay);
        QCOMPARE(releases, 2);
        QCOMPARE(chat->chatMessages().size(), 6);
    }
};

} // namespace chat_answer_test

TANDRO_TEST_MAIN(chat_answer_test::ChatAnswerTest)
#include "tst_chat_answer.moc"
