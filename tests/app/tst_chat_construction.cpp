// Tests of how chats are built from the registry: shared singletons, sign-out, analytics, the last release.
#include "app/DependencyContainer.h"

#include "access/APIService.h"
#include "access/SessionState.h"
#include "app/RegistryFixture.h"
#include "chat/ChatViewModel.h"
#include "services/AnalyticsService.h"
#include "store/SettingsRepository.h"
#include "support/FakeHttpServer.h"
#include "support/RoutingDoubles.h"
#include "support/TestMain.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QTest>
#include <QThread>

#include <thread>

using namespace tandro;

namespace {

// A registry whose backend is the fake server, with an editor observer registered.
struct FacadeFixture {
    // Members are destroyed in reverse order, so the container goes first, while the server and
    // the registry it was built over still exist.
    test::RegistryFixture fixture;
    test::FakeHttpServer server;
    std::unique_ptr<DependencyContainer> facade;

    FacadeFixture()
    {
        // Requests go straight to the fake server, whatever proxy the machine running the tests
        // has configured.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        // The builder keeps a pointer to this fixture and reads the server's address only when it
        // runs, so the fixture must stay where it was constructed.
        fixture.registry->apiService().registerBuilder([this](ServiceRegistry &r) {
            return std::make_shared<APIService>(server.url(), r.tokenStore().resolve());
        });
        registerXcodeObserver(*fixture.registry, std::make_shared<test::FakeXcodeObserver>());
        facade = std::make_unique<DependencyContainer>(*fixture.registry);
    }
};

// The events the application's analytics service was given, by name.
struct RecordedAnalytics final : AnalyticsServiceProtocol {
    // Kept in the order of tracking, so front() is the earliest event since the last clear().
    std::vector<std::pair<QString, QJsonObject>> tracked;
    void configure() override {}
    void setAnalyticsEnabled(bool) override {}
    void track(const AnalyticsEvent &event) override { tracked.emplace_back(event.name(), event.properties()); }
    void identify(const QString &, const QJsonObject &) override {}
    void flush() override {}
};

// Runs what is already queued. Several passes are made because handling one event can post
// another; processEvents does not wait when nothing is pending, so work that depends on a later
// answer may still be outstanding.
void settleChats()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class ChatConstructionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void twoChatsShareTheSingletonsButNotTheirOwnObjects()
    {
        FacadeFixture f;
        const auto first = f.facade->makeChatViewModel();
        const auto second = f.facade->makeChatViewModel();
        const ChatServices &a = first->services();
        const ChatServices &b = second->services();
        QCOMPARE(a.apiService, b.apiService);
        QCOMPARE(a.apiService, f.facade->apiService());
        QCOMPARE(a.providerAPIService, b.providerAPIService);
        QCOMPARE(a.xcodeObserver, b.xcodeObserver);
        QCOMPARE(a.toolSettingsStore, b.toolSettingsStore);
        QCOMPARE(a.memoryRepository, b.memoryRepository);
        QCOMPARE(a.customModelRepository, b.customModelRepository);
        QCOMPARE(a.systemMessageBuilder, b.systemMessageBuilder);
        QCOMPARE(a.copilotService, b.copilotService);
        // Two null pointers would compare equal, so both are shown to exist before the next lines
        // check that they are shared.
        QVERIFY(a.mcpClientService && a.xcodeMCPCodeApplier);
        QCOMPARE(a.mcpClientService, b.mcpClientService);
        QCOMPARE(a.xcodeMCPCodeApplier, b.xcodeMCPCodeApplier);
        QVERIFY(a.chatRepository != b.chatRepository);
        QVERIFY(a.settingsRepository != b.settingsRepository);
        QVERIFY(a.gitService != b.gitService);
        QVERIFY(a.streamingResponseHandler != b.streamingResponseHandler);
        QVERIFY(a.morphLLMProcessor != b.morphLLMProcessor);
        // Two pointers also differ when just one of them is null, so the first chat's own objects
        // are checked for presence too. The last three are checked for presence alone, not for
        // being separate.
        QVERIFY(a.chatRepository && a.settingsRepository && a.gitService && a.streamingResponseHandler &&
                a.morphLLMProcessor && a.checkpointRepository && a.fileCheckpointService && a.commandMessageBuilder);

        // The initial values, before the start-up tasks have run.
        QCOMPARE(first->models()->selected().name, QStringLiteral("Select a model"));
        QVERIFY(first->availableCommands().isEmpty());
        QVERIFY(first->changes()->autoApply());
        QCOMPARE(first->chatMode(), ChatMode::agent);
        QCOMPARE(first->tokenLimit(), 150000);
    }

    void theStoredThinkingSwitchIsRead()
    {
        FacadeFixture f;
        // Stored before the chat is made, and no events are processed before the check, so the
        // switch must be right without waiting for start-up tasks.
        f.fixture.registry->settingsRepository().resolve()->saveThinkingModeEnabled(true);
        const auto chat = f.facade->makeChatViewModel();
        QVERIFY(chat->thinkingMode());
    }

    void signingOutResetsTheChat()
    {
        FacadeFixture f;
        // Signed in first, so that the later false is a real change of state for the chat to react
        // to.
        f.facade->authenticationState()->setIsAuthenticated(true);
        const auto chat = f.facade->makeChatViewModel();
        // Start-up work runs before the draft is written, so that an empty draft at the end comes
        // from the sign-out and not from a late start-up step.
        settleChats();
        chat->setNewMessage(QStringLiteral("draft"));
        f.facade->authenticationState()->setIsAuthenticated(false);
        settleChats();
        QVERIFY(chat->newMessage().isEmpty());
    }

    void theChatReportsToTheApplicationsAnalytics()
    {
        FacadeFixture f;
        auto analytics = std::make_shared<RecordedAnalytics>();
        // Registered before the chat is made. The builder hands out the very object the test
        // holds, so the test can read what the chat reports.
        f.fixture.registry->analyticsService().registerBuilder([analytics](ServiceRegistry &) { return analytics; });
        const auto chat = f.facade->makeChatViewModel();
        settleChats();

        AIService model;
        model.id = QStringLiteral("m-1");
        model.name = QStringLiteral("Model One");
        model.provider = QStringLiteral("Acme");
        chat->models()->setSelected(model);
        // The selection may be reported only after events have run, so the test waits; front()
        // below also needs a list that is not empty.
        QVERIFY(test::spinUntil([&] { return !analytics->tracked.empty(); }));
        QCOMPARE(analytics->tracked.front().first, QStringLiteral("model_selected"));
        QCOMPARE(analytics->tracked.front().second,
                 (QJsonObject{{"model_id", "m-1"}, {"model_name", "Model One"}, {"provider", "Acme"}}));

        // Drops the selection event, so the count of one below covers the send alone.
        analytics->tracked.clear();
        // The length reported is of the trimmed text in characters as a reader sees them. The e
        // with its combining accent counts once, giving 5 for the word, then 1 for the space and 1
        // for the hand with its skin tone: 7. QString's own size would be 15, or 11 after
        // trimming.
        chat->setNewMessage(QStringLiteral("  he\u0301llo \U0001F44B\U0001F3FD  "));
        chat->sendMessage();
        QCOMPARE(analytics->tracked.size(), size_t(1));
        QCOMPARE(analytics->tracked.front().first, QStringLiteral("chat_message_sent"));
        QCOMPARE(analytics->tracked.front().second, (QJsonObject{{"message_length", 7},
                                                                 {"has_images", false},
                                                                 {"has_mentions", false},
                                                                 {"model_id", "m-1"}}));
    }

    void aChatWithoutAnalyticsStillSends()
    {
        FacadeFixture f;
        // The builder yields a null service, so both selecting a model and sending must cope with
        // having no analytics to report to.
        f.fixture.registry->analyticsService().registerBuilder(
            [](ServiceRegistry &) { return std::shared_ptr<AnalyticsServiceProtocol>(); });
        const auto chat = f.facade->makeChatViewModel();
        AIService model;
        model.id = QStringLiteral("m-1");
        chat->models()->setSelected(model);
        chat->setNewMessage(QStringLiteral("hello"));
        chat->sendMessage();
        // Checked straight after sending, with no events processed in between, so the message has
        // to join the list within the call itself.
        QCOMPARE(chat->chatMessages().size(), 1);
    }

    void theLastReleaseOnAnotherThreadDeletesOnTheMainThread()
    {
        FacadeFixture f;
        auto chat = f.facade->makeChatViewModel();
        // The owning pointer is moved away below, so this weak one is how the test sees the object
        // go without keeping it alive.
        QPointer<ChatViewModel> watched(chat.get());
        QThread *deletedOn = nullptr;
        // A direct connection runs the lambda on the thread that destroys the chat. A queued one
        // would run on the test's thread and record that thread even if the deletion had happened
        // elsewhere.
        connect(chat.get(), &QObject::destroyed, this, [&deletedOn] { deletedOn = QThread::currentThread(); },
                Qt::DirectConnection);
        // The reference moves into the lambda, so the other thread lets go of it. The lambda is
        // mutable because reset() changes its captured copy.
        std::thread releaser([held = std::move(chat)]() mutable { held.reset(); });
        releaser.join();
        // The main thread was blocked in join(), so a deletion handed over to it can only happen
        // once events are processed here.
        QVERIFY(test::spinUntil([&] { return watched.isNull(); }));
        QCOMPARE(deletedOn, QThread::currentThread());
    }
};

TANDRO_TEST_MAIN(ChatConstructionTest)
#include "tst_chat_construction.moc"
