// Tests of a custom model's key in the keychain: one that cannot be read fails the chat request.
#include "support/TokenFixture.h"
#include "access/APIService.h"
#include "access/BYOKKeychainManager.h"
#include "access/ProviderAPIError.h"
#include "access/ProviderAPIService.h"
#include "support/KeychainInMemory.h"
#include "store/CustomModelRepository.h"
#include "store/SwiftDataContainer.h"
#include "support/FakeHttpServer.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QNetworkProxy>
#include "support/TestFolder.h"

using namespace tandro;
using Op = InMemoryKeychainService::Operation;

namespace {

QCoro::Task<void> drain(Channel<StreamChunk> stream, QString *outcome)
{
    try {
        while (co_await stream.next()) {
        }
        *outcome = QStringLiteral("finished");
    } catch (const Error &e) {
        *outcome = e.message();
    }
}

} // namespace

// A request for a custom model whose stored key the keychain will not give
// (locked, or failing) belongs to that model all the same: it fails, naming
// the model, and never goes to the backend or to another provider.
class CustomModelKeyTest : public QObject {
    Q_OBJECT
private:
    tandro::test::TestFolder m_dir;
    int m_round = 0;

private Q_SLOTS:
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    void anUnreadableKeyFailsTheRequest_data()
    {
        QTest::addColumn<bool>("openRouter");
        QTest::newRow("custom model with its own key") << false;
        QTest::newRow("OpenRouter model") << true;
    }
    void anUnreadableKeyFailsTheRequest()
    {
        QFETCH(bool, openRouter);
        auto opened = SwiftDataContainer::open(m_dir.filePath(QString::number(++m_round)));
        QVERIFY2(opened.container, qPrintable(opened.fatalMessage));
        test::VirtualClock clock;
        auto keychain = std::make_shared<InMemoryKeychainService>();
        auto models = std::make_shared<CustomModelSwiftDataRepository>(opened.container->mainContext(), keychain, clock);
        test::FakeHttpServer backend;
        auto api = std::make_shared<APIService>(backend.url(), test::tokenStoreInMemory(keychain, QStringLiteral("A1"), QStringLiteral("R1")));
        ProviderAPIService service(api, std::make_shared<BYOKKeychainManager>(keychain), models, nullptr, nullptr,
                                   QString());

        // Keys that a fall-through would pick up for a "gpt" or "claude" name.
        test::runSync(keychain->store(QStringLiteral("sk-1"), QStringLiteral("byok_openai")));
        test::runSync(keychain->store(QStringLiteral("sk-ant-1"), QStringLiteral("byok_anthropic")));
        const QString modelId = QStringLiteral("gpt-claude-mine");
        if (openRouter) {
            test::runSync(keychain->store(QStringLiteral("sk-or-1"), QStringLiteral("byok_openrouter")));
            test::runSync(models->createModel(QStringLiteral("My Router"), modelId, CustomModelProviderType::openRouter,
                                              std::nullopt, std::nullopt, 4096));
            keychain->failOn(Op::retrieve, QStringLiteral("byok_openrouter"));
        } else {
            test::runSync(models->createModel(QStringLiteral("My Router"), modelId, CustomModelProviderType::custom,
                                              QStringLiteral("http://127.0.0.1:9/v1"), QStringLiteral("local-secret"),
                                              4096));
            const QUuid id = test::runSync(models->getAllModels()).first().id;
            keychain->failOn(Op::retrieve, CustomModelRepository::keychainAccount(id));
        }
        const QString expected = QStringLiteral("The API key of the custom model “My Router” could not be read from the "
                                                "keychain: Failed to retrieve token from Keychain");

        try {
            test::runSync(service.determineRoute(modelId, std::nullopt));
            QFAIL("a route was chosen");
        } catch (const ProviderAPIError &e) {
            QCOMPARE(e.kind(), ProviderAPIErrorKind::keyUnreadable);
            QCOMPARE(e.message(), expected);
        }

        QString outcome;
        auto task = drain(service.streamChat({}, modelId), &outcome);
        QVERIFY(test::spinUntil([&] { return !outcome.isEmpty(); }, 10000));
        QCOMPARE(outcome, expected);
        QVERIFY(backend.requests().isEmpty());
    }
};

TANDRO_TEST_MAIN(CustomModelKeyTest)
#include "tst_custom_model_keys.moc"
