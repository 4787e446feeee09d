// Tests of the user's own provider keys: validity, base addresses, where keys may go, the connection test.
#include "access/BYOKConfiguration.h"
#include "access/BYOKKeychainManager.h"
#include "access/BYOKSettingsStore.h"
#include "access/OpenAIClientFactory.h"
#include "access/ProviderAPIError.h"
#include "access/UniversalBYOKProvider.h"
#include "support/FakeSecrets.h"
#include "support/KeychainInMemory.h"
#include "support/RoutingDoubles.h"
#include "support/FakeHttpServer.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QNetworkProxy>
#include "support/TestFolder.h"

using namespace tandro;
using test::FakeHttpServer;

namespace {

using Op = InMemoryKeychainService::Operation;

struct ValidityCase {
    const char *name;
    BYOKProviderType type;
    QString key;
    QString baseURL;
    bool valid;
};

QList<ValidityCase> validityCases()
{
    const QString openAI = byok::defaultBaseURL(BYOKProviderType::openAI);
    const QString gemini = byok::defaultBaseURL(BYOKProviderType::gemini);
    const QString local = byok::defaultBaseURL(BYOKProviderType::local);
    return {
        {"empty openRouter key", BYOKProviderType::openRouter, "", openAI, false},
        {"empty openAI key", BYOKProviderType::openAI, "", openAI, false},
        {"empty anthropic key", BYOKProviderType::anthropic, "", openAI, false},
        {"empty gemini key", BYOKProviderType::gemini, "", gemini, false},
        {"empty local key", BYOKProviderType::local, "", local, false},
        {"openAI key", BYOKProviderType::openAI, "sk-proj-abc", openAI, true},
        {"openAI without prefix", BYOKProviderType::openAI, "pk-abc", openAI, false},
        {"anthropic key", BYOKProviderType::anthropic, "sk-ant-api03-x", openAI, true},
        {"anthropic with only OpenAI form", BYOKProviderType::anthropic, "sk-abc", openAI, false},
        {"openRouter key", BYOKProviderType::openRouter, "sk-or-v1-abc", openAI, true},
        {"openRouter with only OpenAI form", BYOKProviderType::openRouter, "sk-abc", openAI, false},
        {"gemini with Google prefix", BYOKProviderType::gemini, "AIzaShort", gemini, true},
        {"gemini 21 characters", BYOKProviderType::gemini, QString(21, u'x'), gemini, true},
        {"gemini 20 characters", BYOKProviderType::gemini, QString(20, u'x'), gemini, false},
        {"local any key", BYOKProviderType::local, "anything", local, true},
        {"local unparseable URL", BYOKProviderType::local, "anything", "http://exa mple/v1", false},
        {"local URL without host", BYOKProviderType::local, "anything", "localhost:1234/v1", false},
        {"local URL of another scheme", BYOKProviderType::local, "anything", "ftp://host/v1", false},
    };
}

struct ParseCase {
    const char *name;
    QString baseURL;
    OpenAIClientFactory::URLComponents expected;
};

QList<ParseCase> parseCases()
{
    return {
        {"http with port and path", "http://localhost:1234/v1", {"localhost", 1234, "http", "/v1"}},
        {"https without port", "https://generativelanguage.googleapis.com/v1beta/openai",
         {"generativelanguage.googleapis.com", 443, "https", "/v1beta/openai"}},
        {"http without port", "http://10.0.0.5/api", {"10.0.0.5", 80, "http", "/api"}},
        {"trailing slash", "https://openrouter.ai/api/v1/", {"openrouter.ai", 443, "https", "/api/v1"}},
        {"no path", "https://example.com", {"example.com", 443, "https", "/v1"}},
        {"only a slash", "https://example.com/", {"example.com", 443, "https", ""}},
        {"no scheme", "//example.com/v2", {"example.com", 443, "https", "/v2"}},
    };
}

} // namespace

class UserKeysTest : public QObject {
    Q_OBJECT
private:
    std::shared_ptr<InMemoryKeychainService> m_keychain;
    std::unique_ptr<BYOKKeychainManager> m_manager;

private Q_SLOTS:
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    void init()
    {
        m_keychain = std::make_shared<InMemoryKeychainService>();
        m_manager = std::make_unique<BYOKKeychainManager>(m_keychain);
    }

    void providerVocabulary()
    {
        QStringList raw, names;
        for (BYOKProviderType type : byok::allProviderTypes()) {
            raw << byok::rawValue(type);
            names << byok::displayName(type);
            QCOMPARE(byok::providerTypeFromRawValue(byok::rawValue(type)), std::optional(type));
        }
        QCOMPARE(raw, (QStringList{"openrouter", "openai", "anthropic", "gemini", "local"}));
        QCOMPARE(names, (QStringList{"OpenRouter", "OpenAI", "Anthropic", "Google Gemini", "Local Model"}));
        QCOMPARE(byok::defaultBaseURL(BYOKProviderType::local), QString("http://localhost:1234/v1"));
        QVERIFY(byok::defaultBaseURL(BYOKProviderType::openRouter).endsWith("/api/v1"));
        QVERIFY(byok::defaultBaseURL(BYOKProviderType::gemini).endsWith("/v1beta/openai"));
        QCOMPARE(BYOKKeychainManager::apiKeyAccount(BYOKProviderType::gemini), QString("byok_gemini"));
        QCOMPARE(BYOKKeychainManager::baseURLAccount(BYOKProviderType::openAI), QString("byok_openai_baseurl"));
    }

    void validity_data()
    {
        QTest::addColumn<int>("row");
        const auto cases = validityCases();
        for (int i = 0; i < cases.size(); ++i)
            QTest::newRow(cases[i].name) << i;
    }
    void validity()
    {
        QFETCH(int, row);
        const ValidityCase c = validityCases()[row];
        QCOMPARE(test::config(c.type, c.key, c.baseURL).isValid(), c.valid);
    }

    void headersEqualityAndJson()
    {
        using H = QMap<QString, QString>;
        QCOMPARE(BYOKConfiguration::providerHeaders(QString("sk-ant-1"), "https://site", BYOKProviderType::anthropic),
                 std::optional(H{{"anthropic-version", "2023-06-01"}, {"x-api-key", "sk-ant-1"}}));
        QCOMPARE(BYOKConfiguration::providerHeaders(std::nullopt, "https://site", BYOKProviderType::anthropic),
                 std::optional(H{{"anthropic-version", "2023-06-01"}}));
        QCOMPARE(BYOKConfiguration::providerHeaders(std::nullopt, "https://site", BYOKProviderType::openRouter),
                 std::optional(H{{"HTTP-Referer", "https://site"}, {"X-Title", "Tandro"}}));
        for (auto type : {BYOKProviderType::openAI, BYOKProviderType::gemini, BYOKProviderType::local})
            QVERIFY(!BYOKConfiguration::providerHeaders(QString("k"), "https://site", type));

        const auto a = test::config(BYOKProviderType::openRouter, "sk-or-1", "https://x/v1", H{{"X-Title", "A"}});
        auto b = a;
        QCOMPARE(a, b);
        b.customHeaders = H{{"X-Title", "B"}};
        QVERIFY(!(a == b));
        b.customHeaders.reset();
        QVERIFY(!(a == b));
        auto c = b;
        QCOMPARE(b, c); // two absent maps

        const QJsonObject json = a.toJson();
        QCOMPARE(json.value("providerType").toString(), QString("openrouter"));
        QCOMPARE(json.value("customHeaders").toObject().value("X-Title").toString(), QString("A"));
        QCOMPARE(BYOKConfiguration::fromJson(json), a);
        QVERIFY(!b.toJson().contains("customHeaders"));
        QCOMPARE(BYOKConfiguration::fromJson(b.toJson()), b);
    }

    void saveAndDeleteConfigurations()
    {
        const QString openAI = byok::defaultBaseURL(BYOKProviderType::openAI);
        // A different base URL is stored, even one that differs by a trailing "/".
        const QString key = test::fakesecret::userKey;
        test::runSync(m_manager->saveConfiguration(test::config(BYOKProviderType::openAI, key, openAI + "/")));
        QCOMPARE(test::runSync(m_keychain->retrieve("byok_openai")), std::optional<QString>(key));
        QCOMPARE(test::runSync(m_keychain->retrieve("byok_openai_baseurl")), std::optional(openAI + "/"));

        // The default removes the stored base URL; custom headers are never stored.
        test::runSync(m_manager->saveConfiguration(
            test::config(BYOKProviderType::openAI, "sk-2", openAI, QMap<QString, QString>{{"A", "B"}})));
        QCOMPARE(test::runSync(m_keychain->retrieve("byok_openai")), std::optional<QString>("sk-2"));
        QCOMPARE(m_keychain->keys(), QStringList{"byok_openai"});

        // Failing to remove a stale base URL does not fail the save; failing the key does.
        test::runSync(m_manager->saveBaseURL("https://old/v1", BYOKProviderType::openAI));
        m_keychain->failOn(Op::remove, "byok_openai_baseurl");
        test::runSync(m_manager->saveConfiguration(test::config(BYOKProviderType::openAI, "sk-3", openAI)));
        m_keychain->clearFailures();
        m_keychain->failOn(Op::store, "byok_gemini");
        QVERIFY_THROWS_EXCEPTION(KeychainError, test::runSync(m_manager->saveConfiguration(test::config(
                                                    BYOKProviderType::gemini, "AIza", "https://other/v1"))));
        QVERIFY(!m_keychain->rawData("byok_gemini_baseurl"));
        m_keychain->clearFailures();

        // Deleting: a missing base URL is fine; a failing base-URL removal is ignored.
        test::runSync(m_manager->saveAPIKey("AIza", BYOKProviderType::gemini));
        test::runSync(m_manager->deleteConfiguration(BYOKProviderType::gemini));
        QVERIFY(!m_keychain->rawData("byok_gemini"));
        m_keychain->failOn(Op::remove, "byok_openai_baseurl");
        test::runSync(m_manager->deleteConfiguration(BYOKProviderType::openAI));
        QVERIFY(!m_keychain->rawData("byok_openai"));
        m_keychain->failOn(Op::remove, "byok_local");
        QVERIFY_THROWS_EXCEPTION(KeychainError, test::runSync(m_manager->deleteConfiguration(BYOKProviderType::local)));
    }

    void settingsStore()
    {
        tandro::test::TestFolder dir;
        auto settings = std::make_shared<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
        BYOKSettingsStore store(settings);
        QVERIFY(!store.isVerified(BYOKProviderType::anthropic));
        store.setVerified(BYOKProviderType::anthropic, true);
        store.setSelectedModel(BYOKProviderType::anthropic, "claude-sonnet");
        QCOMPARE(settings->value("byok_verified_anthropic").toBool(), true);
        QCOMPARE(store.selectedModel(BYOKProviderType::anthropic), std::optional<QString>("claude-sonnet"));
        QVERIFY(!store.selectedModel(BYOKProviderType::openAI));
        store.removeProvider(BYOKProviderType::anthropic);
        QVERIFY(!settings->contains("byok_verified_anthropic"));
        QVERIFY(!settings->contains("byok_selected_model_anthropic"));
    }

    void parseBaseURL_data()
    {
        QTest::addColumn<int>("row");
        const auto cases = parseCases();
        for (int i = 0; i < cases.size(); ++i)
            QTest::newRow(cases[i].name) << i;
    }
    void parseBaseURL()
    {
        QFETCH(int, row);
        const ParseCase c = parseCases()[row];
        QCOMPARE(OpenAIClientFactory::parseBaseURL(c.baseURL), c.expected);
    }

    // An address that does not parse or names no host is refused; the key
    // never goes to some other provider's host instead.
    void unusableBaseURLsAreRefused()
    {
        for (const QString text : {"not a url", "", "localhost:1234/v1", "http:///v1", "ftp://files.example/v1"}) {
            try {
                OpenAIClientFactory::parseBaseURL(text);
                QFAIL(qPrintable("accepted: " + text));
            } catch (const ProviderAPIError &e) {
                QCOMPARE(e.kind(), ProviderAPIErrorKind::invalidURL);
                QVERIFY(e.message().startsWith("Invalid URL: "));
            }
        }
    }

    void keysTravelOnlyOverHttpsOrToLocalServers()
    {
        const QList<std::pair<QString, bool>> cases{
            {"https://api.example.com/v1", true},   {"http://localhost:1234/v1", true},
            {"http://127.0.0.1:8080/v1", true},      {"http://[::1]:1234/v1", true},
            {"http://192.168.1.20:1234/v1", true},  {"http://10.2.3.4/v1", true},
            {"http://172.16.0.9/v1", true},         {"http://172.32.0.9/v1", false},
            {"http://[fd00::5]/v1", true},          {"http://api.example.com/v1", false},
            {"http://8.8.8.8/v1", false},           {"http://[::ffff:8.8.8.8]/v1", false},
            {"http://[::ffff:192.168.0.1]/v1", true}, {"http://llm.localhost/v1", true},
        };
        for (const auto &[url, allowed] : cases)
            QVERIFY2(byok::allowsKey(byok::parseStrictBaseURL(url)) == allowed, qPrintable(url));

        auto session = OpenAIClientFactory::makeSession();
        QVERIFY_THROWS_EXCEPTION(ProviderAPIError,
                                 OpenAIClientFactory::makeClient(
                                     test::config(BYOKProviderType::local, "secret", "http://api.example.com/v1"),
                                     session));
        // A keyless local server may be anywhere: there is nothing to protect.
        QVERIFY(OpenAIClientFactory::makeClient(test::config(BYOKProviderType::local, "", "http://box.example/v1"),
                                                session));
    }

    void clientHeadersAndConnectionTest()
    {
        FakeHttpServer server;
        server.on("GET", "/v1/models",
                  FakeHttpServer::json(200, QJsonObject{{"data", QJsonArray{QJsonObject{{"id", "m1"}}}}}));
        server.on("GET", "/bad/models", FakeHttpServer::json(401, QJsonObject{{"error", "nope"}}));
        server.on("GET", "/odd/models", FakeHttpServer::json(200, QJsonObject{{"models", 1}}));
        auto session = OpenAIClientFactory::makeSession();

        const auto anthropic = test::config(
            BYOKProviderType::anthropic, "sk-ant-k", server.url() + "/v1",
            BYOKConfiguration::providerHeaders(QString("sk-ant-k"), byok::siteAddress(), BYOKProviderType::anthropic));
        UniversalBYOKProvider provider(anthropic, session);
        QVERIFY(provider.client());
        QCOMPARE(provider.client()->configuration().timeout, std::chrono::milliseconds(120000));
        QVERIFY(test::runSync(provider.testConnection()));
        const auto sent = server.requests().last();
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer sk-ant-k"));
        QCOMPARE(sent.header("anthropic-version"), QByteArray("2023-06-01"));
        QCOMPARE(sent.header("x-api-key"), QByteArray("sk-ant-k"));

        UniversalBYOKProvider plain(test::config(BYOKProviderType::openAI, "sk-o", server.url() + "/v1"), session);
        QVERIFY(test::runSync(plain.testConnection()));
        QVERIFY(!server.requests().last().hasHeader("anthropic-version"));
        QVERIFY(!server.requests().last().hasHeader("x-api-key"));

        for (const QString path : {"/bad", "/odd", "/missing"}) {
            UniversalBYOKProvider failing(test::config(BYOKProviderType::openAI, "sk-o", server.url() + path), session);
            QVERIFY2(!test::runSync(failing.testConnection()), qPrintable(path));
        }

        // A keyless local server is accepted; an invalid key of another type is refused without a request.
        UniversalBYOKProvider local(test::config(BYOKProviderType::local, "", server.url() + "/v1"), session);
        QVERIFY(test::runSync(local.testConnection()));
        QVERIFY(!server.requests().last().hasHeader("Authorization"));
        const qsizetype before = server.requests().size();
        UniversalBYOKProvider refused(test::config(BYOKProviderType::openRouter, "sk-abc", server.url() + "/v1"),
                                      session);
        QVERIFY(!refused.client());
        QVERIFY(refused.refusal());
        QVERIFY(!test::runSync(refused.testConnection()));
        QCOMPARE(server.requests().size(), before);
    }

    void unreachableServerFailsTheTest()
    {
        quint16 port = 0;
        {
            FakeHttpServer gone;
            port = gone.port();
        }
        UniversalBYOKProvider provider(
            test::config(BYOKProviderType::local, "k", QStringLiteral("http://127.0.0.1:%1/v1").arg(port)));
        QVERIFY(!test::runSync(provider.testConnection()));
    }
};

TANDRO_TEST_MAIN(UserKeysTest)
#include "tst_user_keys.moc"
