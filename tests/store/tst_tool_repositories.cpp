// Tests of the tool switches and tool-server definitions in the store, environments kept out of it.
#include "store/MCPServerRepository.h"
#include "support/KeychainInMemory.h"
#include "store/ToolSettingsRepository.h"

#include "support/FakeSecrets.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QFile>
#include <QTest>

using namespace tandro;

namespace {

// "id=on" pairs in the repository's order.
QStringList switches(const QList<ToolSettingsEntity> &rows)
{
    // The rows' order is kept, so a comparison also pins the order the repository answers in, and
    // a missing or doubled row changes the length.
    QStringList out;
    for (const auto &row : rows)
        out.append(row.toolId + (row.isEnabled ? QStringLiteral("=on") : QStringLiteral("=off")));
    return out;
}

// Every byte of the store file and of its write-ahead log.
QByteArray storeBytes(const test::StoreFolderFixture &store)
{
    QByteArray bytes;
    // SQLite may leave committed pages in the log, so a search of the main file alone could miss
    // text that is on disk.
    for (const QString &path : {store.storeFilePath(), store.storeFilePath() + QStringLiteral("-wal")}) {
        QFile file(path);
        // A file that cannot be opened adds nothing and raises no error, so an absent log counts
        // as an empty one.
        if (file.open(QIODevice::ReadOnly))
            bytes += file.readAll();
    }
    return bytes;
}

// Deliberately usable as an order check: the names are not alphabetical, so a repository that
// sorted by name would fail the comparisons below.
const QStringList catalogue = {QStringLiteral("read_file"), QStringLiteral("write_file"), QStringLiteral("search")};

} // namespace

// Each test builds its own store folder and repositories, so no row passes from one test to the
// next. The repositories answer with coroutines, which runSync drives to their end before the
// following line runs; an exception from the coroutine surfaces at that call.
class TestToolRepositories : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Uses three separate stores because both fillers act only on an empty table: once one case
    // has filled its store, the next case could not be seen there.
    void toolSwitchesFillAnEmptyTableOnce()
    {
        test::StoreFolderFixture store;
        test::VirtualClock clock;
        ToolSettingsSwiftDataRepository tools(store.context(), clock);

        // Migration with nothing enabled: every row off; the enabled set's
        // unknown name gets no row.
        test::runSync(tools.migrateFromUserDefaults({QStringLiteral("gone")}, catalogue));
        QCOMPARE(switches(test::runSync(tools.getAllToolSettings())),
                 QStringList({"read_file=off", "write_file=off", "search=off"}));
        // Both fillers leave a filled table alone.
        test::runSync(tools.initializeToolSettings(catalogue));
        test::runSync(tools.migrateFromUserDefaults({QStringLiteral("search")}, catalogue));
        // Had initialising run again, all three would be on; had the migration run again, search
        // would be on. Three times off shows that neither wrote.
        QCOMPARE(switches(test::runSync(tools.getAllToolSettings())),
                 QStringList({"read_file=off", "write_file=off", "search=off"}));

        test::StoreFolderFixture other;
        ToolSettingsSwiftDataRepository fresh(other.context(), clock);
        test::runSync(fresh.migrateFromUserDefaults({QStringLiteral("search")}, catalogue));
        // Migration turns on just the catalogue names that are also in the enabled set: of the
        // three, search alone.
        QCOMPARE(switches(test::runSync(fresh.getAllToolSettings())),
                 QStringList({"read_file=off", "write_file=off", "search=on"}));

        test::StoreFolderFixture third;
        ToolSettingsSwiftDataRepository initialised(third.context(), clock);
        // With no earlier choice to carry over, initialising turns the whole catalogue on, where a
        // migration with an empty set would leave it off.
        test::runSync(initialised.initializeToolSettings(catalogue));
        QCOMPARE(switches(test::runSync(initialised.getAllToolSettings())),
                 QStringList({"read_file=on", "write_file=on", "search=on"}));
    }

    // Walks one table through the bulk and the single switches, moving the clock between writes so
    // that the times in the rows can be told apart.
    void toolSwitchesChange()
    {
        test::StoreFolderFixture store;
        test::VirtualClock clock;
        ToolSettingsSwiftDataRepository tools(store.context(), clock);

        test::runSync(tools.disableAllTools()); // empty table: stays empty
        QVERIFY(test::runSync(tools.getAllToolSettings()).isEmpty());

        test::runSync(tools.updateToolSetting(QStringLiteral("legacy"), false)); // creates its row
        // Puts the creation of the legacy row a second before that of the catalogue's rows; it is
        // expected first in the list.
        clock.advance(std::chrono::seconds(1));
        test::runSync(tools.enableAllTools(catalogue)); // also the row missing from the list
        // One existing row is switched on and three are created, which makes four.
        QCOMPARE(switches(test::runSync(tools.getAllToolSettings())),
                 QStringList({"legacy=on", "read_file=on", "write_file=on", "search=on"}));

        clock.advance(std::chrono::seconds(1));
        test::runSync(tools.disableAllTools());
        // disableAllTools takes no catalogue and so works on the rows present: all four go off and
        // none is removed.
        QCOMPARE(switches(test::runSync(tools.getAllToolSettings())),
                 QStringList({"legacy=off", "read_file=off", "write_file=off", "search=off"}));

        // Dereferencing needs the row to exist; enableAllTools created it above, and
        // disableAllTools has since turned it off.
        const auto before = *test::runSync(tools.getToolSetting(QStringLiteral("search")));
        clock.advance(std::chrono::seconds(5));
        test::runSync(tools.updateToolSetting(QStringLiteral("search"), false)); // unchanged value, still a write
        const auto after = *test::runSync(tools.getToolSetting(QStringLiteral("search")));
        QVERIFY(!after.isEnabled);
        // Off to off still moves the toggle time by exactly the 5 seconds advanced, while the
        // creation time stays, so the row is updated in place.
        QCOMPARE(after.lastToggled, before.lastToggled.addSecs(5));
        QCOMPARE(after.createdAt, before.createdAt);
        // Ids are matched by case, and an id without a row gives an empty optional, not an error.
        QVERIFY(!test::runSync(tools.getToolSetting(QStringLiteral("Search"))));
    }

    void toolServerDefinitions()
    {
        test::StoreFolderFixture store;
        test::VirtualClock clock;
        MCPServerSwiftDataRepository servers(store.context(), std::make_shared<InMemoryKeychainService>(), clock);

        const auto bare = test::runSync(servers.addServer("bare", "/usr/bin/srv", {}, {}, std::nullopt, false));
        // Empty arguments and environment are stored as an empty JSON array and object, not as
        // empty bytes.
        QCOMPARE(bare.argsData, QByteArray("[]"));
        QCOMPARE(bare.envVarsData, QByteArray("{}"));
        // A new server starts enabled; the false passed last to addServer is the built-in flag,
        // checked on the Xcode server below.
        QVERIFY(bare.isEnabled);

        clock.advance(std::chrono::seconds(1));
        const QMap<QString, QString> env{{QStringLiteral("API_TOKEN"), test::fakesecret::toolServerEnvValue}};
        const auto bridge1 = test::runSync(servers.addServer("Xcode", "xcrun", {QStringLiteral("mcpbridge")}, env,
                                                             QStringLiteral("xcode-mcp"), true));
        clock.advance(std::chrono::seconds(1));
        const auto bridge2 = test::runSync(servers.addServer("Xcode", "xcrun", {QStringLiteral("mcpbridge")}, env,
                                                             QStringLiteral("xcode-mcp"), true));
        QVERIFY(bridge1.id != bridge2.id); // no de-duplication

        const auto all = test::runSync(servers.getAllServers());
        QCOMPARE(all.size(), 3);
        QCOMPARE(all.first().id, bare.id);
        QCOMPARE(test::runSync(servers.getEnabledServers()).first().id, bare.id);

        // Two rows carry this gallery id, and the test accepts either, so callers must not count
        // on getting a particular one.
        const auto found = test::runSync(servers.getServerByGalleryId(QStringLiteral("xcode-mcp")));
        QVERIFY(found && (found->id == bridge1.id || found->id == bridge2.id));
        QCOMPARE(found->args(), QStringList({"mcpbridge"}));
        QCOMPARE(found->envVars(), env);
        QVERIFY(found->isBuiltIn);
        QVERIFY(!test::runSync(servers.getServerByGalleryId(QStringLiteral("other"))));
        QCOMPARE(test::runSync(servers.getServer(bare.id))->name, QStringLiteral("bare"));

        try {
            test::runSync(servers.deleteServer(QUuid::createUuid()));
            // Reached only when the delete did not throw; an unknown id has to raise an error
            // instead of passing silently.
            QFAIL("no error");
        } catch (const MCPServerError &e) {
            QCOMPARE(e.message(), QStringLiteral("MCP Server not found"));
        }
        // The refused delete took no row with it: still three, and two after the real one.
        QCOMPARE(test::runSync(servers.getAllServers()).size(), 3);
        test::runSync(servers.deleteServer(bare.id));
        QVERIFY(!test::runSync(servers.getServer(bare.id)));
        QCOMPARE(test::runSync(servers.getAllServers()).size(), 2);
    }

    // Environment values hold keys and tokens: the row keeps a keychain
    // reference, never the values, and rows of older releases are moved.
    void toolServerEnvironmentStaysOutOfTheStore()
    {
        test::StoreFolderFixture store;
        // Shared with the repository, so the test can look at the stored items and make single
        // keychain operations fail.
        auto keychain = std::make_shared<InMemoryKeychainService>();
        MCPServerSwiftDataRepository servers(store.context(), keychain);
        const QMap<QString, QString> env{{QStringLiteral("API_TOKEN"), test::fakesecret::toolServerEnvValue}};
        // Reads the row straight from the context, since the repository puts the environment back
        // into what it returns. The row must exist, as first() needs a non-empty list.
        const auto rawRow = [&](const QUuid &id) {
            return store.context().fetch<MCPServerEntity>({persistence::equals("id", id), {}, std::nullopt}).first();
        };

        const auto added = test::runSync(servers.addServer("gh", "npx", {}, env, std::nullopt, false));
        QCOMPARE(added.envVars(), env);
        // The account follows from the server's id alone, so a test or a delete can find the item
        // without reading the row.
        const QString account = MCPServerSwiftDataRepository::envKeychainAccount(added.id);
        QVERIFY(!rawRow(added.id).envVarsData.contains("TandroFakeSecret"));
        QCOMPARE(rawRow(added.id).envKeychainAccount(), std::optional<QString>(account));
        QVERIFY(keychain->rawData(account)->contains("TandroFakeSecret"));
        QCOMPARE(test::runSync(servers.getAllServers()).first().envVars(), env);
        QCOMPARE(test::runSync(servers.getServer(added.id))->envVars(), env);

        // A row written in the clear by an older release reads as before and moves.
        MCPServerEntity legacy = MCPServerEntity::make(std::nullopt, "old", "uvx", {}, env, true, std::nullopt, false);
        // Inserted past the repository, because addServer would have put the values into the
        // keychain at once.
        store.context().insert(legacy);
        store.context().save();
        // Shows that the marker can be found on disk before the move; without this, its absence
        // later would prove nothing.
        QVERIFY(storeBytes(store).contains("TandroFakeSecret"));
        keychain->failOn(InMemoryKeychainService::Operation::store);
        // When the keychain refuses the write, the read still answers and the row keeps its
        // values. Clearing the row before the keychain has them would lose the environment.
        QCOMPARE(test::runSync(servers.getServer(legacy.id))->envVars(), env);
        QVERIFY(rawRow(legacy.id).envVarsData.contains("TandroFakeSecret"));
        keychain->clearFailures();
        // An ordinary read performs the move once the keychain works again; the legacy row was
        // added second and so comes last.
        QCOMPARE(test::runSync(servers.getEnabledServers()).last().envVars(), env);
        QVERIFY(!rawRow(legacy.id).envVarsData.contains("TandroFakeSecret"));
        QCOMPARE(rawRow(legacy.id).envVars(), (QMap<QString, QString>())); // older readers: no environment

        // Nor do the moved values stay readable in the file's free space or in
        // the write-ahead log.
        QVERIFY(!storeBytes(store).contains("TandroFakeSecret"));

        // A keychain that refuses to read fails the read; deleting drops the item.
        keychain->failOn(InMemoryKeychainService::Operation::retrieve);
        // The error is passed on, so a caller cannot mistake a locked-away environment for an
        // empty one.
        QVERIFY_THROWS_EXCEPTION(KeychainError, test::runSync(servers.getAllServers()));
        keychain->clearFailures();
        test::runSync(servers.deleteServer(added.id));
        QVERIFY(!keychain->rawData(account));
    }
};

TANDRO_TEST_MAIN(TestToolRepositories)
#include "tst_tool_repositories.moc"
