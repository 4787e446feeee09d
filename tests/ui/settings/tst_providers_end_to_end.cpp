// Tests of the providers page end to end: a pasted key tested, saved and read back, a custom model's chat.
#include "support/ProviderRoutingFixture.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"
#include "ui/settings/APIKeysProviderCard.h"
#include "ui/settings/APIKeysView.h"
#include "ui/settings/CustomModelSheet.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QLineEdit>
#include <QSettings>
#include <QTest>

namespace providers_end_to_end_test {

using namespace tandro;
using namespace tandro::ui;
using test::runSync;

// The user's path through the real page: a pasted key is tested against the
// provider, saved and read back trimmed; a custom model added in the sheet
// answers a chat.
class ProvidersEndToEndTest : public QObject, public test::ProviderRoutingFixture {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init and cleanup around each test function, so every test starts with routing
    // of its own.
    void init() { setUpRouting(); }
    void cleanup() { tearDownRouting(); }

    // Walks one provider through two pages over the same stores, then adds a model on the second
    // page and chats with it. The order matters: each part works on what the part before it left
    // behind.
    void pasteTestSaveReopenThenChatThroughACustomModel()
    {
        // The key test lists the provider's models. A 200 with an empty list is enough for the key
        // to count as valid.
        m_server->on("GET", QStringLiteral("/v1/models"),
                     test::FakeHttpServer::json(200, QJsonObject{{QStringLiteral("data"), QJsonArray{}}}));
        m_server->on("POST", QStringLiteral("/v1/chat/completions"), test::FakeHttpServer::sse({test::providerTextAnswer()}));
        tandro::test::TestFolder home;
        APIKeysSettingsServices services;
        // Both pages get this same services object, so the second page can read back only what the
        // first one really stored.
        services.byokKeychainManager = std::make_shared<BYOKKeychainManager>(m_keychain);
        services.byokSettingsStore = std::make_shared<BYOKSettingsStore>(
            std::make_shared<QSettings>(home.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat));
        services.customModelRepository = m_models;
        // Sends every provider to the fake server, whichever one is asked for.
        services.endpoint = [this](AIProvider) { return m_server->url() + QStringLiteral("/v1"); };

        auto page = std::make_unique<APIKeysView>(services, nullptr);
        APIKeysProviderCard *card = page->card(AIProvider::openAI);
        // Keys load asynchronously, so the test types only once loading has ended.
        QTRY_VERIFY(!page->viewModel().isLoading(AIProvider::openAI));
        card->headerButton()->click();
        card->keyField()->setFocus();
        QTest::keyClicks(card->keyField(), test::fakesecret::userKey);
        // A paste keeps the line break the key was copied with.
        card->keyField()->insert(QStringLiteral("\n"));
        // Reports the whole text, line break included, as the user's edit. The view model holds it
        // untrimmed, as the next check shows.
        Q_EMIT card->keyField()->textEdited(card->keyField()->text());
        QCOMPARE(page->viewModel().config(AIProvider::openAI).apiKey, test::fakesecret::userKey + QStringLiteral("\n"));
        card->button("Test")->click();
        QTRY_COMPARE(page->viewModel().successMessage(), QStringLiteral("Connection successful! API key is valid."));
        // The header carries the bare key: a line break left in it would end the header early.
        QCOMPARE(m_server->requests("GET", QStringLiteral("/v1/models")).first().header("Authorization"),
                 QByteArray("Bearer " + test::fakesecret::userKey.toUtf8()));
        // The two success messages differ, so the one from the key test can't pass for the one
        // from saving.
        page->viewModel().setShowSuccess(false);
        card->button("Save")->click();
        QTRY_COMPARE(page->viewModel().successMessage(), QStringLiteral("Configuration saved successfully!"));

        // The new page is built before the assignment destroys the old one. Don't use the pointer
        // in card after this line; cards are asked for again.
        page = std::make_unique<APIKeysView>(services, nullptr);
        QTRY_VERIFY(!page->viewModel().isLoading(AIProvider::openAI));
        QCOMPARE(page->viewModel().config(AIProvider::openAI).apiKey, test::fakesecret::userKey);
        QCOMPARE(page->card(AIProvider::openAI)->statusText(), QStringLiteral("Active"));

        // A custom model on this computer, added through the sheet.
        APIKeysProviderCard *custom = page->card(AIProvider::custom);
        custom->headerButton()->click();
        custom->button("Add Model")->click();
        CustomModelSheet *sheet = page->sheet();
        for (const auto &[label, text] : {std::pair{"Model Name", QStringLiteral("local-model")},
                                          std::pair{"Model ID", QStringLiteral("local-model")},
                                          std::pair{"Base URL", m_server->url() + QStringLiteral("/v1")}}) {
            QLineEdit *field = sheet->field(QString::fromLatin1(label));
            field->setFocus();
            QTest::keyClicks(field, text);
        }
        sheet->confirmButton()->click();
        // Saving is asynchronous. The row's appearance tells that the model is there before the
        // chat asks for it.
        QTRY_COMPARE(custom->modelRowTexts().size(), 1);

        // The text "local-model" was typed as both name and ID, so this chat doesn't show by which
        // of the two the service finds the model.
        const test::CollectedStream out = run(m_service->streamChat({test::text("user", "Hello")}, "local-model"));
        QVERIFY2(out.error.isEmpty(), qPrintable(out.error));
        // One request exactly: the chat was neither repeated nor sent twice.
        const auto chats = m_server->requests("POST", QStringLiteral("/v1/chat/completions"));
        QCOMPARE(chats.size(), 1);
        QCOMPARE(chats.first().json().value(QStringLiteral("model")).toString(), QStringLiteral("local-model"));
    }
};

} // namespace providers_end_to_end_test

TANDRO_TEST_GUI_MAIN(providers_end_to_end_test::ProvidersEndToEndTest)
#include "tst_providers_end_to_end.moc"
