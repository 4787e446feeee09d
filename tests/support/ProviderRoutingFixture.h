// The chat routing over real neighbours (store, keychain, fake backend) for the routing tests to derive from.
#pragma once

// The chat routing over real neighbours where they exist here: a store in a
// temporary folder, an in-memory keychain, the custom-model repository, the
// fake backend on loopback, and doubles for Copilot and the editor observer.
// A test class derives from it (after QObject) and calls setUpRouting() from
// init() and tearDownRouting() from cleanup(). Requests bypass any proxy.

#include "access/APIService.h"
#include "access/BYOKKeychainManager.h"
#include "access/KeychainStore.h"
#include "access/ProviderAPIService.h"
#include "access/TokenStore.h"
#include "store/CustomModelRepository.h"
#include "store/SwiftDataContainer.h"
#include "support/FakeHttpServer.h"
#include "support/FakeSecrets.h"
#include "support/KeychainInMemory.h"
#include "support/RoutingDoubles.h"
#include "support/StreamAnswers.h"
#include "support/Sync.h"
#include "support/VirtualClock.h"

#include <QNetworkProxy>
#include "support/TestFolder.h"
#include <QTest>

#include <chrono>
#include <memory>

namespace tandro::test {

// A custom model to add before a route is decided.
struct CustomModelSpec {
    QString modelId;
    CustomModelProviderType kind = CustomModelProviderType::custom;
    std::optional<QString> baseURL{};
    std::optional<QString> apiKey{};
    bool enabled = true;
};

class ProviderRoutingFixture {
protected:
    tandro::test::TestFolder m_dir;
    int m_round = 0;
    std::unique_ptr<SwiftDataContainer> m_store;
    std::unique_ptr<VirtualClock> m_clock;
    std::shared_ptr<InMemoryKeychainService> m_keychain;
    std::shared_ptr<CustomModelRepository> m_models;
    std::shared_ptr<FakeCopilotService> m_copilot;
    std::shared_ptr<FakeXcodeObserver> m_observer;
    std::unique_ptr<FakeHttpServer> m_server;
    std::shared_ptr<APIService> m_api;
    std::unique_ptr<ProviderAPIService> m_service;

    // A fresh store, keychain and server for each test; the backend token pair
// (the recognisable fake secrets) is signed in.
    void setUpRouting()
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        m_service.reset();
        m_models.reset();
        m_store.reset();
        auto opened = SwiftDataContainer::open(m_dir.filePath(QString::number(++m_round)));
        if (!opened.container)
            QFAIL(qPrintable(opened.fatalMessage));
        m_store = std::move(opened.container);
        m_clock = std::make_unique<VirtualClock>();
        m_keychain = std::make_shared<InMemoryKeychainService>();
        m_models = std::make_shared<CustomModelSwiftDataRepository>(m_store->mainContext(), m_keychain, *m_clock);
        m_copilot = std::make_shared<FakeCopilotService>();
        m_observer = std::make_shared<FakeXcodeObserver>();
        m_server = std::make_unique<FakeHttpServer>();
        auto keychainStore = std::make_shared<KeychainStore>(m_keychain, std::make_shared<InMemoryKeychainService>());
        auto tokens = std::make_shared<TokenStore>(keychainStore);
        runSync(tokens->saveTokens(fakesecret::accessToken, fakesecret::refreshToken));
        m_api = std::make_shared<APIService>(m_server->url(), tokens);
        makeService(m_models);
    }

    void tearDownRouting()
    {
        m_service.reset();
        m_api.reset();
        m_server.reset();
    }

    // The service under test, with a schema maker that names the tool it was made for.
    void makeService(std::shared_ptr<CustomModelRepository> models, const QString &persona = QStringLiteral("PERSONA"))
    {
        const ToolSchemaMaker schema = [](const ToolDefinition &t) {
            return QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                               {QStringLiteral("x-tool"), t.function.name}};
        };
        m_service = std::make_unique<ProviderAPIService>(m_api, std::make_shared<BYOKKeychainManager>(m_keychain),
                                                         std::move(models), m_copilot, m_observer, persona, schema);
    }

    // Adds the model one second after the previous one, so the newest is known.
    void addCustomModel(const CustomModelSpec &spec)
    {
        using namespace std::chrono_literals;
        runSync(m_models->createModel(spec.modelId, spec.modelId, spec.kind, spec.baseURL, spec.apiKey, 4096));
        m_clock->advance(1s);
        if (!spec.enabled) {
            CustomModelEntity row = runSync(m_models->getAllModels()).first();
            row.isEnabled = false;
            m_store->mainContext().update(row);
            m_store->mainContext().save();
        }
    }

    CollectedStream run(Channel<StreamChunk> channel) { return collectAll(std::move(channel)); }
};

} // namespace tandro::test
