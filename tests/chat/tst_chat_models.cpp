// Tests of the chat's model list: filtering by name, id, provider or description, and keeping the selection.
#include "chat/ChatModels.h"

#include "support/ChatDoubles.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QSignalSpy>
#include <QTest>

namespace chat_models_test {

using namespace tandro;

namespace {

QStringList idsOf(const QList<AIService> &models)
{
    QStringList ids;
    for (const AIService &m : models)
        ids.append(m.id);
    return ids;
}

// The model choice over an in-memory catalogue and settings row; the
// failures it reports are collected.
struct ModelsFixture {
    // The order of these members matters. models is initialised by calling services(), which reads
    // repository, settings and clock, so they must be declared, and thus built, before it. Members
    // are destroyed in reverse, so the clock also outlives the models that were given its address.
    std::shared_ptr<test::FakeChatRepository> repository = std::make_shared<test::FakeChatRepository>();
    std::shared_ptr<test::FakeSettingsRepository> settings = std::make_shared<test::FakeSettingsRepository>();
    test::VirtualClock clock;
    ChatModels models{services()};
    QStringList failures;

    ModelsFixture()
    {
        // The lambda keeps this, so the fixture must stay where it was built and not be copied or
        // moved.
        QObject::connect(&models, &ChatModels::failed, [this](const QString &text) { failures.append(text); });
    }
    ChatServices services()
    {
        ChatServices s;
        s.chatRepository = repository;
        s.settingsRepository = settings;
        s.analyticsService = std::make_shared<NoChatAnalytics>();
        s.clock = &clock;
        return s;
    }
};

} // namespace

class ChatModelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void filteredModelsMatchNameIdProviderOrDescription_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("empty keeps all in order") << "" << QStringList{"gpt-4o", "claude-x", "local"};
        QTest::newRow("capitals match a lower-case id") << "GPT" << QStringList{"gpt-4o"};
        // The text occurs in "Anthropic" but in neither "claude-x" nor "Claude", so the provider
        // alone can bring the match.
        QTest::newRow("provider only") << "anthrop" << QStringList{"claude-x"};
        QTest::newRow("description") << "on my machine" << QStringList{"local"};
        // The search text is not trimmed: a space is looked for as such and found in "runs on my
        // machine". Trimmed, it would be the empty search and list all three.
        QTest::newRow("one space") << " " << QStringList{"local"};
        QTest::newRow("nothing") << "zzz" << QStringList{};
    }
    void filteredModelsMatchNameIdProviderOrDescription()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, ids);
        ModelsFixture f;
        f.models.setAvailable({test::chatModel("gpt-4o", "GPT4o", "OpenAI"), test::chatModel("claude-x", "Claude", "Anthropic"),
                                test::chatModel("local", "Local", "Self", "runs on my machine")});
        f.models.setSearchText(search);
        QCOMPARE(idsOf(f.models.filtered()), ids);
    }

    void reloadsKeepTheSelectionById()
    {
        // The steps build on one another: each load starts from the selection the last one left,
        // and the signal counts add up.
        ModelsFixture f;
        f.repository->models = {test::chatModel("a", "A"), test::chatModel("b", "B")};
        // The settings hold just an id and a name; the rest of the model has to come from the
        // catalogue.
        f.settings->selectedModel = std::pair{QStringLiteral("b"), QStringLiteral("B")};
        test::runSync(f.models.restoreSelected());
        QCOMPARE(f.models.selected().id, QStringLiteral("b"));
        // Both spies start after the restore, so its own signals are not counted.
        QSignalSpy listChanged(&f.models, &ChatModels::availableChanged);
        QSignalSpy selectionChanged(&f.models, &ChatModels::selectedChanged);

        // Same ids, new name: stored, nobody told.
        f.repository->models = {test::chatModel("a", "A"), test::chatModel("b", "B2")};
        test::runSync(f.models.load());
        QCOMPARE(f.models.selected().name, QStringLiteral("B2"));
        QCOMPARE(f.models.available().at(1).name, QStringLiteral("B2"));
        QCOMPARE(listChanged.count(), 0);
        QCOMPARE(selectionChanged.count(), 0);

        // Moved: same model, refreshed.
        f.repository->models = {test::chatModel("b", "B3"), test::chatModel("a", "A")};
        test::runSync(f.models.load());
        QCOMPARE(f.models.selected().name, QStringLiteral("B3"));
        // This is the first list signal in total, as the renaming before it sent none. The order
        // of the ids changed, from a, b to b, a, and that is enough to announce the list.
        QCOMPARE(listChanged.count(), 1);
        QCOMPARE(selectionChanged.count(), 0);

        // Gone: the first.
        f.repository->models = {test::chatModel("c"), test::chatModel("a")};
        test::runSync(f.models.load());
        // "b" is in neither "c" nor "a", so the selection falls to the first entry.
        QCOMPARE(f.models.selected().id, QStringLiteral("c"));

        // Empty: the picker empties, the selection stays.
        f.repository->models = {};
        test::runSync(f.models.load());
        QVERIFY(f.models.available().isEmpty());
        QCOMPARE(f.models.selected().id, QStringLiteral("c"));

        // Failure: alert, nothing changes.
        f.repository->models = {test::chatModel("d")};
        // The repository offers "d" and a failure together, so a load that took the models in
        // spite of the failure would be noticed.
        f.repository->failure = QStringLiteral("offline");
        test::runSync(f.models.load());
        QCOMPARE(f.failures, QStringList{QStringLiteral("Failed to fetch available models: offline")});
        QCOMPARE(f.models.selected().id, QStringLiteral("c"));
    }
};

} // namespace chat_models_test

TANDRO_TEST_MAIN(chat_models_test::ChatModelsTest)
#include "tst_chat_models.moc"
