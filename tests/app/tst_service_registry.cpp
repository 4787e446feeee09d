// Tests of the service registry: singletons, build order, fresh objects, and objects that wait for sign-in.
#include "access/APIService.h"
#include "access/ProviderAPIService.h"
#include "access/SessionState.h"
#include "agent/StreamingResponseHandler.h"
#include "agent/SystemMessageBuilder.h"
#include "agent/ToolSettingsStore.h"
#include "app/RegistryFixture.h"
#include "apply/CodeBlockDetector.h"
#include "apply/GitService.h"
#include "copilot/CopilotService.h"
#include "platform/sqlite/ModelContext.h"
#include "services/AnalyticsService.h"
#include "services/ErrorService.h"
#include "services/UpdaterService.h"
#include "store/AuthRepository.h"
#include "store/ChatRepository.h"
#include "store/SettingsRepository.h"
#include "store/SwiftDataContainer.h"
#include "support/RoutingDoubles.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tandro;
using tandro::test::FakeXcodeObserver;
using tandro::test::RegistryFixture;

namespace {

// A token whose payload carries the claim "sub".
QString tokenForSubject(const QString &subject)
{
    // Only the middle part depends on the subject; the parts before and after it are fixed text.
    // Base64url without the trailing equals signs is how a JWT writes its payload, so code that
    // splits at the dots can decode it. No signature is computed, so the token suits readers of
    // the payload and not a check of the signature.
    const QByteArray payload = QJsonDocument(QJsonObject{{QStringLiteral("sub"), subject}}).toJson(QJsonDocument::Compact);
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") +
           QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".c2ln");
}

} // namespace

// Each test makes its own RegistryFixture, resolves keys on its registry and compares the pointers
// it gets: equal pointers mean one held instance, different ones a fresh object per resolve. Where
// pointers cannot tell enough, the tests count instead: builder runs, entries in a build log,
// owners of a shared_ptr, or operations on the fake keychain.
class ServiceRegistryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Resolves keys that all rest on the key store and checks through the fixture's counters that
    // its builders ran once.
    void singletonsAreBuiltOnceAndShared()
    {
        RegistryFixture f;
        QCOMPARE(f.keychainBuilds, 0); // nothing is built when the registry is made
        // One resolve of the API service is enough to build the keychain and the key store beneath
        // it, which takes both counters from 0 to 1.
        const auto api = f.registry->apiService().resolve();
        QCOMPARE(f.keychainBuilds, 1);
        QCOMPARE(f.keyStoreBuilds, 1);
        QCOMPARE(f.registry->apiService().resolve(), api);
        // The API service exposes its token store by reference, so the address is compared with
        // the one the registry hands out.
        QCOMPARE(f.registry->tokenStore().resolve().get(), &api->tokenStore());
        QCOMPARE(f.registry->authenticationState().resolve(), f.registry->authenticationState().resolve());
        QCOMPARE(f.registry->authRepository().resolve(), f.registry->authRepository().resolve());
        // The token store, authentication state and auth repository have been resolved since the
        // last count. A second build for one of them would show here as 2.
        QCOMPARE(f.keychainBuilds, 1);
        QCOMPARE(f.keyStoreBuilds, 1);
        // The key store's migrations ran with that one build: their flags are set.
        const auto preferences = appPaths::openPreferences();
        QVERIFY(preferences->value(QStringLiteral("tokensMigratedToKeychain")).toBool());
    }

    // Replaces five builders with ones that log their key, then resolves the auth repository
    // alone. The log gives the order in which its dependencies are finished.
    void firstResolveBuildsItsChainInOrder()
    {
        RegistryFixture f;
        // The builders below capture this list by reference, so none of them may run after the
        // test returns.
        QStringList built;
        f.registry->keychainService().registerBuilder([&](ServiceRegistry &) {
            built << QStringLiteral("keychainService");
            return std::shared_ptr<KeychainServiceProtocol>(f.keychain);
        });
        f.registry->keychainStore().registerBuilder([&](ServiceRegistry &r) {
            // The dependency is resolved before the name is logged, so the log holds the order of
            // completion. Logging first would put keychainStore ahead of keychainService.
            auto keychain = r.keychainService().resolve();
            built << QStringLiteral("keychainStore");
            return std::make_shared<KeychainStore>(keychain, f.legacyKeychain);
        });
        f.registry->authenticationState().registerBuilder([&](ServiceRegistry &r) {
            // A builder has to return a finished object, so runSync drives the create coroutine to
            // its end here. The token store keeps its own builder and so does not appear in the
            // log.
            auto state = test::runSync(AuthenticationState::create(r.tokenStore().resolve()));
            built << QStringLiteral("authenticationState");
            return state;
        });
        f.registry->swiftDataContainer().registerBuilder([&](ServiceRegistry &) {
            built << QStringLiteral("swiftDataContainer");
            return std::shared_ptr<SwiftDataContainer>(SwiftDataContainer::openOrStop());
        });
        f.registry->userSessionManager().registerBuilder([&](ServiceRegistry &r) {
            // The token store and the keychain beneath it are already held by this point, so this
            // resolve adds no second keychain entry to the log.
            auto session = test::runSync(UserSessionManager::create(r.tokenStore().resolve()));
            built << QStringLiteral("userSessionManager");
            return session;
        });
        f.registry->authRepository().resolve();
        // The comparison covers order as well as content: the same five names in another order
        // would fail.
        QCOMPARE(built, (QStringList{"keychainService", "keychainStore", "authenticationState", "swiftDataContainer",
                                     "userSessionManager"}));
        // The repository is held now, so a second resolve runs no builder and the log stays at
        // five entries.
        f.registry->authRepository().resolve();
        QCOMPARE(built.size(), 5);
    }

    // Covers both kinds of key side by side, then saves through one chat repository and reads
    // through another to show that fresh objects still work on common data.
    void perResolveKeysGiveFreshObjectsOverSharedSingletons()
    {
        RegistryFixture f;
        // The observer key gives null until an observer is registered, as the next test shows, so
        // one is put in place before the provider service is built.
        registerXcodeObserver(*f.registry, std::make_shared<FakeXcodeObserver>());
        const auto settingsA = f.registry->settingsRepository().resolve();
        const auto settingsB = f.registry->settingsRepository().resolve();
        // Both results are kept in variables, so both objects are alive and different pointers do
        // mean different objects.
        QVERIFY(settingsA != settingsB);
        const auto context = f.registry->modelContext().resolve();
        QCOMPARE(f.registry->modelContext().resolve(), context);

        const auto chatA = f.registry->chatRepository().resolve();
        const auto chatB = f.registry->chatRepository().resolve();
        // The null checks matter: one null pointer beside a good one would also count as
        // different.
        QVERIFY(chatA && chatB && chatA != chatB);
        QCOMPARE(f.registry->providerAPIService().resolve(), f.registry->providerAPIService().resolve());
        QCOMPARE(f.registry->toolSettingsStore().resolve(), f.registry->toolSettingsStore().resolve());

        // Both temporaries live until the end of the full expression, so the second object cannot
        // be given the freed address of the first. Resolving in two separate statements without
        // keeping the results would lose that.
        QVERIFY(f.registry->streamingResponseHandler().resolve() != f.registry->streamingResponseHandler().resolve());
        QVERIFY(f.registry->codeBlockDetector().resolve() != f.registry->codeBlockDetector().resolve());
        QVERIFY(f.registry->gitService().resolve() != f.registry->gitService().resolve());
        QCOMPARE(f.registry->systemMessageBuilder().resolve(), f.registry->systemMessageBuilder().resolve());
        QCOMPARE(f.registry->errorService().resolve(), f.registry->errorService().resolve());
        QCOMPARE(f.registry->updaterService().resolve(), f.registry->updaterService().resolve());
        QCOMPARE(f.registry->automaticUpdateCheck().resolve(), f.registry->automaticUpdateCheck().resolve());
        QCOMPARE(f.registry->analyticsService().resolve(), f.registry->analyticsService().resolve());

        // Two chat repositories share the store: what one saves the other reads.
        ChatSession session;
        session.id = QUuid::createUuid();
        session.title = QStringLiteral("shared store");
        // A fixed UTC time keeps the record independent of the machine's clock and time zone.
        session.createdAt = session.lastMessageAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC);
        // runSync returns when the save is complete, so the read that follows cannot overtake it.
        test::runSync(chatA->saveChatSession(session));
        const QList<ChatSession> history = test::runSync(chatB->getChatHistory());
        // Exactly one session also shows that the store was empty before this save.
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.first().title, QStringLiteral("shared store"));
    }

    // Registers two observers in turn and resolves the provider service between them, to separate
    // what a new registration replaces from what stays as built.
    void observerRegistrationAffectsLaterResolvesOnly()
    {
        RegistryFixture f;
        QVERIFY(!f.registry->xcodeObserver().resolve());
        auto first = std::make_shared<FakeXcodeObserver>();
        registerXcodeObserver(*f.registry, first);
        // QCOMPARE wants the same type on both sides, so the fake's pointer is converted to the
        // interface pointer.
        QCOMPARE(f.registry->xcodeObserver().resolve(), std::shared_ptr<XcodeObserverProtocol>(first));
        const auto providers = f.registry->providerAPIService().resolve();

        auto second = std::make_shared<FakeXcodeObserver>();
        registerXcodeObserver(*f.registry, second);
        QCOMPARE(f.registry->xcodeObserver().resolve(), std::shared_ptr<XcodeObserverProtocol>(second));
        // Built with the first observer, kept.
        QCOMPARE(f.registry->providerAPIService().resolve(), providers);
        // The local variable is one owner and the provider service the other. If the registry had
        // kept the replaced observer, the count would be 3.
        QCOMPARE(first.use_count(), 2); // the test's and the provider service's
    }

    // The new builders return null, a result the old ones did not give for the checkpoint
    // repository, so a null tells that the new builder ran.
    void registeringABuilderDropsTheHeldInstance()
    {
        RegistryFixture f;
        const auto before = f.registry->checkpointRepository().resolve();
        QCOMPARE(f.registry->checkpointRepository().resolve(), before);
        f.registry->modelSettingsRepository().registerBuilder([](ServiceRegistry &) { return nullptr; });
        QVERIFY(!f.registry->modelSettingsRepository().resolve());
        // This key already holds an instance. If registering left it in place, the next resolve
        // would return the same pointer as before and not null.
        f.registry->checkpointRepository().registerBuilder([](ServiceRegistry &) { return nullptr; });
        QVERIFY(!f.registry->checkpointRepository().resolve());
    }

    // Points the Copilot setting at a script that creates a marker file, so a launch can be seen
    // from outside. The keys are resolved first and must leave no marker; then the service is
    // started on purpose and must leave one.
    void theCopilotKeysShareOneServiceAndStartNothing()
    {
        // A server program that leaves a mark when it is launched.
        const QString marker = QDir::home().filePath(QStringLiteral("server-launched"));
        const QString program = QDir::home().filePath(QStringLiteral("fake-language-server"));
        {
            // The inner block destroys the QFile, which flushes and closes the script before it
            // can be launched.
            QFile script(program);
            QVERIFY(script.open(QIODevice::WriteOnly));
            // The script creates the marker and exits without answering as a language server, so a
            // start must fail even though the launch works. The quotes keep a home path with
            // spaces in one piece.
            script.write("#!/bin/sh\ntouch \"" + marker.toUtf8() + "\"\n");
        }
        // Without the owner's execute bit the system would refuse to launch the script, and the
        // marker would not appear.
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Stored before the registry exists, so the path is in place whenever the services come to
        // read it.
        appPaths::openPreferences()->setValue(QStringLiteral("copilot_language_server_path"), program);

        RegistryFixture f;
        const std::shared_ptr<CopilotService> service = f.registry->copilotService().resolve();
        QVERIFY(service);
        QCOMPARE(f.registry->copilotService().resolve(), service);
        // An interface base can sit at another address than the whole object, so the service is
        // cast to the same interface before the raw pointers are compared.
        QCOMPARE(f.registry->copilotSignOut().resolve().get(), static_cast<CopilotSignOutProtocol *>(service.get()));
        QCOMPARE(f.registry->copilotStateProvider().resolve().get(),
                 static_cast<CopilotStateProviderProtocol *>(service.get()));
        QVERIFY(f.registry->authRepository().resolve()); // signs out of Copilot through the same service
        const std::shared_ptr<CopilotLSPClient> client = f.registry->copilotLSPClient().resolve();
        QVERIFY(!service->isConnected());
        QCOMPARE(client->serverProcessId(), qint64(0));
        QVERIFY(!QFile::exists(marker));

        // The service keeps its client when the registry goes, and launches the
        // configured program only when asked to start.
        f.registry.reset();
        bool failed = false;
        // The flag turns a start that returns normally into a failure of the test.
        try {
            test::runSync(service->start());
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        // The script runs in its own process and may create the marker a little after start has
        // thrown, so the test waits for the file.
        QVERIFY(test::spinUntil([&] { return QFile::exists(marker); }));
        test::runSync(service->stop());
    }

    // The session objects are made without touching the keychain (a locked
    // one would hold the first window): signed out and no user until the
    // start-up check has read the stored token.
    void sessionObjectsWaitForTheStartUpCheck()
    {
        RegistryFixture f;
        // Both tokens go straight into the fake keychain, so there is a stored sign-in that the
        // session objects could have read.
        test::runSync(f.keychain->store(tokenForSubject(QStringLiteral("8C3A0F7E-AAAA-4BBB-8CCC-0123456789AB")),
                                        QStringLiteral("access_token")));
        test::runSync(f.keychain->store(QStringLiteral("refresh"), QStringLiteral("refresh_token")));
        // The key store is built before the count is taken, so whatever its build does to the
        // keychain is not charged to the session objects.
        f.registry->keychainStore().resolve();
        const int before = f.keychain->operationCount();
        QVERIFY(!f.registry->authenticationState().resolve()->isAuthenticated());
        QVERIFY(!f.registry->userSessionManager().resolve()->currentUserId());
        // The signed-out values alone could also come from a failed read; the unchanged count
        // shows that no operation took place.
        QCOMPARE(f.keychain->operationCount(), before);
    }

    // The same two answers with no token stored by the test, where signed out is also the final
    // state.
    void signedOutWithoutAToken()
    {
        RegistryFixture f;
        QVERIFY(!f.registry->authenticationState().resolve()->isAuthenticated());
        QVERIFY(!f.registry->userSessionManager().resolve()->currentUserId());
    }
};

// The class has Q_OBJECT and is declared in a .cpp file, so the moc output has to be included
// after it.
TANDRO_TEST_MAIN(ServiceRegistryTest)
#include "tst_service_registry.moc"
