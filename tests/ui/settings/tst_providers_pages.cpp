// Tests of the providers pages: cards, key entry, alerts, the model sheet, models added, edited and deleted.
#include "../common/Screenshot.h"
#include "../models/ChatModelsFixture.h"
#include "../models/ProvidersFixture.h"
#include "support/FakeSecrets.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "ui/settings/APIKeysProviderCard.h"
#include "ui/settings/APIKeysView.h"
#include "ui/common/AlertSheet.h"
#include "ui/settings/ChatModelsView.h"
#include "ui/settings/CustomModelSheet.h"
#include "ui/settings/SettingsWidgets.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

namespace providers_pages_test {

using namespace tandro;
using namespace tandro::ui;
using namespace std::chrono_literals;
using test::runSync;

namespace {

// Replaces a field's whole text by key presses, so that the field reports them as the user's
// edits. A failed QVERIFY returns from this helper only: the test is marked as failed, but its
// caller goes on.
void typeInto(QLineEdit *field, const QString &text)
{
    QVERIFY(field);
    field->setFocus();
    // With everything selected the first key replaces the old text. Without this, typing into a
    // field that holds 4096 would add to that number.
    field->selectAll();
    if (text.isEmpty()) {
        // An empty text gives keyClicks nothing to press, so the old text would stay. Backspace
        // removes the selection instead.
        QTest::keyClick(field, Qt::Key_Backspace);
        return;
    }
    QTest::keyClicks(field, text);
}

// Gathers the status of every card in the order of allAIProviders, so that one comparison covers
// the whole page.
QStringList cardStatuses(const APIKeysView &page)
{
    QStringList statuses;
    for (AIProvider provider : allAIProviders)
        statuses << page.card(provider)->statusText();
    return statuses;
}

} // namespace

// Each test builds its own fixture and page, and most wait for the stored keys to load before they
// touch a card. The tests then click and type as a user would, and check what the widgets show
// against the page's view model and the fixture's stores. Pages get their services from the
// fixture, so a test can seed a key or a model before the page is built, or make an answer slow or
// failing.
class ProvidersPagesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The view model holds at most one expanded provider. Opening Anthropic therefore closes
    // OpenAI, and a second click on the open card's header leaves none expanded.
    void closedCardsAndOneOpenAtATime()
    {
        test::ProvidersFixture fixture;
        APIKeysView page(fixture.services, {});
        test::ProvidersFixture::waitUntilLoaded(page.viewModel());
        QCOMPARE(cardStatuses(page), QStringList(5, QStringLiteral("Not configured")));
        QCOMPARE(page.card(AIProvider::gemini)->subtitle(), providerDescription(AIProvider::gemini));

        page.card(AIProvider::openAI)->headerButton()->click();
        QVERIFY(page.card(AIProvider::openAI)->isOpen());
        // The description shows on closed cards only; an open card leaves its subtitle empty.
        QVERIFY(page.card(AIProvider::openAI)->subtitle().isEmpty());
        page.card(AIProvider::anthropic)->headerButton()->click();
        QVERIFY(!page.card(AIProvider::openAI)->isOpen());
        QVERIFY(page.card(AIProvider::anthropic)->isOpen());
        page.card(AIProvider::anthropic)->headerButton()->click();
        QCOMPARE(page.viewModel().expandedProvider(), std::nullopt);
    }

    void keyEntryAndItsButtons()
    {
        test::ProvidersFixture fixture;
        QStringList opened;
        // The page hands links to this function, so the test records the address and no browser
        // opens.
        APIKeysView page(fixture.services, [&opened](const QString &url) { opened << url; });
        test::ProvidersFixture::waitUntilLoaded(page.viewModel());
        APIKeysProviderCard *card = page.card(AIProvider::openAI);
        card->headerButton()->click();
        // The names stand for the card's blocks from top to bottom. OpenAI takes a key but no
        // models of the user's own, so there is no "models" or "add model" block.
        QCOMPARE(card->contentElements(), (QStringList{"key", "divider", "actions"}));
        QCOMPARE(card->keyField()->echoMode(), QLineEdit::Password);
        QCOMPARE(card->keyField()->placeholderText(), apiKeyPlaceholder(AIProvider::openAI));
        QCOMPARE(card->visibilitySymbol(), QStringLiteral("eye.fill"));
        QVERIFY(!card->button("Test")->isEnabled());
        QVERIFY(!card->button("Save")->isEnabled());
        // With no stored key the Delete button doesn't exist at all, while Test and Save are there
        // but disabled.
        QVERIFY(!card->button("Delete"));
        card->button("Get OpenAI API Key")->click();
        QCOMPARE(opened, QStringList{*apiKeyPageURL(AIProvider::openAI)});

        // One character is enough to enable both buttons: the card doesn't check the form of a
        // key.
        typeInto(card->keyField(), QStringLiteral("s"));
        QVERIFY(card->button("Test")->isEnabled());
        QVERIFY(card->button("Save")->isEnabled());
        // Showing the key changes the echo mode and the symbol, and leaves the text alone.
        card->button("Show or hide the key")->click();
        QCOMPARE(card->keyField()->echoMode(), QLineEdit::Normal);
        QCOMPARE(card->keyField()->text(), QStringLiteral("s"));
        QCOMPARE(card->visibilitySymbol(), QStringLiteral("eye.slash.fill"));
    }

    void cardWaitsForItsKey()
    {
        test::ProvidersFixture fixture;
        runSync(fixture.keychain->store(test::fakesecret::userKey, QStringLiteral("byok_openai")));
        // The key goes in first, and only then does the keychain become slow, so the delay falls
        // on the page's load.
        fixture.useSlowKeychain(200ms);
        APIKeysView page(fixture.services, {});
        APIKeysProviderCard *card = page.card(AIProvider::openAI);
        card->headerButton()->click();
        // These checks must follow the page's construction at once, while the load is still
        // running. The field is read-only for that time, so typing can't collide with the key that
        // is about to arrive.
        QCOMPARE(card->statusText(), QStringLiteral("Loading"));
        QVERIFY(card->keyField()->isReadOnly());
        QVERIFY(!card->button("Save")->isEnabled());
        test::ProvidersFixture::waitUntilLoaded(page.viewModel());
        QCOMPARE(card->keyField()->text(), test::fakesecret::userKey);
        QVERIFY(card->button("Save")->isEnabled());
        QVERIFY(!card->keyField()->isReadOnly());
    }

    void alertsShowTheViewModelsTexts()
    {
        test::ProvidersFixture fixture;
        // The fake provider refuses the key, so the connection test ends in the error alert.
        fixture.answerModels(401);
        APIKeysView page(fixture.services, {});
        test::ProvidersFixture::waitUntilLoaded(page.viewModel());
        page.card(AIProvider::openAI)->headerButton()->click();
        typeInto(page.card(AIProvider::openAI)->keyField(), test::fakesecret::userKey);
        page.card(AIProvider::openAI)->button("Test")->click();
        QTRY_VERIFY(page.errorAlert());
        QCOMPARE(page.errorAlert()->windowTitle(), QStringLiteral("Error"));
        QCOMPARE(page.errorAlert()->message(), QStringLiteral("Connection test failed. Please check your API key."));
        // The alert and the view model's flag go together: OK has to clear showError as well as
        // close the alert.
        page.errorAlert()->button(u"OK"_qs)->click();
        QVERIFY(!page.viewModel().showError());

        // A key that failed its test can still be saved. Success also closes the card.
        page.card(AIProvider::openAI)->button("Save")->click();
        QTRY_VERIFY(page.successAlert());
        QCOMPARE(page.successAlert()->windowTitle(), QStringLiteral("Success"));
        QVERIFY(!page.card(AIProvider::openAI)->isOpen());
    }

    // Covers the sheet's two forms, three fields for OpenRouter and five for a custom provider,
    // then what enables the confirm button, and last the ways out of the sheet.
    void sheetFormsAndValidity()
    {
        test::ProvidersFixture fixture;
        APIKeysView page(fixture.services, {});
        test::ProvidersFixture::waitUntilLoaded(page.viewModel());

        page.openModelSheet(AIProvider::openRouter, std::nullopt);
        CustomModelSheet *sheet = page.sheet();
        QCOMPARE(sheet->size(), QSize(500, 600));
        QCOMPARE(sheet->groupLabels(), (QStringList{"Model Name", "Model ID", "Max Output Tokens"}));
        QCOMPARE(sheet->field("Model ID")->placeholderText(), QStringLiteral("openai/gpt-4-turbo"));
        QCOMPARE(sheet->title(), QStringLiteral("Add Model"));
        // The limit is shown in the locale's grouping, for example 4,096 in English, so the
        // expected text is built with QLocale too.
        QCOMPARE(sheet->field("Max Output Tokens")->text(), QLocale().toString(4096));
        // Title and button label change at different times. With only the ID typed the title
        // already says "Edit Model", while the button still says "Add" until the name is filled,
        // and stays disabled until both are.
        typeInto(sheet->field("Model ID"), QStringLiteral("a/b"));
        QCOMPARE(sheet->title(), QStringLiteral("Edit Model"));
        QCOMPARE(sheet->confirmLabel(), QStringLiteral("Add"));
        QVERIFY(!sheet->confirmButton()->isEnabled());
        // The page holds the draft, and it follows the sheet's fields as they change.
        QCOMPARE(page.editingModelConfig()->maxOutputTokens, 4096);
        typeInto(sheet->field("Model Name"), QStringLiteral("  "));   // spaces count as filled
        QCOMPARE(sheet->confirmLabel(), QStringLiteral("Update"));
        QVERIFY(sheet->confirmButton()->isEnabled());
        // Cancel drops typed text without a question, unlike Escape and the window's close further
        // down. Both the sheet's provider and the draft are cleared.
        sheet->cancelButton()->click();
        QCOMPARE(page.showAddModelSheet(), std::nullopt);
        QCOMPARE(page.editingModelConfig(), std::nullopt);

        page.openModelSheet(AIProvider::custom, std::nullopt);
        sheet = page.sheet();
        QCOMPARE(sheet->title(), QStringLiteral("Add Model"));
        QCOMPARE(sheet->groupLabels().size(), 5);
        QCOMPARE(sheet->field("API Key")->echoMode(), QLineEdit::Password);
        typeInto(sheet->field("Model Name"), QStringLiteral("Local"));
        typeInto(sheet->field("Model ID"), QStringLiteral("llama"));
        QVERIFY(!sheet->confirmButton()->isEnabled());   // the custom provider needs a Base URL
        typeInto(sheet->field("Base URL"), QStringLiteral("http://models.example.com/v1"));
        QVERIFY(sheet->confirmButton()->isEnabled());    // no key: any address
        typeInto(sheet->field("API Key"), test::fakesecret::userKey);
        QVERIFY(!sheet->confirmButton()->isEnabled());   // a key never goes over plain http to the internet
        QVERIFY(!sheet->refusalText().isEmpty());
        // An address in the private 192.168 range may take a key over plain http. Changing the
        // address alone lifts the refusal; the key stays as typed.
        typeInto(sheet->field("Base URL"), QStringLiteral("http://192.168.1.20:1234/v1"));
        QVERIFY(sheet->confirmButton()->isEnabled());
        QVERIFY(sheet->refusalText().isEmpty());

        // Sixty-four-bit limits in the locale's grouping.
        typeInto(sheet->field("Max Output Tokens"), QLocale().toString(qint64(10'000'000'000)));
        // This number is beyond 2,147,483,647, the most a 32-bit int holds, so a narrower type
        // anywhere on the way would change it.
        QCOMPARE(page.editingModelConfig()->maxOutputTokens, qint64(10'000'000'000));
        // Escape (or the window's close) with typed text asks first: "Keep
        // Editing" keeps the sheet and its text, "Discard" lets it go.
        const auto answer = [&sheet](const QString &choice) {
            AlertSheet *question = nullptr;
            // The question is a child of the sheet and may appear late, so the lambda searches
            // again until it is visible. A failed wait returns from the lambda only, and the test
            // goes on, marked as failed.
            QTRY_VERIFY((question = sheet->findChild<AlertSheet *>()) && question->isVisible());
            QCOMPARE(question->title(), QStringLiteral("Discard Changes?"));
            question->button(choice)->click();
        };
        QTest::keyClick(sheet->field("Model Name"), Qt::Key_Escape);
        answer(QStringLiteral("Keep Editing"));
        // Waits until the question is gone, so that the next search can't find this one again.
        QTRY_VERIFY(!sheet->findChild<AlertSheet *>());
        QCOMPARE(page.sheet(), sheet);
        QCOMPARE(sheet->field("Model Name")->text(), QStringLiteral("Local"));
        // Closing the window takes the same path as Escape: the sheet stays until the question is
        // answered.
        sheet->close();
        answer(QStringLiteral("Discard"));
        QTRY_COMPARE(page.showAddModelSheet(), std::nullopt);
        QCOMPARE(page.editingModelConfig(), std::nullopt);

        // A provider without models saves nothing.
        page.openModelSheet(AIProvider::openAI, apiKeysModelFor(QStringLiteral("x")));
        page.saveModelConfiguration(AIProvider::openAI);
        QCOMPARE(page.showAddModelSheet(), std::nullopt);
        // A save would run as a spawned task. Without this wait the empty list could just mean
        // that it hadn't run yet.
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        QVERIFY(runSync(fixture.models->getAllModels()).isEmpty());
    }

    void modelsAreAddedEditedAndDeletedFromTheCard()
    {
        test::ProvidersFixture fixture;
        APIKeysView page(fixture.services, {});
        test::ProvidersFixture::waitUntilLoaded(page.viewModel());
        APIKeysProviderCard *card = page.card(AIProvider::custom);
        card->headerButton()->click();
        // With no models the card has neither the "models" nor the "footer" block; both appear
        // with the first one.
        QCOMPARE(card->contentElements(), (QStringList{"note", "add model", "divider"}));

        card->button("Add Model")->click();
        CustomModelSheet *sheet = page.sheet();
        typeInto(sheet->field("Model Name"), QStringLiteral("Local"));
        typeInto(sheet->field("Model ID"), QStringLiteral("llama"));
        typeInto(sheet->field("Base URL"), QStringLiteral("http://127.0.0.1:1234/v1"));
        sheet->confirmButton()->click();
        QTRY_COMPARE(card->modelRowTexts().size(), 1);
        QCOMPARE(card->contentElements(), (QStringList{"note", "models", "add model", "divider", "footer"}));
        // A row holds name, ID, base URL and limit. The 4096 is the sheet's default, which the
        // test left untouched.
        QCOMPARE(card->modelRowTexts().first(), QStringLiteral("Local | llama | http://127.0.0.1:1234/v1 | 4096"));
        // The custom card counts its models where the other cards tell the state of their key.
        QCOMPARE(card->statusText(), QStringLiteral("1 model"));

        card->modelRowButtons("Edit").first()->click();
        sheet = page.sheet();
        QCOMPARE(sheet->title(), QStringLiteral("Edit Model"));
        QCOMPARE(sheet->field("Model Name")->text(), QStringLiteral("Local"));
        typeInto(sheet->field("Model Name"), QStringLiteral("Renamed"));
        sheet->confirmButton()->click();
        QTRY_VERIFY(card->modelRowTexts().first().startsWith(u"Renamed | llama"));
        // Still one stored model: editing changed the record and didn't add a second one under the
        // new name.
        const auto stored = runSync(fixture.models->getAllModels());
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().name, QStringLiteral("Renamed"));

        // Delete acts at once, with no question before it, and the card stays open when its last
        // row goes.
        card->modelRowButtons("Delete").first()->click();
        QTRY_VERIFY(card->modelRowTexts().isEmpty());
        QVERIFY(card->isOpen());
        QVERIFY(runSync(fixture.models->getAllModels()).isEmpty());
    }

    void openRouterStatusAndRows()
    {
        test::ProvidersFixture fixture;
        runSync(fixture.keychain->store(QStringLiteral("sk-or-TandroFakeSecret-1"), QStringLiteral("byok_openrouter")));
        // Written straight to the repository, because the sheet wouldn't confirm a model without
        // name and ID. The row has to put its own texts in their place.
        runSync(fixture.models->createModel(QString(), QString(), CustomModelProviderType::openRouter,
                                            QStringLiteral("http://127.0.0.1:1/v1"), std::nullopt, 512));
        APIKeysView page(fixture.services, {});
        test::ProvidersFixture::waitUntilLoaded(page.viewModel());
        APIKeysProviderCard *card = page.card(AIProvider::openRouter);
        // A stored key alone isn't "Active": nothing has marked this one as verified.
        QCOMPARE(card->statusText(), QStringLiteral("Not tested"));
        card->headerButton()->click();
        QCOMPARE(card->contentElements(), (QStringList{"key", "models", "add model", "divider", "actions"}));
        QCOMPARE(card->modelRowTexts(), QStringList{"Unnamed Model | No model ID | 512"});   // no base URL line
        QVERIFY(card->button("Delete"));
    }

    // Saves pictures of the pages in several states. Only the number of pictures is checked, not
    // what they show.
    void screenshots()
    {
        test::ProvidersFixture fixture;
        runSync(fixture.keychain->store(test::fakesecret::userKey, QStringLiteral("byok_openai")));
        // The key and its verified mark are both stored before the page is built, so that its
        // first load can find them.
        fixture.preferences->setValue(QStringLiteral("byok_verified_openai"), true);
        runSync(fixture.models->createModel(QStringLiteral("Local Llama"), QStringLiteral("llama-3-70b"),
                                            CustomModelProviderType::custom, QStringLiteral("http://127.0.0.1:1234/v1"),
                                            std::nullopt, 4096));
        APIKeysView page(fixture.services, {});
        test::ProvidersFixture::waitUntilLoaded(page.viewModel());
        page.resize(560, 760);
        QCOMPARE(test::saveScreenshots(&page, QStringLiteral("providers-closed")).size(), test::screenshotsPerView());
        page.card(AIProvider::custom)->headerButton()->click();
        page.resize(560, 900);
        QCOMPARE(test::saveScreenshots(&page, QStringLiteral("providers-custom-open")).size(), test::screenshotsPerView());
        page.card(AIProvider::openRouter)->headerButton()->click();
        QCOMPARE(test::saveScreenshots(&page, QStringLiteral("providers-openrouter-open")).size(), test::screenshotsPerView());

        page.openModelSheet(AIProvider::custom, std::nullopt);
        QCOMPARE(test::saveScreenshots(page.sheet(), QStringLiteral("providers-sheet")).size(), test::screenshotsPerView());
        // Goes through the page and not the sheet's close, so no question about unsaved text comes
        // up.
        page.dismissModelSheet();

        test::ChatModelsFixture models;
        models.config->setModels({"claude-3-opus", "gpt-4-turbo", "gemini-pro", "mistral-large"});
        models.config->config.models[0].description = QStringLiteral("Anthropic's most capable model");
        auto *viewModel = new ModelsSettingsViewModel(models.config, models.settings, models.clock);
        ChatModelsView chat(viewModel);
        QTRY_VERIFY(!viewModel->isLoading());
        // Switches off the fourth model, so that the picture shows a disabled row beside the
        // enabled ones.
        viewModel->toggleModel(viewModel->models()[3], false);
        chat.resize(640, 760);
        QCOMPARE(test::saveScreenshots(&chat, QStringLiteral("chat-models")).size(), test::screenshotsPerView());
    }

    // Follows one page through its life: loaded, default switched off, a refused save, and a
    // failed refresh. Each step starts from the state the last one left.
    void chatModelsPage()
    {
        test::ChatModelsFixture fixture;
        fixture.config->setModels({"claude-3", "gpt-4"});
        auto *viewModel = new ModelsSettingsViewModel(fixture.config, fixture.settings, fixture.clock);
        ChatModelsView page(viewModel);
        QTRY_VERIFY(!viewModel->isLoading());
        QVERIFY(!page.isVeilShown());
        QVERIFY(!page.isEmptyStateShown());
        // The three numbers are all models, enabled ones and disabled ones: 2, 2, 0 here, then 2,
        // 1, 1 once a model is switched off.
        QCOMPARE(page.statistics(), (QStringList{"2", "2", "0"}));
        const QString grouped = QLocale().toString(qint64(200000));
        QVERIFY(page.rowTexts().first().contains(u"DEFAULT"));
        QVERIFY(page.rowTexts().first().contains(grouped + QStringLiteral(" tokens")));
        // The row that is already the default offers no button to make it so.
        QVERIFY(!page.setDefaultButton(QStringLiteral("claude-3")));
        QVERIFY(page.setDefaultButton(QStringLiteral("gpt-4")));

        // Switching off the default moves the badge.
        page.rowSwitch(QStringLiteral("claude-3"))->click();
        QTRY_COMPARE(page.statistics(), (QStringList{"2", "1", "1"}));
        QVERIFY(!page.rowTexts().first().contains(u"DEFAULT"));
        QVERIFY(page.rowTexts().last().contains(u"DEFAULT"));
        QVERIFY(!page.setDefaultButton(QStringLiteral("claude-3")));   // disabled: no button

        // From here the settings store refuses updates. The click tries to switch claude-3 on
        // again, and the switch has to fall back to off when the save fails.
        fixture.settings->failing = QStringList{"update"};
        page.rowSwitch(QStringLiteral("claude-3"))->click();
        QTRY_VERIFY(page.errorAlert());
        QCOMPARE(page.errorAlert()->message(), QStringLiteral("Failed to save model settings: store refused"));
        QVERIFY(!page.rowSwitch(QStringLiteral("claude-3"))->isChecked());
        // The alert closes by itself. Its time runs on the fixture's clock, so the test moves that
        // on and doesn't wait three real seconds.
        fixture.clock.advance(3s);
        QTRY_VERIFY(!page.errorAlert());

        // A failed refresh clears the list: the earlier rows don't stay, and all three numbers
        // fall to 0.
        fixture.config->failure = QStringLiteral("offline");
        page.refreshButton()->click();
        QTRY_VERIFY(page.isEmptyStateShown());
        QCOMPARE(page.statistics(), (QStringList{"0", "0", "0"}));
    }

private:
    // Makes a filled-in draft with one text as both name and ID. It stands outside the private
    // slots because Qt Test would take a slot for a test.
    static AIModelConfiguration apiKeysModelFor(const QString &name)
    {
        AIModelConfiguration model = AIModelConfiguration::fresh();
        model.name = name;
        model.modelId = name;
        return model;
    }
};

} // namespace providers_pages_test

TANDRO_TEST_GUI_MAIN(providers_pages_test::ProvidersPagesTest)
#include "tst_providers_pages.moc"
