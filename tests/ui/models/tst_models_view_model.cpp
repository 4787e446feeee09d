// Tests of the models page's view model: the first load, switches, the default model, failed writes.
#include "ChatModelsFixture.h"
#include "base/Async.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "ui/models/ModelsSettingsViewModel.h"

#include <QTest>

namespace models_view_model_test {

using namespace tandro;
using namespace tandro::ui;
using namespace std::chrono_literals;
using test::runSync;

namespace {

// "id:on/off[:default]" per row, for compact comparisons.
QStringList chatModelRows(const ModelsSettingsViewModel &viewModel)
{
    QStringList rows;
    // Rows keep the view model's order, so a comparison checks the order as well. A default model
    // that is on reads "a:on:default".
    for (const ModelInfo &model : viewModel.models())
        rows << model.id + (model.isEnabled ? QStringLiteral(":on") : QStringLiteral(":off")) +
                    (model.isDefault ? QStringLiteral(":default") : QString());
    return rows;
}

// Waits for the load that construction starts. QVERIFY returns without a value and cannot be used
// in a function with a result, so a timeout just warns and the caller's own checks then fail.
std::unique_ptr<ModelsSettingsViewModel> loadedChatModels(test::ChatModelsFixture &fixture)
{
    auto viewModel = std::make_unique<ModelsSettingsViewModel>(fixture.config, fixture.settings, fixture.clock);
    if (!QTest::qWaitFor([&viewModel] { return !viewModel->isLoading(); }))
        qWarning("the chat models did not load");
    return viewModel;
}

} // namespace

// The fixture stands in for the model source, the settings store and the clock. Its store logs
// writes as "update:a:off" or "default:b" and refuses the operations listed in its failing field,
// so the tests can check both what the page shows and what was sent to the store, in order.
class ModelsViewModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstLoadSeedsTheStore()
    {
        test::ChatModelsFixture fixture;
        fixture.config->setModels({"gpt-4", "claude-3", "gemini-pro"});
        // Set after setModels, which creates the entry at index 1. The other models keep no
        // description and get the placeholder text.
        fixture.config->config.models[1].description = QStringLiteral("Careful");
        auto viewModel = loadedChatModels(fixture);
        // With an empty store the first model listed becomes the default and all of them are on.
        QCOMPARE(chatModelRows(*viewModel), (QStringList{"gpt-4:on:default", "claude-3:on", "gemini-pro:on"}));
        QCOMPARE(viewModel->models()[0].description, QStringLiteral("No description available"));
        QCOMPARE(viewModel->models()[1].description, QStringLiteral("Careful"));
        QCOMPARE(viewModel->models()[1].provider, QStringLiteral("Anthropic"));
        QCOMPARE(runSync(fixture.settings->getAllModelSettings()).size(), 3);
        QCOMPARE(viewModel->enabledCount(), 3);
        QCOMPARE(viewModel->disabledCount(), 0);
    }

    void modelsWithoutARowAreOnAndNotDefault()
    {
        test::ChatModelsFixture fixture;
        // Leaves the store with a default that the model list below does not contain.
        runSync(fixture.settings->updateModelSettings(QStringLiteral("gone"), true, true));
        runSync(fixture.settings->updateModelSettings(QStringLiteral("b"), false, std::nullopt));
        fixture.config->setModels({"a", "b"});
        auto viewModel = loadedChatModels(fixture);
        // The default left the list: nothing is picked in its place.
        QCOMPARE(chatModelRows(*viewModel), (QStringList{"a:on", "b:off"}));
        // Still the two rows from above: a store that already has rows is not seeded, so "a" is on
        // without a row of its own.
        QCOMPARE(runSync(fixture.settings->getAllModelSettings()).size(), 2);
    }

    void failedLoadEmptiesTheList()
    {
        test::ChatModelsFixture fixture;
        fixture.config->setModels({"a"});
        // A good load comes first, so the failed one has a list to empty.
        auto viewModel = loadedChatModels(fixture);
        fixture.config->failure = QStringLiteral("offline");
        runSync(viewModel->loadModels());
        QVERIFY(viewModel->models().isEmpty());
        QCOMPARE(viewModel->errorMessage(), QStringLiteral("Failed to load models: offline"));
        QVERIFY(viewModel->showErrorAlert());
        // The alert lasts 3000 ms of virtual time: still shown at 2900, gone after the last 100.
        fixture.clock.advance(2900ms);
        QVERIFY(viewModel->showErrorAlert());
        fixture.clock.advance(100ms);
        QTRY_VERIFY(!viewModel->showErrorAlert());
    }

    void switchingOffTheDefaultPassesItOn_data()
    {
        QTest::addColumn<QStringList>("rows");        // stored before the load, in list order
        QTest::addColumn<QString>("toggled");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("writes");
        // The next model below takes over. The default is written before the switch, so a refused
        // transfer can stop the switch from being stored.
        QTest::newRow("successor below") << QStringList{"a", "b", "c"} << "a"
                                         << QStringList{"a:off", "b:on:default", "c:on"}
                                         << QStringList{"default:b", "update:a:off"};
        // Nothing lies below "c", so the default goes to the first model, "a", and not to its
        // neighbour "b".
        QTest::newRow("successor above") << QStringList{"a", "b", "c"} << "c"
                                         << QStringList{"a:on:default", "b:on", "c:off"}
                                         << QStringList{"default:a", "update:c:off"};
        QTest::newRow("not the default") << QStringList{"a", "b"} << "b" << QStringList{"a:on:default", "b:off"}
                                         << QStringList{"update:b:off"};
    }
    void switchingOffTheDefaultPassesItOn()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, toggled);
        test::ChatModelsFixture fixture;
        fixture.config->setModels(rows);
        // The first id passed becomes the default. The rows shown keep the order of the model
        // source, so "c" is still last on the page.
        if (toggled == u"c")   // make the last model the default
            runSync(fixture.settings->initializeModelSettings({"c", "a", "b"}));
        auto viewModel = loadedChatModels(fixture);
        // Seeding and loading may have written too; clearing leaves just the writes of the switch.
        fixture.settings->writes.clear();
        // Copied, because toggling changes the list that an iterator or reference would point
        // into.
        const ModelInfo model = *std::find_if(viewModel->models().begin(), viewModel->models().end(),
                                              [&](const ModelInfo &m) { return m.id == toggled; });
        viewModel->toggleModel(model, false);
        QVERIFY(!viewModel->models()[rows.indexOf(toggled)].isEnabled);   // shown at once
        QFETCH(QStringList, writes);
        // The write runs in a spawned task, so the event loop must turn before the log is
        // complete.
        QTRY_COMPARE(fixture.settings->writes, writes);
        QTEST(chatModelRows(*viewModel), "after");
        // The store agrees once reloaded.
        runSync(viewModel->loadModels());
        QTEST(chatModelRows(*viewModel), "after");
    }

    void theOnlyEnabledDefaultStaysDefault()
    {
        test::ChatModelsFixture fixture;
        fixture.config->setModels({"a", "b"});
        auto viewModel = loadedChatModels(fixture);
        viewModel->toggleModel(viewModel->models()[1], false);
        // Waits for the first write before the log is cleared; otherwise it could arrive later and
        // be counted with the second.
        QTRY_COMPARE(fixture.settings->writes.size(), 1);
        fixture.settings->writes.clear();
        viewModel->toggleModel(viewModel->models()[0], false);
        // No enabled model is left to take over, so there is no "default:" entry, and "a" ends up
        // off but still the default.
        QTRY_COMPARE(fixture.settings->writes, QStringList{"update:a:off"});
        QCOMPARE(chatModelRows(*viewModel), (QStringList{"a:off:default", "b:off"}));
    }

    void failedWritesPutTheSwitchBack()
    {
        test::ChatModelsFixture fixture;
        fixture.config->setModels({"a", "b"});
        auto viewModel = loadedChatModels(fixture);

        fixture.settings->failing = QStringList{"update"};
        viewModel->toggleModel(viewModel->models()[1], false);
        QTRY_VERIFY(viewModel->showErrorAlert());
        QCOMPARE(viewModel->errorMessage(), QStringLiteral("Failed to save model settings: store refused"));
        // The switch was shown as off at once, so the refusal has to turn it on again.
        QCOMPARE(chatModelRows(*viewModel), (QStringList{"a:on:default", "b:on"}));

        // A failed default transfer puts the badge back too, and stores no switch.
        fixture.settings->failing = QStringList{"default"};
        fixture.settings->writes.clear();
        viewModel->toggleModel(viewModel->models()[0], false);
        QTRY_COMPARE(chatModelRows(*viewModel), (QStringList{"a:on:default", "b:on"}));
        // The log also holds refused attempts. No "update:a:off" follows, since the switch is not
        // stored once the transfer has failed.
        QCOMPARE(fixture.settings->writes, QStringList{"default:b"});
    }

    void setDefaultAfterTheStoreAccepts()
    {
        test::ChatModelsFixture fixture;
        fixture.config->setModels({"a", "b"});
        auto viewModel = loadedChatModels(fixture);
        viewModel->toggleModel(viewModel->models()[1], false);
        QTRY_COMPARE(chatModelRows(*viewModel), (QStringList{"a:on:default", "b:off"}));
        runSync(viewModel->setDefaultModel(viewModel->models()[1]));
        // Making a model the default also switches it on: "b" was off before the call.
        QCOMPARE(chatModelRows(*viewModel), (QStringList{"a:on", "b:on:default"}));

        fixture.settings->failing = QStringList{"default"};
        runSync(viewModel->setDefaultModel(viewModel->models()[0]));
        QCOMPARE(viewModel->errorMessage(), QStringLiteral("Failed to set default model: store refused"));
        // The list changes after the store accepts, so a refusal leaves it as it was.
        QCOMPARE(chatModelRows(*viewModel), (QStringList{"a:on", "b:on:default"}));
    }

    void toggleOfAModelNoLongerListedDoesNothing()
    {
        test::ChatModelsFixture fixture;
        fixture.config->setModels({"a"});
        auto viewModel = loadedChatModels(fixture);
        fixture.settings->writes.clear();
        // The id is in no row, so the call must end before it starts a task.
        viewModel->toggleModel({QStringLiteral("gone"), {}, {}, true, 0, {}, false}, false);
        // No write was started, and none was made.
        QVERIFY(runningSpawnedTasks().isEmpty());
        QVERIFY(fixture.settings->writes.isEmpty());
    }

    void viewModelMayGoWhileAWriteWaits()
    {
        test::ChatModelsFixture fixture;
        fixture.config->setModels({"a", "b"});
        auto viewModel = loadedChatModels(fixture);
        // The write is made to fail, so the task reaches its error path after the view model is
        // gone.
        fixture.settings->failing = QStringList{"update"};
        viewModel->toggleModel(viewModel->models()[1], false);
        viewModel.reset();
        QCoreApplication::processEvents();
        // Goes past the 3 s an error alert would last, so a pending wait of that kind would end as
        // well.
        fixture.clock.advance(5s);
        QVERIFY(test::spinUntilSpawnedTasksEnd());
    }
};

} // namespace models_view_model_test

TANDRO_TEST_MAIN(models_view_model_test::ModelsViewModelTest)
#include "tst_models_view_model.moc"
