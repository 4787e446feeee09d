// Tests of the agent instruction files: the monorepo and nearest lookups, a custom path, the cache.
#include "agent/AgentsConfigService.h"

#include "support/Sync.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include "support/TestFolder.h"
#include <QTest>

using namespace tandro;

namespace {

class FakeAgentsConfigSource : public AgentsConfigSourceProtocol {
public:
    AgentsConfigEntity config;
    bool fail = false;
    std::optional<QString> lastProjectPath;

    AgentsConfigEntity getOrCreateConfig(const std::optional<QString> &projectPath) override
    {
        lastProjectPath = projectPath;
        if (fail)
            throw Error(QStringLiteral("store unavailable"));
        return config;
    }
};

// Writes a file below root (folders made as needed) with a fixed modification time.
void writeFile(const QString &root, const QString &relative, const QByteArray &content,
               const QDateTime &modified = QDateTime(QDate(2024, 1, 1), QTime(12, 0), Qt::UTC))
{
    const QString path = root + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    QVERIFY(file.flush());
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
}

void makeDir(const QString &root, const QString &relative)
{
    QVERIFY(QDir().mkpath(root + QLatin1Char('/') + relative));
}

} // namespace

class TestAgentsConfig : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<FakeAgentsConfigSource> m_source;
    std::unique_ptr<AgentsConfigService> m_service;

    std::optional<QString> load(const QString &file, const std::optional<QString> &project)
    {
        return test::runSync(m_service->getAgentsContent(file, project));
    }

private Q_SLOTS:
    void init()
    {
        m_source = std::make_shared<FakeAgentsConfigSource>();
        m_source->config.isEnabled = true;
        m_source->config.autoDetect = true;
        m_service = std::make_unique<AgentsConfigService>(m_source);
    }

    void displayPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("expected");
        QTest::newRow("outside, short") << "/p/AGENTS.md" << "/p/App" << "/p/AGENTS.md";
        QTest::newRow("project root") << "/p/App/AGENTS.md" << "/p/App" << "AGENTS.md";
        QTest::newRow("inside") << "/p/App/Sources/AGENTS.md" << "/p/App" << "Sources/AGENTS.md";
        QTest::newRow("sibling cut by prefix") << "/p/AppKit/AGENTS.md" << "/p/App" << "Kit/AGENTS.md";
        QTest::newRow("outside, long") << "/a/b/c/d/AGENTS.md" << "/x" << ".../c/d/AGENTS.md";
        QTest::newRow("no project, long") << "/a/b/c/AGENTS.md" << "" << ".../b/c/AGENTS.md";
    }
    void displayPaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, project);
        QFETCH(QString, expected);
        const std::optional<QString> projectPath = project.isEmpty() ? std::nullopt : std::optional(project);
        QCOMPARE(AgentsConfigService::displayPath(path, projectPath), expected);
    }

    void monorepoCombinesOutermostFirst()
    {
        tandro::test::TestFolder dir;
        const QString p = dir.path() + QStringLiteral("/p");
        makeDir(p, QStringLiteral(".git"));
        writeFile(p, QStringLiteral("AGENTS.md"), "root rules\n");
        writeFile(p, QStringLiteral("App/AGENTS.md"), "\n  app rules  \n");
        writeFile(p, QStringLiteral("App/Sources/AGENTS.md"), "source rules");
        writeFile(dir.path(), QStringLiteral("AGENTS.md"), "above the repository");
        m_source->config.includeParentAgentsFiles = true;

        const QString project = p + QStringLiteral("/App");
        const auto content = load(p + QStringLiteral("/App/Sources/View.swift"), project);
        const QString expected = QStringLiteral("### From: ")
                                 + AgentsConfigService::displayPath(p + QStringLiteral("/AGENTS.md"), project)
                                 + QStringLiteral("\n\nroot rules\n\n---\n\n### From: AGENTS.md\n\napp rules"
                                                  "\n\n---\n\n### From: Sources/AGENTS.md\n\nsource rules");
        QCOMPARE(content, std::optional(expected));
        QVERIFY(m_service->isLoaded());
        QVERIFY(m_service->isMonorepoMode());
        QCOMPARE(m_service->currentAgentsPaths().size(), 3);
        QCOMPARE(m_service->currentAgentsPath(), std::optional(p + QStringLiteral("/App/Sources/AGENTS.md")));
    }

    void monorepoSkipsUnreadableFiles()
    {
        tandro::test::TestFolder dir;
        const QString p = dir.path() + QStringLiteral("/p");
        makeDir(p, QStringLiteral(".git"));
        writeFile(p, QStringLiteral("AGENTS.md"), "   \n\n");
        writeFile(p, QStringLiteral("App/AGENTS.md"), "app");
        m_source->config.includeParentAgentsFiles = true;
        QCOMPARE(load(p + QStringLiteral("/App/File.swift"), p),
                 std::optional(QStringLiteral("### From: App/AGENTS.md\n\napp")));
        QCOMPARE(m_service->currentAgentsPaths().size(), 2); // the blank one is still tracked
    }

    void nearestStopsAtProjectRootMarker()
    {
        tandro::test::TestFolder dir;
        const QString p = dir.path() + QStringLiteral("/p");
        makeDir(p, QStringLiteral("App/.git"));
        writeFile(p, QStringLiteral("App/AGENTS.md"), "app rules");
        const QString file = p + QStringLiteral("/App/Sources/Feature/View.swift");
        makeDir(p, QStringLiteral("App/Sources/Feature"));
        QCOMPARE(load(file, p + QStringLiteral("/App")), std::optional(QStringLiteral("app rules")));
        QVERIFY(!m_service->isMonorepoMode());

        // Only above the folder holding the marker: not found.
        QVERIFY(QFile::remove(p + QStringLiteral("/App/AGENTS.md")));
        writeFile(p, QStringLiteral("AGENTS.md"), "outer rules");
        QCOMPARE(load(file, p + QStringLiteral("/App")), std::nullopt);
        QVERIFY(!m_service->isLoaded());
        // A bundle named like a marker does not stop the walk.
        QVERIFY(QDir(p + QStringLiteral("/App/.git")).removeRecursively());
        makeDir(p, QStringLiteral("App/App.xcodeproj"));
        QCOMPARE(load(file, p + QStringLiteral("/App")), std::optional(QStringLiteral("outer rules")));
    }

    void nearestWalksAtMostTwentyFolders()
    {
        tandro::test::TestFolder dir;
        writeFile(dir.path(), QStringLiteral("top/AGENTS.md"), "top");
        QString deep = dir.path() + QStringLiteral("/top");
        for (int i = 0; i < 19; ++i)
            deep += QStringLiteral("/d") + QString::number(i);
        QVERIFY(QDir().mkpath(deep));
        // The file's folder is 20th counting from top: found.
        QCOMPARE(AgentsConfigService::findNearestAgentsFile(deep + QStringLiteral("/f.swift")),
                 std::optional(dir.path() + QStringLiteral("/top/AGENTS.md")));
        deep += QStringLiteral("/d19");
        QVERIFY(QDir().mkpath(deep));
        QCOMPARE(AgentsConfigService::findNearestAgentsFile(deep + QStringLiteral("/f.swift")), std::nullopt);
    }

    void customPath_data()
    {
        QTest::addColumn<QString>("custom");
        QTest::addColumn<bool>("withProject");
        QTest::addColumn<QString>("expected");
        QTest::newRow("relative to the project") << "docs/AGENTS.md" << true << "project docs";
        QTest::newRow("absolute") << "ABS" << true << "absolute";
        QTest::newRow("relative without project") << "docs/AGENTS.md" << false << "";
    }
    void customPath()
    {
        QFETCH(QString, custom);
        QFETCH(bool, withProject);
        QFETCH(QString, expected);
        tandro::test::TestFolder dir;
        const QString project = dir.path() + QStringLiteral("/p/App");
        writeFile(project, QStringLiteral("docs/AGENTS.md"), "project docs");
        writeFile(dir.path(), QStringLiteral("elsewhere/AGENTS.md"), "absolute");
        if (custom == QStringLiteral("ABS"))
            custom = dir.path() + QStringLiteral("/elsewhere/AGENTS.md");
        m_source->config.customPath = custom;
        const auto content = load(project + QStringLiteral("/Main.swift"),
                                  withProject ? std::optional(project) : std::nullopt);
        QCOMPARE(content.value_or(QString()), expected);
        QCOMPARE(m_service->isLoaded(), !expected.isEmpty());
    }

    void offOrFailingConfigGivesNothing()
    {
        tandro::test::TestFolder dir;
        writeFile(dir.path(), QStringLiteral("AGENTS.md"), "rules");
        const QString file = dir.path() + QStringLiteral("/f.swift");
        m_source->fail = true;
        QCOMPARE(load(file, dir.path()), std::nullopt);
        m_source->fail = false;
        m_source->config.autoDetect = false;
        QCOMPARE(load(file, dir.path()), std::nullopt);
        QCOMPARE(m_source->lastProjectPath, std::optional(dir.path()));
    }

    void cacheFollowsModificationTimes()
    {
        tandro::test::TestFolder dir;
        makeDir(dir.path(), QStringLiteral(".git"));
        writeFile(dir.path(), QStringLiteral("AGENTS.md"), "first");
        const QString file = dir.path() + QStringLiteral("/f.swift");
        QCOMPARE(load(file, dir.path()), std::optional(QStringLiteral("first")));

        // Switched off: nothing, state cleared; switched on again: the cache answers.
        m_source->config.isEnabled = false;
        QCOMPARE(load(file, dir.path()), std::nullopt);
        m_source->config.isEnabled = true;
        writeFile(dir.path(), QStringLiteral("AGENTS.md"), "same time",
                  QDateTime(QDate(2024, 1, 1), QTime(12, 0), Qt::UTC));
        QCOMPARE(load(file, dir.path()), std::optional(QStringLiteral("first")));
        QVERIFY(!m_service->isLoaded());

        // A custom path does not invalidate the cache while the mode matches.
        m_source->config.customPath = QStringLiteral("/nonexistent/AGENTS.md");
        QCOMPARE(load(file, dir.path()), std::optional(QStringLiteral("first")));
        m_source->config.customPath.reset();

        // A later modification time makes it read again.
        writeFile(dir.path(), QStringLiteral("AGENTS.md"), "second",
                  QDateTime(QDate(2024, 1, 1), QTime(12, 0, 10), Qt::UTC));
        QCOMPARE(load(file, dir.path()), std::optional(QStringLiteral("second")));
        QVERIFY(m_service->isLoaded());

        // Another mode or another editor file misses the cache.
        m_source->config.includeParentAgentsFiles = true;
        QCOMPARE(load(file, dir.path()), std::optional(QStringLiteral("### From: AGENTS.md\n\nsecond")));

        // A deleted file makes the cache invalid.
        QVERIFY(QFile::remove(dir.path() + QStringLiteral("/AGENTS.md")));
        QCOMPARE(load(file, dir.path()), std::nullopt);
    }
};

TANDRO_TEST_MAIN(TestAgentsConfig)
#include "tst_agents_config.moc"
