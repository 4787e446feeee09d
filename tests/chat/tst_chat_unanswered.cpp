// Questions that got no answer (a failure, an empty answer, a Stop) and a
// keyring that stops mid-session, over the real provider route to the fake
// backend and to a user-key server: later requests still alternate turns,
// Retry sends the failed request again, and the session is read again once
// the keyring is back.
#include "chat/ChatViewModel.h"

#include "agent/StreamingResponseHandler.h"
#include "chat/LoopAnswers.h"
#include "support/ChatFixture.h"
#include "support/ProviderRoutingFixture.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <chrono>

namespace chat_unanswered_test {

using namespace tandro;
using namespace tandro::test;
using namespace std::chrono_literals;

class ChatUnansweredTest : public QObject, public ProviderRoutingFixture {
    Q_OBJECT

    ChatFixture m_chat;
    TestFolder m_project;

    std::unique_ptr<ChatViewModel> makeChat()
    {
        ChatServices services = m_chat.services();
        services.providerAPIService = std::shared_ptr<ProviderAPIService>(m_service.get(), [](ProviderAPIService *) {});
        services.streamingResponseHandler = std::make_shared<StreamingResponseHandler>(CodeBlockDetector());
        CodeContext context;
        context.projectPath = m_project.path();
        m_chat.observer->context = context;
        auto chat = std::make_unique<ChatViewModel>(services);
        ChatFixture::settle();
        chat->models()->setSelected(
            chatModel(QStringLiteral("tandro-large"), QStringLiteral("Large"), QStringLiteral("Tandro")));
        return chat;
    }

private Q_SLOTS:
    void init()
    {
        m_chat.chatRepository->models = {};
        setUpRouting();
    }
    void cleanup() { tearDownRouting(); }

    // A server whose chat template enforces alternating turns, on the
    // backend's route and on the user-key route: a question that failed, got
    // an empty answer or was stopped before anything arrived never leaves
    // two user turns in a row, and Retry sends the failed request again in
    // place of the failed exchange.
    void turnsAlternateAfterQuestionsWithoutAnswer_data()
    {
        QTest::addColumn<bool>("userKey");
        QTest::newRow("backend") << false;
        QTest::newRow("user key") << true;
    }
    void turnsAlternateAfterQuestionsWithoutAnswer()
    {
        QFETCH(bool, userKey);
        const QString path = userKey ? QStringLiteral("/v1/chat/completions") : completionsPath;
        const auto answer = [userKey](const char *text) {
            if (!userKey)
                return loopAnswer(QLatin1String(text));
            QByteArray body;
            if (*text)
                body += "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + QByteArray(text) + "\"}}]}\n\n";
            return body + "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
                          "data: [DONE]\n\n";
        };
        const QList<FakeResponse> script{FakeHttpServer::empty(500), FakeHttpServer::sse({answer("")}),
                                         FakeHttpServer::sse({": waiting\n\n", answer("late")}, 5000ms),
                                         FakeHttpServer::empty(500), FakeHttpServer::sse({answer("Fine")})};
        int served = 0;
        int refused = 0;
        m_server->on("POST", path, [&](const RecordedRequest &request) {
            QString previous;
            for (const QJsonValue &value : request.json().value("messages").toArray()) {
                const QString role = value.toObject().value("role").toString();
                if (role == previous && (role == u"user" || role == u"assistant")) {
                    ++refused;
                    return FakeHttpServer::json(
                        400, QJsonObject{{"error", QJsonObject{{"message", "Conversation roles must alternate "
                                                                           "user/assistant/user/assistant/..."}}}});
                }
                if (role != u"system")
                    previous = role;
            }
            return script.value(served++, FakeHttpServer::empty(500));
        });
        auto chat = makeChat();
        if (userKey) {
            addCustomModel({QStringLiteral("local-model"), CustomModelProviderType::custom, m_server->url() + "/v1"});
            chat->models()->setSelected(chatModel(QStringLiteral("local-model")));
        }

        ChatFixture::send(*chat, QStringLiteral("one"));   // 500
        QVERIFY(ChatFixture::waitUntilIdle(*chat));
        QVERIFY(chat->failedAnswer());
        ChatFixture::send(*chat, QStringLiteral("two"));   // an empty answer
        QVERIFY(ChatFixture::waitUntilIdle(*chat));
        ChatFixture::send(*chat, QStringLiteral("three")); // stopped before anything arrived
        QVERIFY(m_server->waitForRequests(3));
        chat->stopStreaming();
        QVERIFY(ChatFixture::waitUntilIdle(*chat));
        ChatFixture::send(*chat, QStringLiteral("four"));  // 500, then Retry
        QVERIFY(ChatFixture::waitUntilIdle(*chat));
        QVERIFY(chat->failedAnswer());
        chat->retryFailedAnswer();
        QVERIFY(ChatFixture::waitUntilIdle(*chat));

        QCOMPARE(refused, 0);
        const auto requests = m_server->requests("POST", path);
        QCOMPARE(requests.size(), 5);
        QCOMPARE(requests.at(4).json().value("messages"), requests.at(3).json().value("messages"));
        QStringList shown;
        for (const ChatMessage &message : chat->chatMessages())
            if (!message.plainTextContent().trimmed().isEmpty() || message.isFromUser)
                shown << message.plainTextContent();
        QCOMPARE(shown.filter(QStringLiteral("four")).size(), 1);
        QCOMPARE(chat->chatMessages().constLast().plainTextContent(), QStringLiteral("Fine"));
        QVERIFY(!chat->failedAnswer());
        QVERIFY(!hasEmptyAssistantTurn(requests.at(4).json().value("messages").toArray()));
    }

    // The keyring stops mid-session, or is left locked with its unlock prompt
    // dismissed: the question fails with the keyring's reason (never taken for
    // a signed-out session) and no request leaves; once the keyring is back,
    // Retry reads the session again and is answered.
    void aKeyringThatStopsAndComesBackIsReadAgain_data()
    {
        QTest::addColumn<bool>("leftLocked");
        QTest::addColumn<QString>("reason");
        QTest::newRow("stopped") << false << QStringLiteral("Failed to retrieve token from Keychain");
        QTest::newRow("left locked") << true << KeychainError::keyringLocked().message();
    }

    void aKeyringThatStopsAndComesBackIsReadAgain()
    {
        QFETCH(bool, leftLocked);
        QFETCH(QString, reason);
        m_server->on("POST", completionsPath, FakeHttpServer::sse({loopAnswer("Back")}));
        auto chat = makeChat();
        if (leftLocked)
            m_keychain->setLeftLocked(true);
        else
            m_keychain->failOn(InMemoryKeychainService::Operation::retrieve);
        ChatFixture::send(*chat, QStringLiteral("one"));
        QVERIFY(ChatFixture::waitUntilIdle(*chat));
        QCOMPARE(chat->errorMessage(), reason);
        QVERIFY(chat->failedAnswer());
        QCOMPARE(m_server->requests("POST", completionsPath).size(), 0);

        m_keychain->setLeftLocked(false);
        m_keychain->clearFailures();
        chat->retryFailedAnswer();
        QVERIFY(ChatFixture::waitUntilIdle(*chat));
        QCOMPARE(m_server->requests("POST", completionsPath).size(), 1);
        QCOMPARE(chat->chatMessages().constLast().plainTextContent(), QStringLiteral("Back"));
    }
};

} // namespace chat_unanswered_test

TANDRO_TEST_MAIN(chat_unanswered_test::ChatUnansweredTest)
#include "tst_chat_unanswered.moc"
