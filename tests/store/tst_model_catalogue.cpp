// Tests of the model catalogue: providers, display names and prices, the three sources merged, failures.
#include "support/KeychainInMemory.h"
#include "store/ChatRepository.h"
#include "store/SwiftDataContainer.h"
#include "wire/APIError.h"

#include "support/ModelCatalogueDoubles.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include "support/TestFolder.h"

#include <SQLiteCpp/Database.h>

using namespace tandro;
using namespace std::chrono_literals;

namespace {

// No history is touched here.
class NoHistory final : public ChatLocalStorage {
public:
    // Being a coroutine, it needs the co_return even though the session is dropped.
    QCoro::Task<void> saveChatSession(ChatSession) override { co_return; }
    QCoro::Task<QList<ChatSession>> getChatHistory() override { co_return QList<ChatSession>{}; }
};

// The price comes before the description here but after it in ModelData. So ("gpt-4o", "1.5",
// "Fast") becomes {"gpt-4o", "GPT-4O", "Fast", "1.5"}, and the upper-cased name lets a test tell
// name from id.
ModelData backendModel(const QString &id, std::optional<QString> price = std::nullopt,
                       std::optional<QString> description = std::nullopt)
{
    return {id, id.toUpper(), std::move(description), std::move(price)};
}

// "id/provider" per entry, in order.
QStringList describe(const QList<AIService> &services)
{
    QStringList out;
    for (const auto &s : services)
        out << s.id + u'/' + s.provider;
    return out;
}

} // namespace

// Tests the pure rules of modelCatalogue directly, and the merged list through a real store with
// fake backend and Copilot sources. A merge test first seeds settings and custom models, then sets
// what the fakes answer, and finally calls fetch() and compares the list or the stored switches.
class TestModelCatalogue : public QObject {
    Q_OBJECT

    tandro::test::TestFolder m_dir;
    // Declared ahead of the repositories that work on its main context, so that on destruction,
    // which runs in reverse order, it outlives them. The same holds for the clock they refer to.
    std::unique_ptr<SwiftDataContainer> m_store;
    std::unique_ptr<test::VirtualClock> m_clock;
    std::shared_ptr<test::FakeModelListProvider> m_backend;
    std::shared_ptr<test::FakeCopilotState> m_copilot;
    std::shared_ptr<ModelSettingsSwiftDataRepository> m_settings;
    std::shared_ptr<CustomModelSwiftDataRepository> m_custom;
    std::unique_ptr<ChatRepositoryImpl> m_catalogue;
    // Numbers the store folders: the first init() opens "1", the next "2", so no test sees rows
    // left by an earlier one.
    int m_round = 0;

    QList<AIService> fetch() { return test::runSync(m_catalogue->fetchAvailableModels()); }
    // Writes each settings row as its id, then + or - for enabled, then * for the default model.
    // An enabled default "a" reads "a+*" and a disabled "b" reads "b-".
    QStringList storedSettings()
    {
        QStringList out;
        for (const auto &row : test::runSync(m_settings->getAllModelSettings()))
            out << row.modelId + (row.isEnabled ? u'+' : u'-') + (row.isDefault ? QString("*") : QString());
        return out;
    }

private Q_SLOTS:
    // QTest calls this before each test function and each data row. The old objects go in order of
    // dependence, with the catalogue first and the store last, because the repositories work on
    // the store's context. On the first call the pointers are still null and the resets do
    // nothing.
    void init()
    {
        m_catalogue.reset();
        m_custom.reset();
        m_settings.reset();
        m_store.reset();
        auto result = SwiftDataContainer::open(m_dir.filePath(QString::number(++m_round)));
        QVERIFY2(result.container, qPrintable(result.fatalMessage));
        m_store = std::move(result.container);
        m_clock = std::make_unique<test::VirtualClock>();
        m_backend = std::make_shared<test::FakeModelListProvider>();
        m_copilot = std::make_shared<test::FakeCopilotState>();
        m_settings = std::make_shared<ModelSettingsSwiftDataRepository>(m_store->mainContext(), *m_clock);
        // Shares the context and clock with the settings repository, so the tests can move time
        // for the rows it creates.
        m_custom = std::make_shared<CustomModelSwiftDataRepository>(
            m_store->mainContext(), std::make_shared<InMemoryKeychainService>(), *m_clock);
        m_catalogue = std::make_unique<ChatRepositoryImpl>(m_backend, std::make_unique<NoHistory>(), m_settings,
                                                           m_custom, m_copilot);
    }

    // ---- the rules ---------------------------------------------------------

    void providerInference_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("provider");
        QTest::newRow("product word first") << "tandro-fast" << "Tandro";
        QTest::newRow("product word in capitals") << "TANDRO-Large" << "Tandro";
        // The product word counts only at the start of the id; here it comes later, so the "gpt"
        // further on decides.
        QTest::newRow("product word later falls through") << "my-tandro-gpt" << "OpenAI";
        QTest::newRow("product word later, nothing else") << "x-tandro" << "Other";
        QTest::newRow("gpt") << "gpt-4o" << "OpenAI";
        QTest::newRow("openai") << "openai/o3" << "OpenAI";
        QTest::newRow("claude") << "Claude-3-5-Sonnet" << "Anthropic";
        QTest::newRow("anthropic") << "anthropic/x" << "Anthropic";
        QTest::newRow("gemini") << "gemini-2.0-flash" << "Google";
        QTest::newRow("google") << "google/gemma" << "Google";
        // Both words occur in this id, so the row fixes the order of the checks: swapping them
        // would give "Meta".
        QTest::newRow("deepseek before llama") << "deepseek-r1-distill-llama" << "DeepSeek";
        QTest::newRow("llama") << "llama-3.1-70b" << "Meta";
        // Matching is by substring, not by whole word, so "metaphor" counts as "meta".
        QTest::newRow("meta anywhere") << "metaphor-1" << "Meta";
        QTest::newRow("mistral") << "mistral-large" << "Mistral";
        // The order of the rules decides, not the position in the id: "claude" stands first but
        // "gpt" is checked earlier.
        QTest::newRow("gpt before claude") << "claude-vs-gpt" << "OpenAI";
        QTest::newRow("nothing") << "qwen-2.5" << "Other";
        QTest::newRow("empty") << "" << "Other";
    }
    void providerInference()
    {
        QFETCH(QString, id);
        QFETCH(QString, provider);
        QCOMPARE(modelCatalogue::inferProvider(id), provider);
    }

    void copilotDisplayName_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("name");
        // The family is split at hyphens and the pieces are joined with spaces. "gpt" becomes all
        // capitals, "4o" starts with a digit and stays as it is, and "mini" gets a capital first
        // letter.
        QTest::newRow("gpt-4o-mini") << "gpt-4o-mini" << "GPT 4o Mini";
        QTest::newRow("claude-3.5-sonnet") << "claude-3.5-sonnet" << "Claude 3.5 Sonnet";
        QTest::newRow("o3-mini") << "o3-mini" << "O3 Mini";
        QTest::newRow("gemini-2.0-flash") << "gemini-2.0-flash" << "Gemini 2.0 Flash";
        QTest::newRow("o1 and o4") << "o1-o4" << "O1 O4";
        QTest::newRow("o2 is a word") << "o2" << "O2";
        // A word is lower-cased after its first letter, not merely given a capital at the front.
        QTest::newRow("mixed case word") << "sONNET" << "Sonnet";
        // A piece with a point in it is left alone; the word rule would have made it "V1.x".
        QTest::newRow("point keeps case") << "v1.X" << "v1.X";
        // Left alone because of the leading digit, where the word rule would give "4o".
        QTest::newRow("leading digit keeps case") << "4O" << "4O";
        QTest::newRow("other numeric first") << QString::fromUtf8("½x") << QString::fromUtf8("½x");
        // Doubled, leading and trailing hyphens yield empty pieces; keeping them would put extra
        // spaces into the name.
        QTest::newRow("empty pieces dropped") << "--gpt--4--" << "GPT 4";
        QTest::newRow("only hyphens") << "---" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("accented") << QString::fromUtf8("élan") << QString::fromUtf8("Élan");
    }
    void copilotDisplayName()
    {
        QFETCH(QString, family);
        QFETCH(QString, name);
        QCOMPARE(modelCatalogue::copilotDisplayName(family), name);
    }

    // A price is accepted only if the whole text is a number with a point as its decimal mark.
    // Rows with present set to false carry 0.0 as a filler that is not compared.
    void priceText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("present");
        QTest::addColumn<double>("value");
        QTest::newRow("1") << "1" << true << 1.0;
        QTest::newRow("1.5") << "1.5" << true << 1.5;
        QTest::newRow("2e0") << "2e0" << true << 2.0;
        QTest::newRow("signed") << "-0.25" << true << -0.25;
        QTest::newRow("leading point") << ".5" << true << 0.5;
        QTest::newRow("trailing point") << "3." << true << 3.0;
        QTest::newRow("exponent with sign") << "+1.5E-1" << true << 0.15;
        QTest::newRow("letters") << "abc" << false << 0.0;
        // Spaces are not trimmed on either side, so a padded number counts as no price.
        QTest::newRow("leading space") << " 1.5" << false << 0.0;
        // A valid number at the front is not enough: reading just the prefix would give 1.5 here.
        QTest::newRow("trailing characters") << "1.5x" << false << 0.0;
        QTest::newRow("trailing space") << "1.5 " << false << 0.0;
        QTest::newRow("comma") << "1,5" << false << 0.0;
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("lone point") << "." << false << 0.0;
        QTest::newRow("bare exponent") << "e5" << false << 0.0;
    }
    void priceText()
    {
        QFETCH(QString, text);
        QFETCH(bool, present);
        QFETCH(double, value);
        const auto parsed = modelCatalogue::parsePricingMultiplier(text);
        QCOMPARE(parsed.has_value(), present);
        // An absent value must not be dereferenced, so the number is compared only when one is
        // expected.
        if (present)
            QCOMPARE(*parsed, value);
        QVERIFY(!modelCatalogue::parsePricingMultiplier(std::nullopt));
    }

    void entriesOfEachSource()
    {
        const AIService backend = modelCatalogue::fromBackendModel(backendModel("gpt-4o", "1.5", "Fast"));
        QCOMPARE(backend.name, QString("GPT-4O"));
        QCOMPARE(backend.description, QString("Fast"));
        QCOMPARE(backend.pricingMultiplier, std::optional<double>(1.5));
        QVERIFY(!backend.isCopilot && !backend.isRecommended && !backend.hasLongWaits);
        // A missing description turns into empty text. QString compares null and empty as equal,
        // so this does not tell the two apart.
        QCOMPARE(modelCatalogue::fromBackendModel(backendModel("x")).description, QString());

        auto row = CustomModelEntity::make("Mine", "vendor/model", CustomModelProviderType::openRouter, std::nullopt,
                                           true, 10);
        AIService custom = modelCatalogue::fromCustomModel(row);
        QCOMPARE(custom.id, QString("vendor/model"));
        QCOMPARE(custom.name, QString("Mine"));
        QCOMPARE(custom.description, QString("Custom model"));
        QCOMPARE(custom.provider, QString("OpenRouter"));
        QVERIFY(!custom.pricingMultiplier);
        // The raw provider text has to match exactly: a different case, an empty string or one
        // trailing space all fall back to "Custom".
        for (const char *raw : {"openrouter", "", "custom", "OpenRouter "}) {
            row.providerTypeRaw = raw;
            QCOMPARE(modelCatalogue::fromCustomModel(row).provider, QString("Custom"));
        }

        const AIService copilot = modelCatalogue::fromCopilotModel({"gpt-4o", "gpt-4o"});
        // The prefix keeps this entry distinct from a backend model with the same id, such as the
        // "gpt-4o" above.
        QCOMPARE(copilot.id, QString("copilot:gpt-4o"));
        QCOMPARE(copilot.name, QString("GPT 4o"));
        QCOMPARE(copilot.description, QString("gpt-4o"));
        QCOMPARE(copilot.provider, QString("Copilot"));
        QVERIFY(copilot.isCopilot);
        QVERIFY(!copilot.pricingMultiplier);
    }

    // ---- the merged list ---------------------------------------------------

    void mergesTheThreeSourcesInOrder()
    {
        // Seeds a settings row for each id, enabled at first. "gpt-y" is then switched off to show
        // that a switch survives the merge, and "gone" is an id the backend will no longer list.
        test::runSync(m_settings->syncModels({"claude-x", "gpt-y", "gone"}));
        test::runSync(m_settings->updateModelSettings("gpt-y", false, std::nullopt));
        test::runSync(m_settings->updateModelSettings("gone", false, std::nullopt));
        test::runSync(m_custom->createModel("Older", "old/model", CustomModelProviderType::custom, std::nullopt,
                                            std::nullopt, 1));
        // Moving the clock gives the custom models different creation times, on which their
        // newest-first order in the expected list rests.
        m_clock->advance(1s);
        test::runSync(m_custom->createModel("Newer", "claude-x", CustomModelProviderType::openRouter, std::nullopt,
                                            std::nullopt, 1));
        m_clock->advance(1s);
        test::runSync(m_custom->createModel("Off", "off/model", CustomModelProviderType::custom, std::nullopt,
                                            std::nullopt, 1));
        // The newest model comes first, so this picks "Off". If the order changed, another model
        // would be disabled and the expected list would no longer match.
        auto off = test::runSync(m_custom->getAllModels()).first();
        off.isEnabled = false;
        // Written straight through the context, which needs its own save() for the change to be
        // stored.
        m_store->mainContext().update(off);
        m_store->mainContext().save();

        // Covers four cases at once: a price that is not a number, a model switched off earlier, a
        // model without a settings row, and an id listed twice.
        m_backend->answer({{backendModel("claude-x", "abc"), backendModel("gpt-y"), backendModel("llama-z"),
                            backendModel("claude-x")},
                           4});
        m_copilot->authenticated = true;
        m_copilot->models = {{"gpt-4o", "gpt-4o"}, {"claude-3.5-sonnet", "claude-3.5-sonnet"}};

        const auto services = fetch();
        // Backend models come first, then custom ones, then Copilot. "gpt-y" and "off/model" are
        // missing because they are disabled, while "llama-z" is new and starts enabled. Nothing is
        // merged by id: "claude-x" appears twice from the backend and once more as a custom model.
        QCOMPARE(describe(services),
                 (QStringList{"claude-x/Anthropic", "llama-z/Meta", "claude-x/Anthropic", "claude-x/OpenRouter",
                              "old/model/Custom", "copilot:gpt-4o/Copilot", "copilot:claude-3.5-sonnet/Copilot"}));
        // The price "abc" cannot be read, which costs the entry its multiplier but not its place
        // in the list.
        QVERIFY(!services.first().pricingMultiplier);
        // The stored switches follow the backend: the vanished model's row is gone.
        QCOMPARE(storedSettings(), (QStringList{"claude-x+", "gpt-y-", "llama-z+"}));
    }

    void copilotEntriesOnlyWhileSignedIn()
    {
        m_backend->answer({{backendModel("m")}, 1});
        m_copilot->models = {{"gpt-4o", "gpt-4o"}};
        // The fake still offers a model, so its absence from the list comes from the sign-in state
        // alone. That state is consulted again on each fetch, as the second comparison shows.
        m_copilot->authenticated = false;
        QCOMPARE(describe(fetch()), QStringList{"m/Other"});
        m_copilot->authenticated = true;
        QCOMPARE(describe(fetch()), (QStringList{"m/Other", "copilot:gpt-4o/Copilot"}));
    }

    // An empty list is not taken to mean that all models vanished. Reconciling with it would
    // delete the rows of "a" and "b", as happens to "gone" in the merge test, and lose the default
    // and the switch. Custom models are still listed.
    void anEmptyBackendListKeepsTheSwitches()
    {
        test::runSync(m_settings->syncModels({"a", "b"}));
        test::runSync(m_settings->setDefaultModel("a"));
        test::runSync(m_settings->updateModelSettings("b", false, std::nullopt));
        test::runSync(m_custom->createModel("Mine", "mine", CustomModelProviderType::custom, std::nullopt,
                                            std::nullopt, 1));
        m_backend->answer({{}, 0});

        QCOMPARE(describe(fetch()), QStringList{"mine/Custom"});
        QCOMPARE(storedSettings(), (QStringList{"a+*", "b-"}));

        // The next real list reconciles again.
        m_backend->answer({{backendModel("a"), backendModel("b")}, 2});
        // "b" stays hidden because its disabled row outlived the empty answer; a row created anew
        // would have been enabled.
        QCOMPARE(describe(fetch()), (QStringList{"a/Other", "mine/Custom"}));
    }

    // The backend's error reaches the caller as an APIError instead of a shorter list, and the
    // stored switches are not touched.
    void aFailingBackendChangesNothing()
    {
        test::runSync(m_settings->syncModels({"a"}));
        m_backend->fail(std::make_exception_ptr(APIError::unauthorized()));
        QVERIFY_THROWS_EXCEPTION(APIError, fetch());
        QCOMPARE(storedSettings(), QStringList{"a+"});
    }

    void aFailingStoreFailsTheList()
    {
        m_backend->answer({{backendModel("a")}, 1});
        // Removes the table beneath the open store, so reading the custom models fails while the
        // settings table still works.
        m_store->container().database().exec("DROP TABLE CustomModelEntity");
        // One unreadable source fails the whole fetch, even though the backend had already
        // answered. No settings were seeded here, so the "a+" found afterwards can only come from
        // the reconciliation in this fetch.
        QVERIFY_THROWS_EXCEPTION(StoreError, fetch());
        // The reconciliation before the failing step stays done.
        QCOMPARE(storedSettings(), QStringList{"a+"});
    }
};

TANDRO_TEST_MAIN(TestModelCatalogue)
#include "tst_model_catalogue.moc"
