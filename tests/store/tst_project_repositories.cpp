// Tests of the per-project stores: checkpoints, agent configurations, generator settings and their defaults.
#include "store/AgentsConfigRepository.h"
#include "store/CheckpointRepository.h"
#include "store/GeneratorSettingsRepository.h"

#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QTest>

using namespace tandro;

// Checks three kinds of stored data that belong to a project or its generators. Every test builds
// its own store fixture, clock and repositories as locals, so the tests share no rows and can run
// in any order. The store and clock are declared before the repositories built on them and
// therefore outlive them.
class TestProjectRepositories : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void checkpoints()
    {
        test::StoreFolderFixture store;
        test::VirtualClock clock;
        CheckpointSwiftDataRepository checkpoints(store.context(), clock);

        const auto first = test::runSync(checkpoints.createCheckpoint("before", "", std::nullopt, std::nullopt));
        QVERIFY(!first.branchName && !first.commitHash);
        // The second checkpoint needs a later time, or the order of the list below could not be
        // told from the times.
        clock.advance(std::chrono::seconds(1));
        const auto second = test::runSync(
            checkpoints.createCheckpoint("after", "refactor", QStringLiteral("main"), QStringLiteral("abc123")));

        const auto listed = test::runSync(checkpoints.getCheckpoints());
        QCOMPARE(listed.size(), 2);
        // The newest checkpoint comes first, so the second one made is at index 0.
        QCOMPARE(listed[0].id, second.id);
        QCOMPARE(listed[0].branchName, std::optional<QString>(QStringLiteral("main")));
        QCOMPARE(listed[0].commitHash, std::optional<QString>(QStringLiteral("abc123")));
        QCOMPARE(listed[1].id, first.id);
        QVERIFY(!listed[1].branchName && !listed[1].commitHash);

        test::runSync(checkpoints.deleteCheckpoint(first.id));
        try {
            // Deleting an id that is already gone must throw. QFAIL is reached only when it does
            // not, and it ends the test there.
            test::runSync(checkpoints.deleteCheckpoint(first.id));
            QFAIL("no error");
        } catch (const CheckpointError &e) {
            QCOMPARE(e.message(), QStringLiteral("Checkpoint not found"));
        }
        // The refused delete leaves the other checkpoint in place.
        QCOMPARE(test::runSync(checkpoints.getCheckpoints()).size(), 1);
    }

    void agentsConfigurationPerProject()
    {
        test::StoreFolderFixture store;
        test::VirtualClock clock;
        AgentsConfigSwiftDataRepository configs(store.context(), clock);
        const QString app = QStringLiteral("/Users/ada/App");

        // getConfig only looks: it gives nothing for an unknown project, while getOrCreateConfig
        // adds a row with the defaults checked below.
        QVERIFY(!configs.getConfig(app));
        const auto created = configs.getOrCreateConfig(app);
        QVERIFY(!created.isEnabled && !created.autoDetect && created.showNotificationWhenLoaded);
        QVERIFY(!created.includeParentAgentsFiles && !created.customPath);
        QCOMPARE(created.projectPath, std::optional<QString>(app));
        // A second call finds the row made by the first, shown by the same id.
        QCOMPARE(configs.getOrCreateConfig(app).id, created.id);

        // No project is a scope of its own. It gets a separate row and does not fall back to the
        // one of the app.
        const auto global = configs.getOrCreateConfig(std::nullopt);
        QVERIFY(!global.projectPath);
        QVERIFY(global.id != created.id);
        QCOMPARE(configs.getConfig(std::nullopt)->id, global.id);

        // Paths are compared as plain text, so a trailing slash means another project. That makes
        // three rows: the app, no project, and the app with a slash.
        const auto slash = configs.getOrCreateConfig(app + QLatin1Char('/'));
        QVERIFY(slash.id != created.id);
        QCOMPARE(store.context().fetch<AgentsConfigEntity>().size(), 3);
    }

    void generatorSettingsWithTheirDefaults()
    {
        test::StoreFolderFixture store;
        test::VirtualClock clock;
        DocGeneratorSettingsSwiftDataRepository docs(store.context(), clock);
        TestGeneratorSettingsSwiftDataRepository tests(store.context(), clock);

        // Reading is enough to create the row. The second read further down finds it again, so the
        // count stays at one.
        const auto doc = docs.getSettings();
        QCOMPARE(doc.id, QStringLiteral("default"));
        QVERIFY(!doc.isEnabled && !doc.includePrivateMembers && doc.generateExamples && !doc.autoGenerateOnSave);
        QCOMPARE(doc.docStyle, QStringLiteral("Swift DocC"));
        QCOMPARE(docs.getSettings().createdAt, doc.createdAt);
        QCOMPARE(store.context().fetch<DocGeneratorSettingsEntity>().size(), 1);

        // A setter on an empty store creates the row, then changes it.
        const QDateTime created = clock.now();
        // The clock moves before the first setter, so createdAt must be the start plus 3 seconds,
        // the time of that call.
        clock.advance(std::chrono::seconds(3));
        // The target is stored as given, without limiting it to 0 to 100; -5 further down is kept
        // as well.
        tests.setCodeCoverageTarget(150);
        auto test = tests.getSettings();
        QCOMPARE(test.codeCoverageTarget, 150.0);
        QCOMPARE(test.createdAt, created.addSecs(3));
        // Two more seconds separate the later changes from the creation: updatedAt becomes 3 + 2 =
        // 5 seconds after the start, and createdAt stays at 3.
        clock.advance(std::chrono::seconds(2));
        tests.setCodeCoverageTarget(-5);
        tests.setEnabled(true);
        test = tests.getSettings();
        QCOMPARE(test.codeCoverageTarget, -5.0);
        QCOMPARE(test.testFramework, QStringLiteral("XCTest"));
        QCOMPARE(test.namingConvention, QStringLiteral("testWhenShould"));
        QVERIFY(test.generateMocks && test.isEnabled);
        QCOMPARE(test.createdAt, created.addSecs(3));
        QCOMPARE(test.updatedAt, created.addSecs(5));

        // A style without text is kept and not replaced by the default style.
        docs.setDocStyle(QString());
        QCOMPARE(docs.getSettings().docStyle, QString());
        QVERIFY(!docs.getSettings().isEnabled); // independent rows
        tests.setTestFramework(QStringLiteral("Quick"));
        tests.setGenerateMocks(false);
        tests.setNamingConvention(QStringLiteral("test_given"));
        docs.setEnabled(true);
        docs.setIncludePrivateMembers(true);
        docs.setGenerateExamples(false);
        // No setter was called for autoGenerateOnSave, so it must still be off after its
        // neighbours have changed.
        const auto doc2 = docs.getSettings();
        QVERIFY(doc2.isEnabled && doc2.includePrivateMembers && !doc2.generateExamples && !doc2.autoGenerateOnSave);
        const auto test2 = tests.getSettings();
        QCOMPARE(test2.testFramework, QStringLiteral("Quick"));
        QCOMPARE(test2.namingConvention, QStringLiteral("test_given"));
        QVERIFY(!test2.generateMocks);
    }
};

TANDRO_TEST_MAIN(TestProjectRepositories)
#include "tst_project_repositories.moc"
