// The providers page's services over real ones: keychain, store, preferences and a loopback key-test server.
#pragma once

// The user-key providers page's services over real parts: an in-memory
// keychain that can fail, the store in a temporary folder, preferences in a
// file of their own and a loopback OpenAI-compatible fake for key tests.

#include "store/CustomModelRepository.h"
#include "support/FakeHttpServer.h"
#include "support/KeychainInMemory.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "ui/models/APIKeysSettingsViewModel.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QSettings>
#include "support/TestFolder.h"
#include <QTest>

#include <memory>

namespace tandro::test {

// Answers like the keychain it wraps, after a pause.
class SlowKeychain final : public KeychainServiceProtocol {
public:
    SlowKeychain(std::shared_ptr<KeychainServiceProtocol> inner, Duration pause) : m_inner(std::move(inner)), m_pause(pause) {}
    QCoro::Task<void> store(QString value, QString key) override
    {
        co_await Clock::system().sleep(m_pause);
        co_await m_inner->store(value, key);
    }
    QCoro::Task<std::optional<QString>> retrieve(QString key) override
    {
        co_await Clock::system().sleep(m_pause);
        std::optional<QString> value = co_await m_inner->retrieve(key);
        co_return value;
    }
    QCoro::Task<void> remove(QString key) override
    {
        co_await Clock::system().sleep(m_pause);
        co_await m_inner->remove(key);
    }
    QCoro::Task<bool> exists(QString key) override { return m_inner->exists(key); }

private:
    std::shared_ptr<KeychainServiceProtocol> m_inner;
    Duration m_pause;
};

class ProvidersFixture {
public:
    ProvidersFixture()
    {
        keychain = std::make_shared<InMemoryKeychainService>();
        preferences = std::make_shared<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        services.byokKeychainManager = std::make_shared<BYOKKeychainManager>(keychain);
        services.byokSettingsStore = std::make_shared<BYOKSettingsStore>(preferences);
        models = std::make_shared<CustomModelSwiftDataRepository>(store.context(), keychain);
        services.customModelRepository = models;
        services.endpoint = [this](AIProvider) { return server.url() + QStringLiteral("/v1"); };
        answerModels(200);
    }

    // The provider's model list answers with this status (and after pause).
    void answerModels(int status, Duration pause = Duration(0))
    {
        const QJsonObject list{{QStringLiteral("object"), QStringLiteral("list")},
                               {QStringLiteral("data"), QJsonArray{}}};
        const QJsonObject refusal{{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), QStringLiteral("bad key")}}}};
        server.on("GET", QStringLiteral("/v1/models"),
                  FakeHttpServer::json(status, status == 200 ? list : refusal).withDelay(pause));
    }

    // The user-key manager answers only after pause.
    void useSlowKeychain(Duration pause)
    {
        services.byokKeychainManager = std::make_shared<BYOKKeychainManager>(std::make_shared<SlowKeychain>(keychain, pause));
    }

    // A view model whose loads have finished.
    std::unique_ptr<ui::APIKeysSettingsViewModel> makeViewModel()
    {
        auto viewModel = std::make_unique<ui::APIKeysSettingsViewModel>(services);
        waitUntilLoaded(*viewModel);
        return viewModel;
    }

    static void waitUntilLoaded(const ui::APIKeysSettingsViewModel &viewModel)
    {
        const bool loaded = QTest::qWaitFor([&viewModel] {
            for (AIProvider provider : allAIProviders)
                if (viewModel.isLoading(provider))
                    return false;
            return true;
        });
        if (!loaded)
            qWarning("the provider records did not load");
    }

    tandro::test::TestFolder dir;
    StoreFolderFixture store;
    FakeHttpServer server;
    std::shared_ptr<InMemoryKeychainService> keychain;
    std::shared_ptr<QSettings> preferences;
    std::shared_ptr<CustomModelSwiftDataRepository> models;
    ui::APIKeysSettingsServices services;
};

} // namespace tandro::test
