// Tests of the tool switches: the first launch, migration of an older list, and tool-server switches.
#include "agent/ToolCatalogue.h"
#include "agent/StoreAdapters.h"
#include "agent/ToolSettingsStore.h"

#include "base/AppPaths.h"

#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QSettings>
#include <QTest>

using namespace tandro;

namespace {

// The switch rows in memory, with the repository's rules; any operation can be made to fail.
class FakeToolSettings : public ToolSettingsSourceProtocol {
public:
    QList<ToolSettingsEntity> rows;
    bool failReads = false;
    bool failWrites = false;
    int migrations = 0;

    QCoro::Task<void> disableAllTools() override
    {
        throwIfWriteFails();
        for (auto &row : rows)
            row.isEnabled = false;
        co_return;
    }
    QCoro::Task<void> enableAllTools(QStringList toolIds) override
    {
        throwIfWriteFails();
        for (auto &row : rows)
            row.isEnabled = true;
        for (const QString &id : toolIds)
            if (!find(id))
                rows.append(row(id, true));
        co_return;
    }
    QCoro::Task<QList<ToolSettingsEntity>> getAllToolSettings() override
    {
        if (failReads)
            throw Error(QStringLiteral("read failed"));
        QList<ToolSettingsEntity> copy = rows; // co_return moves from a named value
        co_return copy;
    }
    QCoro::Task<void> initializeToolSettings(QStringList toolIds) override
    {
        throwIfWriteFails();
        ++migrations;
        if (rows.isEmpty())
            for (const QString &id : toolIds)
                rows.append(row(id, true));
        co_return;
    }
    QCoro::Task<void> migrateFromUserDefaults(QSet<QString> enabledIds, QStringList allToolIds) override
    {
        throwIfWriteFails();
        ++migrations;
        if (rows.isEmpty())
            for (const QString &id : allToolIds)
                rows.append(row(id, enabledIds.contains(id)));
        co_return;
    }
    QCoro::Task<void> updateToolSetting(QString toolId, bool enabled) override
    {
        throwIfWriteFails();
        if (auto *existing = find(toolId))
            existing->isEnabled = enabled;
        else
            rows.append(row(toolId, enabled));
        co_return;
    }

    ToolSettingsEntity *find(const QString &id)
    {
        for (auto &r : rows)
            if (r.toolId == id)
                return &r;
        return nullptr;
    }
    static ToolSettingsEntity row(const QString &id, bool enabled)
    {
        ToolSettingsEntity r;
        r.toolId = id;
        r.isEnabled = enabled;
        return r;
    }

private:
    void throwIfWriteFails() const
    {
        if (failWrites)
            throw Error(QStringLiteral("save failed"));
    }
};

QStringList catalogueNames()
{
    QStringList names;
    for (const auto &tool : ToolCatalogue::builtInTools())
        names.append(tool.function.name);
    return names;
}

QStringList names(const QList<ToolDefinition> &tools)
{
    QStringList result;
    for (const auto &tool : tools)
        result.append(tool.function.name);
    return result;
}

} // namespace

class TestToolSettings : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<FakeToolSettings> m_repository;

    std::unique_ptr<ToolSettingsStore> makeStore()
    {
        auto store = std::make_unique<ToolSettingsStore>(m_repository);
        ToolSettingsStore *raw = store.get();
        test::spinUntil([raw] { return raw->isLoaded(); });
        return store;
    }

private Q_SLOTS:
    void init()
    {
        appPaths::openPreferences()->clear();
        m_repository = std::make_shared<FakeToolSettings>();
    }

    void firstLaunchSwitchesEveryToolOn()
    {
        const auto store = makeStore();
        QCOMPARE(m_repository->rows.size(), 11);
        QCOMPARE(names(store->enabledTools()), catalogueNames());
        QVERIFY(appPaths::openPreferences()->value(ToolSettingsStore::migrationCompleteKey).toBool());
        QVERIFY(store->disabledMCPToolIds().isEmpty());
    }

    void olderListIsMigrated()
    {
        appPaths::openPreferences()->setValue(ToolSettingsStore::enabledToolsKey,
                                              QStringList{QStringLiteral("read_files"), QStringLiteral("web_search")});
        const auto store = makeStore();
        QCOMPARE(m_repository->rows.size(), 11);
        QCOMPARE(store->enabledToolIds(), QSet<QString>{QStringLiteral("read_files")});
        QVERIFY(!m_repository->find(QStringLiteral("web_search")));
    }

    void rowsDecideAfterMigration()
    {
        m_repository->rows = {FakeToolSettings::row(QStringLiteral("grep_project"), true),
                              FakeToolSettings::row(QStringLiteral("file_tree"), true),
                              FakeToolSettings::row(QStringLiteral("run_app"), false),
                              FakeToolSettings::row(QStringLiteral("retired_tool"), true)};
        const auto store = makeStore();
        QCOMPARE(m_repository->rows.size(), 4);
        QVERIFY(appPaths::openPreferences()->value(ToolSettingsStore::migrationCompleteKey).toBool());
        QVERIFY(store->enabledToolIds().contains(QStringLiteral("retired_tool")));
        QVERIFY(!store->isToolEnabled(QStringLiteral("retired_tool")));
        // Catalogue order, whatever the order of the rows.
        QCOMPARE(names(store->enabledTools()), (QStringList{QStringLiteral("file_tree"), QStringLiteral("grep_project")}));
        QVERIFY(!store->isToolEnabled(QStringLiteral("run_app")));
    }

    void failedMigrationRunsAgain()
    {
        m_repository->failWrites = true;
        m_repository->failReads = true;
        {
            const auto store = makeStore();
            QVERIFY(!appPaths::openPreferences()->contains(ToolSettingsStore::migrationCompleteKey));
            QCOMPARE(names(store->enabledTools()), catalogueNames()); // failed read: all on in memory
        }
        m_repository->failWrites = false;
        m_repository->failReads = false;
        const auto store = makeStore();
        QCOMPARE(m_repository->migrations, 1);
        QVERIFY(appPaths::openPreferences()->value(ToolSettingsStore::migrationCompleteKey).toBool());
    }

    void switches()
    {
        const auto store = makeStore();
        store->setToolEnabled(QStringLiteral("search_file_names"), false);
        QCOMPARE(m_repository->rows.size(), 11);
        QVERIFY(!store->enabledToolIds().contains(QStringLiteral("search_file_names")));

        store->setToolEnabled(QStringLiteral("run_app"), false);
        QVERIFY(!store->isToolEnabled(QStringLiteral("run_app")));
        QVERIFY(!m_repository->find(QStringLiteral("run_app"))->isEnabled);

        // A failing update returns the switch to where it was.
        m_repository->failWrites = true;
        store->setToolEnabled(QStringLiteral("run_app"), true);
        test::spinUntil([&] { return !store->isToolEnabled(QStringLiteral("run_app")); });
        QVERIFY(!store->isToolEnabled(QStringLiteral("run_app")));
        store->setToolEnabled(QStringLiteral("file_tree"), false);
        QVERIFY(store->isToolEnabled(QStringLiteral("file_tree")));

        // A failing disable-all re-reads the rows.
        store->disableAllTools();
        QCOMPARE(store->enabledTools().size(), 10);
        m_repository->failWrites = false;
        store->disableAllTools();
        QVERIFY(store->enabledTools().isEmpty());
        store->enableAllTools();
        QCOMPARE(names(store->enabledTools()), catalogueNames());
        QVERIFY(m_repository->find(QStringLiteral("run_app"))->isEnabled);
    }

    void toolServerSwitches()
    {
        const QUuid server = QUuid::createUuid();
        const QString id = ToolSettingsStore::mcpToolIdentifier(server, QStringLiteral("fetch"));
        QCOMPARE(id, server.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral("-fetch"));
        {
            const auto store = makeStore();
            QVERIFY(store->isMCPToolEnabled(server, QStringLiteral("fetch")));
            store->setMCPToolEnabled(id, false);
            QVERIFY(!store->isMCPToolEnabled(server, QStringLiteral("fetch")));
            QCOMPARE(appPaths::openPreferences()->value(ToolSettingsStore::disabledMCPToolsKey).toStringList(),
                     QStringList{id});
            store->disableMCPTools({QStringLiteral("a"), QStringLiteral("b")});
            store->enableMCPTools({QStringLiteral("a")});
        }
        const auto reloaded = makeStore();
        QCOMPARE(reloaded->disabledMCPToolIds(), (QSet<QString>{id, QStringLiteral("b")}));
    }

    void realStoreKeepsSwitches()
    {
        test::StoreFolderFixture folder;
        ToolSettingsSwiftDataRepository repository(folder.context());
        m_repository.reset();
        {
            ToolSettingsStore store(std::make_shared<ToolSettingsRepositoryAdapter>(repository));
            test::spinUntil([&] { return store.isLoaded(); });
            QCOMPARE(names(store.enabledTools()), catalogueNames());
            store.setToolEnabled(QStringLiteral("run_app"), false);
            test::spinUntil([&] {
                return !test::runSync(repository.getToolSetting(QStringLiteral("run_app")))->isEnabled;
            });
        }
        QCOMPARE(test::runSync(repository.getAllToolSettings()).size(), 11);
        ToolSettingsStore reloaded(std::make_shared<ToolSettingsRepositoryAdapter>(repository));
        test::spinUntil([&] { return reloaded.isLoaded(); });
        QCOMPARE(reloaded.enabledTools().size(), 10);
        QVERIFY(!reloaded.isToolEnabled(QStringLiteral("run_app")));
    }
};

TANDRO_TEST_MAIN(TestToolSettings)
#include "tst_tool_settings.moc"
