// Tests of a user's account journey: sign in, open the account pages, switch docs on, and the chat offers it.
#include "AccountSettingsDoubles.h"
#include "access/APIService.h"
#include "access/AccountRequests.h"
#include "base/Async.h"
#include "store/GeneratorSettingsRepository.h"
#include "store/SwiftDataContainer.h"
#include "support/AppConfigDoubles.h"
#include "support/ChatFixture.h"
#include "support/FakeHttpServer.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "ui/settings/BillingUsageView.h"
#include "ui/settings/DocGeneratorView.h"
#include "ui/settings/GeneratorPageWidgets.h"
#include "ui/settings/ProfileView.h"
#include "ui/settings/SettingsView.h"

#include <QAbstractButton>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QSignalSpy>
#include "support/TestFolder.h"
#include <QTest>

namespace account_journey_test {

using namespace tandro;
using namespace tandro::ui;
using test::FakeHttpServer;

namespace {

// The configuration request of the backend client, as the application wires it.
class JourneyConfigSource final : public AppConfigSourceProtocol {
public:
    explicit JourneyConfigSource(std::shared_ptr<APIService> api) : m_api(std::move(api)) {}
    QCoro::Task<AppConfigFetchResult> getAppConfig() override
    {
        // The copy lives in the coroutine frame and keeps the client alive across the co_await,
        // even if this source is destroyed while the request is under way.
        const std::shared_ptr<APIService> api = m_api;
        const APIService::AppConfigWithHeaders answer = co_await tandro::getAppConfig(*api);
        co_return AppConfigFetchResult{answer.config, answer.etag, answer.maxAge};
    }

private:
    std::shared_ptr<APIService> m_api;
};

} // namespace

// A single test whose steps build on each other: the saved tokens authorise the page requests, and
// the docs repository shared by sheet and chat carries the switch from one to the other.
class AccountJourneyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void signInOpenAccountPagesSwitchDocsOnAndTheChatOffersIt()
    {
        // Applies to the whole application, so requests reach the fake server directly.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        FakeHttpServer server;
        server.on("POST", "/api/v1/auth/login",
                  FakeHttpServer::json(200, QJsonObject{{"access_token", "access-1"},
                                                        {"refresh_token", "refresh-1"},
                                                        {"token_type", "bearer"}}));
        // The configuration says 1234.56 credits and the balance below says 640. The different
        // figures show which page reads which source.
        server.on("GET", "/api/v1/app/config", FakeHttpServer::json(200, test::accountConfig().toJson()));
        server.on("GET", "/api/v1/credits/balance",
                  FakeHttpServer::json(200, QJsonObject{{"total_remaining", "640"},
                                                        {"monthly_remaining", "1000"},
                                                        {"purchased_remaining", "0"}}));

        tandro::test::TestFolder folder;
        auto opened = SwiftDataContainer::open(folder.path());
        QVERIFY(opened.container);
        ModelContext &context = opened.container->mainContext();
        // One token store serves both the client and the signed-in flag, so the tokens saved after
        // login are the ones later requests send.
        auto tokens = test::tokenStoreInMemory(std::make_shared<InMemoryKeychainService>());
        auto api = std::make_shared<APIService>(server.url(), tokens);
        auto state = std::make_shared<AuthenticationState>(tokens);

        // Sign in against the backend.
        const TokenResponse signedIn =
            test::runSync(login(*api, LoginRequest{QStringLiteral("ada@example.com"), QStringLiteral("secret")}));
        // The login call only returns the tokens; storing them and raising the flag are separate
        // steps. The tokens go first, so whatever reacts to the flag finds them in place.
        test::runSync(tokens->saveTokens(signedIn.access_token, signedIn.refresh_token));
        state->setIsAuthenticated(true);

        JourneyConfigSource source(api);
        test::CurrentUserDouble user;
        // The same id that accountConfig() puts into the configuration by default.
        user.userId = QStringLiteral("u1");
        SettingsServices services;
        services.apiService = api;
        services.authenticationState = state;
        services.authRepository = std::make_shared<test::SignOutAuthRepository>(state);
        services.appConfigRepository = std::make_shared<AppConfigSwiftDataRepository>(context, source, user);
        auto docs = std::make_shared<DocGeneratorSettingsSwiftDataRepository>(context);
        services.docGeneratorSettingsRepository = docs;
        services.testGeneratorSettingsRepository = std::make_shared<TestGeneratorSettingsSwiftDataRepository>(context);

        test::ChatFixture chat;
        ChatServices chatServices = chat.services();
        chatServices.docGeneratorSettingsRepository = docs;
        ChatViewModel chatModel(chatServices);
        test::ChatFixture::settle();
        // The starting point: without this check the final one could pass with docs offered all
        // along.
        QVERIFY(!chatModel.availableCommands().contains(ChatCommand::docs));

        auto *sheet = new SettingsView(services);
        // The sheet deletes itself on closing, so neither it nor the page pointers taken from it
        // may be used after the back button is clicked.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // Closing the sheet is what makes the chat look at its commands again. The chat model is
        // the context object, so the connection ends with it.
        connect(sheet, &SettingsView::closed, &chatModel,
                [&chatModel] { spawn(chatModel.updateAvailableCommands(), QStringLiteral("commands")); });
        sheet->show();

        auto *profile = qobject_cast<ProfileView *>(sheet->currentPage());
        QVERIFY(profile);
        QVERIFY(test::spinUntil([&] { return profile->nameText() == u"Ada Lovelace"; }));
        // The fraction of 1234.56 is cut off, not rounded up to 1235.
        QCOMPARE(profile->creditsText(), QStringLiteral("1234 credits"));

        sheet->select(AccountOption::billing);
        auto *billing = qobject_cast<BillingUsageView *>(sheet->currentPage());
        QVERIFY(billing);
        QVERIFY(test::spinUntil([&] { return billing->showsCreditsSection(); }));
        QCOMPARE(billing->figureText(), QStringLiteral("640"));
        // 640 of the monthly 1000 is 64%.
        QCOMPARE(billing->ringText(), QStringLiteral("64%"));
        QCOMPARE(server.requests("GET", "/api/v1/credits/balance").last().header("Authorization"),
                 QByteArray("Bearer access-1"));

        sheet->select(AutomationOption::docGenerator);
        auto *docPage = qobject_cast<DocGeneratorView *>(sheet->currentPage());
        QVERIFY(docPage);
        // The click waits until the page has finished loading its setting.
        QVERIFY(test::spinUntil([&] { return !docPage->showsSpinner(); }));
        docPage->enableToggle()->checkBox()->click();

        // Closes the sheet, which emits closed() and so starts the refresh connected above.
        sheet->backButton()->click();
        QVERIFY(test::spinUntil([&] { return chatModel.availableCommands().contains(ChatCommand::docs); }));
        // Only docs was switched on, so the other generator must not appear with it.
        QVERIFY(!chatModel.availableCommands().contains(ChatCommand::tests));
    }
};

} // namespace account_journey_test

TANDRO_TEST_GUI_MAIN(account_journey_test::AccountJourneyTest)
#include "tst_account_journey.moc"
