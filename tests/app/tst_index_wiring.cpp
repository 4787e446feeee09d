// The code index in the registry and in every chat: one coordinator, index
// sync and mention service for the application, a new indexer per resolve.

#include "app/DependencyContainer.h"

#include "access/APIService.h"
#include "app/RegistryFixture.h"
#include "base/AppPaths.h"
#include "chat/ChatViewModel.h"
#include "index/EmbeddingService.h"
#include "index/IndexSyncService.h"
#include "index/MentionService.h"
#include "index/ProjectDatabaseCoordinator.h"
#include "support/FakeHttpServer.h"
#include "support/RoutingDoubles.h"
#include "support/TestMain.h"

#include <QFileInfo>
#include <QNetworkProxy>
#include <QTest>

using namespace tandro;

namespace index_wiring_test {

class IndexWiringTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void registryKeysAndChatServices()
    {
        test::RegistryFixture fixture;
        test::FakeHttpServer server;
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        fixture.registry->apiService().registerBuilder([&server](ServiceRegistry &r) {
            return std::make_shared<APIService>(server.url(), r.tokenStore().resolve());
        });
        registerXcodeObserver(*fixture.registry, std::make_shared<test::FakeXcodeObserver>());
        ServiceRegistry &registry = *fixture.registry;

        const auto coordinator = registry.projectDatabaseCoordinator().resolve();
        QCOMPARE(registry.projectDatabaseCoordinator().resolve(), coordinator);
        QCOMPARE(coordinator->baseDirectory(), *appPaths::applicationSupportSubdir("Tandro/Indexes"));
        QCOMPARE(registry.indexSyncService().resolve(), registry.indexSyncService().resolve());
        QCOMPARE(registry.mentionService().resolve(), registry.mentionService().resolve());
        QCOMPARE(registry.mentionService().resolve()->appleDocsURL(),
                 QString("https://developer.apple.com/tutorials/data/documentation/technologies.json"));
        QVERIFY(registry.embeddingService().resolve() != registry.embeddingService().resolve());
        QCOMPARE(registry.embeddingService().resolve()->maxFileBytes(), EmbeddingService::defaultMaxFileBytes);
        appPaths::openPreferences()->setValue(EmbeddingService::maxFileBytesPreferenceKey(), 4096);
        QCOMPARE(registry.embeddingService().resolve()->maxFileBytes(), qint64(4096));

        DependencyContainer facade(registry);
        const auto chat = facade.makeChatViewModel();
        const ChatServices &services = chat->services();
        QVERIFY(services.projectDatabaseCoordinator);
        QCOMPARE(services.mentionService.get(),
                 static_cast<MentionContentProtocol *>(registry.mentionService().resolve().get()));
        QCOMPARE(services.indexSyncService.get(),
                 static_cast<IndexSyncServiceProtocol *>(registry.indexSyncService().resolve().get()));
        QVERIFY(services.embeddingServiceFactory);
        QVERIFY(services.embeddingServiceFactory() != services.embeddingServiceFactory());
        // The chat's switch is the application's coordinator.
        QVERIFY(services.projectIndexCoordinator);
        services.projectIndexCoordinator->switchToProject(QStringLiteral("/p/App"));
        QCOMPARE(*coordinator->currentProjectPath(), QString("/p/App"));
    }
};

} // namespace index_wiring_test

TANDRO_TEST_MAIN(index_wiring_test::IndexWiringTest)
#include "tst_index_wiring.moc"
