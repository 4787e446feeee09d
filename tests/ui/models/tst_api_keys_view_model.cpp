// Tests of the user-key view model: keys and flags loaded, connection tests, saves, keychain failures.
#include "ProvidersFixture.h"
#include "support/FakeSecrets.h"
#include "base/Async.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QTest>

namespace api_keys_view_model_test {

using namespace tandro;
using namespace tandro::ui;
using test::runSync;

namespace {

const QString openAIAccount = QStringLiteral("byok_openai");
const QString openRouterKey = QStringLiteral("sk-or-v1-TandroFakeSecret-router-77aa");
const QString anthropicKey = QStringLiteral("sk-ant-TandroFakeSecret-claude-31bb");

AIModelConfiguration apiKeysModel(const QString &name, const QString &baseURL = {}, const QString &key = {})
{
    AIModelConfiguration model = AIModelConfiguration::fresh();
    model.name = name;
    model.modelId = name + QStringLiteral("-id");
    model.baseURL = baseURL;
    model.apiKey = key;
    return model;
}

} // namespace

class APIKeysViewModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loadsKeysFlagsAndModels()
    {
        test::ProvidersFixture fixture;
        runSync(fixture.keychain->store(test::fakesecret::userKey, openAIAccount));
        runSync(fixture.keychain->store(anthropicKey, QStringLiteral("byok_anthropic")));
        fixture.preferences->setValue(QStringLiteral("byok_verified_anthropic"), true);
        runSync(fixture.models->createModel(QStringLiteral("Router"), QStringLiteral("a/b"),
                                            CustomModelProviderType::openRouter, std::nullopt, std::nullopt, 4096));
        runSync(fixture.models->createModel(QStringLiteral("Local"), QStringLiteral("llama"),
                                            CustomModelProviderType::custom, QStringLiteral("http://127.0.0.1:9/v1"),
                                            test::fakesecret::userKey, 4096));

        fixture.useSlowKeychain(std::chrono::milliseconds(20));
        APIKeysSettingsViewModel viewModel(fixture.services);
        QVERIFY(viewModel.isLoading(AIProvider::openAI));
        test::ProvidersFixture::waitUntilLoaded(viewModel);
        QVERIFY(!viewModel.isLoading(AIProvider::custom));

        const ProviderConfig openAI = viewModel.config(AIProvider::openAI);
        QCOMPARE(openAI.apiKey, test::fakesecret::userKey);
        QVERIFY(!openAI.isVerified);   // no verified preference: off
        QVERIFY(!openAI.isActive());
        QVERIFY(viewModel.config(AIProvider::anthropic).isActive());
        QCOMPARE(viewModel.config(AIProvider::gemini), ProviderConfig::fresh(AIProvider::gemini));
        QCOMPARE(viewModel.config(AIProvider::openRouter).modelConfigurations.size(), 1);
        const auto custom = viewModel.config(AIProvider::custom).modelConfigurations;
        QCOMPARE(custom.size(), 1);
        QCOMPARE(custom.first().apiKey, test::fakesecret::userKey);   // read back from the keychain
        QCOMPARE(custom.first().baseURL, QStringLiteral("http://127.0.0.1:9/v1"));
    }

    void unreadableKeyCountsAsNone()
    {
        test::ProvidersFixture fixture;
        runSync(fixture.keychain->store(test::fakesecret::userKey, openAIAccount));
        fixture.keychain->failOn(InMemoryKeychainService::Operation::retrieve, openAIAccount);
        auto viewModel = fixture.makeViewModel();
        QVERIFY(viewModel->config(AIProvider::openAI).apiKey.isEmpty());
        QVERIFY(!viewModel->showError());
    }

    void connectionTest_data()
    {
        QTest::addColumn<AIProvider>("provider");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("passed");
        QTest::addColumn<int>("requests");
        QTest::newRow("answered") << AIProvider::openAI << test::fakesecret::userKey << 200 << true << 1;
        QTest::newRow("refused") << AIProvider::openAI << test::fakesecret::userKey << 401 << false << 1;
        QTest::newRow("wrong form, never sent") << AIProvider::openAI << QStringLiteral("not-a-key") << 200 << false
                                                << 0;
        QTest::newRow("anthropic") << AIProvider::anthropic << anthropicKey << 200 << true << 1;
        QTest::newRow("openRouter") << AIProvider::openRouter << openRouterKey << 200 << true << 1;
    }
    void connectionTest()
    {
        QFETCH(AIProvider, provider);
        QFETCH(QString, key);
        QFETCH(int, status);
        QFETCH(bool, passed);
        test::ProvidersFixture fixture;
        fixture.answerModels(status);
        auto viewModel = fixture.makeViewModel();
        viewModel->setApiKey(provider, key);
        runSync(viewModel->testConnection(provider));

        QCOMPARE(viewModel->config(provider).isVerified, passed);
        QVERIFY(!viewModel->isTestingConnection());
        if (passed) {
            QVERIFY(viewModel->showSuccess());
            QCOMPARE(viewModel->successMessage(), QStringLiteral("Connection successful! API key is valid."));
        } else {
            QVERIFY(viewModel->showError());
            QCOMPARE(viewModel->errorMessage(), QStringLiteral("Connection test failed. Please check your API key."));
        }
        // A test alone stores nothing.
        QVERIFY(!fixture.preferences->contains(BYOKSettingsStore::verifiedKey(byokProviderType(provider))));
        QVERIFY(fixture.keychain->keys().isEmpty());

        const auto requests = fixture.server.requests(QByteArrayLiteral("GET"), QStringLiteral("/v1/models"));
        QTEST(int(requests.size()), "requests");
        if (requests.isEmpty())
            return;
        const test::RecordedRequest &request = requests.first();
        if (provider == AIProvider::anthropic) {
            QCOMPARE(request.header("x-api-key"), anthropicKey.toUtf8());
            QVERIFY(request.hasHeader("anthropic-version"));
        } else if (provider == AIProvider::openRouter) {
            QCOMPARE(request.header("X-Title"), QByteArrayLiteral("Tandro"));
            QCOMPARE(request.header("HTTP-Referer"), byok::siteAddress().toUtf8());
        } else {
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer " + key.toUtf8()));
        }
    }

    void refusedTests()
    {
        test::ProvidersFixture fixture;
        auto viewModel = fixture.makeViewModel();
        runSync(viewModel->testConnection(AIProvider::gemini));
        QCOMPARE(viewModel->errorMessage(), QStringLiteral("Please configure the provider first"));
        viewModel->setApiKey(AIProvider::gemini, QStringLiteral("  \n"));
        runSync(viewModel->saveConfiguration(AIProvider::gemini));
        QCOMPARE(viewModel->errorMessage(), QStringLiteral("Invalid configuration"));
        QVERIFY(!viewModel->isSaving());

        ProviderConfig custom = viewModel->config(AIProvider::custom);
        custom.modelConfigurations.append(apiKeysModel(QStringLiteral("m")));
        viewModel->setConfig(custom);
        runSync(viewModel->testConnection(AIProvider::custom));
        QCOMPARE(viewModel->errorMessage(),
                 QStringLiteral("Custom models are tested individually when added. Check each model's configuration."));
        QVERIFY(fixture.server.requests().isEmpty());
    }

    void slowTestShowsItsFlagAndSurvivesTheViewModel()
    {
        test::ProvidersFixture fixture;
        fixture.answerModels(200, std::chrono::milliseconds(300));
        auto viewModel = fixture.makeViewModel();
        viewModel->setApiKey(AIProvider::openAI, test::fakesecret::userKey);
        spawn(viewModel->testConnection(AIProvider::openAI), QStringLiteral("test"));
        QVERIFY(viewModel->isTestingConnection());
        QVERIFY(fixture.server.waitForRequests(1));
        viewModel.reset();   // the page goes while the test runs
        QVERIFY(test::spinUntilSpawnedTaskEnds(QStringLiteral("test")));
    }

    void saveKeepsOrDropsTheVerifiedFlag()
    {
        test::ProvidersFixture fixture;
        auto viewModel = fixture.makeViewModel();
        // A pasted key ending in a line break is saved trimmed.
        viewModel->setApiKey(AIProvider::openAI, test::fakesecret::userKey + QStringLiteral("\n"));
        runSync(viewModel->testConnection(AIProvider::openAI));
        viewModel->setExpandedProvider(AIProvider::openAI);
        runSync(viewModel->saveConfiguration(AIProvider::openAI));
        QCOMPARE(viewModel->successMessage(), QStringLiteral("Configuration saved successfully!"));
        QCOMPARE(viewModel->expandedProvider(), std::nullopt);
        QCOMPARE(fixture.keychain->rawData(openAIAccount), test::fakesecret::userKey.toUtf8());
        QCOMPARE(fixture.preferences->value(QStringLiteral("byok_verified_openai")).toBool(), true);
        // The endpoint differs from the provider's own, so it is kept too.
        QVERIFY(fixture.keychain->rawData(QStringLiteral("byok_openai_baseurl")));

        // Another key, tested or not, must be tested again.
        const QString other = QStringLiteral("sk-TandroFakeSecret-other-key-12");
        viewModel->setApiKey(AIProvider::openAI, other);
        runSync(viewModel->testConnection(AIProvider::openAI));
        runSync(viewModel->saveConfiguration(AIProvider::openAI));
        QCOMPARE(viewModel->successMessage(),
                 QStringLiteral("Configuration saved! Please test the connection to verify your API key."));
        QCOMPARE(fixture.preferences->value(QStringLiteral("byok_verified_openai")).toBool(), false);
        QCOMPARE(fixture.keychain->rawData(openAIAccount), other.toUtf8());
    }

    void failedKeychainWriteIsShown()
    {
        test::ProvidersFixture fixture;
        auto viewModel = fixture.makeViewModel();
        fixture.keychain->failOn(InMemoryKeychainService::Operation::store);
        viewModel->setExpandedProvider(AIProvider::gemini);
        viewModel->setApiKey(AIProvider::gemini, QStringLiteral("AIzaTandroFakeSecretGemini"));
        runSync(viewModel->saveConfiguration(AIProvider::gemini));
        QCOMPARE(viewModel->errorMessage(),
                 QStringLiteral("Failed to save configuration: Failed to store token in Keychain"));
        QVERIFY(!viewModel->showSuccess());
        QVERIFY(!viewModel->isSaving());
        QCOMPARE(viewModel->expandedProvider(), AIProvider::gemini);
        QVERIFY(!fixture.preferences->contains(QStringLiteral("byok_verified_gemini")));
    }

    void savingTheCustomProviderStoresNothing()
    {
        test::ProvidersFixture fixture;
        auto viewModel = fixture.makeViewModel();
        runSync(viewModel->addModelConfiguration(apiKeysModel(QStringLiteral("m"), QStringLiteral("http://127.0.0.1:1/v1")),
                                                 AIProvider::custom));
        runSync(viewModel->saveConfiguration(AIProvider::custom));
        QVERIFY(viewModel->showSuccess());
        QVERIFY(fixture.keychain->keys().isEmpty());
        QVERIFY(fixture.preferences->allKeys().isEmpty());
    }

    void deleteRemovesKeyFlagsAndTheProvidersModels()
    {
        test::ProvidersFixture fixture;
        auto viewModel = fixture.makeViewModel();
        runSync(viewModel->addModelConfiguration(apiKeysModel(QStringLiteral("r")), AIProvider::openRouter));
        runSync(viewModel->addModelConfiguration(apiKeysModel(QStringLiteral("c"), QStringLiteral("http://127.0.0.1:1/v1")),
                                                 AIProvider::custom));
        for (AIProvider provider : {AIProvider::openAI, AIProvider::openRouter}) {
            viewModel->setApiKey(provider, provider == AIProvider::openAI ? test::fakesecret::userKey : openRouterKey);
            runSync(viewModel->saveConfiguration(provider));
        }
        fixture.preferences->setValue(QStringLiteral("byok_selected_model_openrouter"), QStringLiteral("a/b"));

        runSync(viewModel->deleteConfiguration(AIProvider::openAI));
        QCOMPARE(runSync(fixture.models->getAllModels()).size(), 2);   // OpenAI leaves the models alone

        viewModel->setExpandedProvider(AIProvider::openRouter);
        runSync(viewModel->deleteConfiguration(AIProvider::openRouter));
        QCOMPARE(viewModel->successMessage(), QStringLiteral("Configuration deleted successfully!"));
        QCOMPARE(viewModel->config(AIProvider::openRouter), ProviderConfig::fresh(AIProvider::openRouter));
        QCOMPARE(viewModel->expandedProvider(), std::nullopt);
        const auto left = runSync(fixture.models->getAllModels());
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().name, QStringLiteral("c"));
        QVERIFY(fixture.keychain->keys().isEmpty());
        QVERIFY(fixture.preferences->allKeys().isEmpty());

        // Nothing stored: the delete still succeeds.
        runSync(viewModel->deleteConfiguration(AIProvider::gemini));
        QVERIFY(viewModel->showSuccess());
    }

    void failedDeletesAreShown()
    {
        test::ProvidersFixture fixture;
        auto viewModel = fixture.makeViewModel();
        viewModel->setApiKey(AIProvider::openAI, test::fakesecret::userKey);
        runSync(viewModel->saveConfiguration(AIProvider::openAI));
        fixture.keychain->failOn(InMemoryKeychainService::Operation::remove, openAIAccount);
        viewModel->setShowSuccess(false);
        runSync(viewModel->deleteConfiguration(AIProvider::openAI));
        QCOMPARE(viewModel->errorMessage(),
                 QStringLiteral("Failed to delete configuration: Failed to delete token from Keychain"));
        QVERIFY(!viewModel->showSuccess());
        QCOMPARE(viewModel->config(AIProvider::openAI).apiKey, test::fakesecret::userKey);
    }

    void modelsAreAddedUpdatedAndDeletedByID()
    {
        test::ProvidersFixture fixture;
        auto viewModel = fixture.makeViewModel();
        AIModelConfiguration model =
            apiKeysModel(QStringLiteral("Local"), QStringLiteral("http://127.0.0.1:1234/v1"), test::fakesecret::userKey);
        runSync(viewModel->addModelConfiguration(model, AIProvider::custom));
        auto stored = runSync(fixture.models->getAllModels());
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().id, model.id);

        // Emptied base URL and key: the store keeps both, and so does the row.
        AIModelConfiguration edited = model;
        edited.name = QStringLiteral("Renamed");
        edited.baseURL.clear();
        edited.apiKey.clear();
        edited.maxOutputTokens = 10'000'000'000;
        runSync(viewModel->updateModelConfiguration(edited, AIProvider::custom));
        const AIModelConfiguration row = viewModel->config(AIProvider::custom).modelConfigurations.first();
        QCOMPARE(row.name, QStringLiteral("Renamed"));
        QCOMPARE(row.baseURL, model.baseURL);
        QCOMPARE(row.apiKey, model.apiKey);
        stored = runSync(fixture.models->getAllModels());
        QCOMPARE(stored.first().baseURL, model.baseURL);
        QCOMPARE(stored.first().maxOutputTokens, 10'000'000'000);

        runSync(viewModel->updateModelConfiguration(apiKeysModel(QStringLiteral("ghost")), AIProvider::custom));
        QCOMPARE(viewModel->errorMessage(), QStringLiteral("Failed to update model: Custom model not found"));
        QCOMPARE(viewModel->config(AIProvider::custom).modelConfigurations.size(), 1);

        runSync(viewModel->deleteModelConfiguration(model.id, AIProvider::custom));
        QVERIFY(viewModel->config(AIProvider::custom).modelConfigurations.isEmpty());
        QVERIFY(runSync(fixture.models->getAllModels()).isEmpty());
        runSync(viewModel->deleteModelConfiguration(model.id, AIProvider::custom));
        QCOMPARE(viewModel->errorMessage(), QStringLiteral("Failed to delete model: Custom model not found"));
    }

    void failedAddLeavesTheList()
    {
        test::ProvidersFixture fixture;
        auto viewModel = fixture.makeViewModel();
        fixture.keychain->failOn(InMemoryKeychainService::Operation::store);
        runSync(viewModel->addModelConfiguration(
            apiKeysModel(QStringLiteral("m"), QStringLiteral("http://127.0.0.1:1/v1"), test::fakesecret::userKey),
            AIProvider::custom));
        QCOMPARE(viewModel->errorMessage(), QStringLiteral("Failed to add model: Failed to store token in Keychain"));
        QVERIFY(viewModel->config(AIProvider::custom).modelConfigurations.isEmpty());
    }
};

} // namespace api_keys_view_model_test

TANDRO_TEST_MAIN(api_keys_view_model_test::APIKeysViewModelTest)
#include "tst_api_keys_view_model.moc"
