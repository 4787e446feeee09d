// Tests of the project walk below the open-file limit, and a stop or spent budget ending a walk early.
#include "agent/tools/ProjectFileTools.h"
#include "agent/tools/ProjectSearch.h"
#include "base/ProjectRoot.h"
#include "ToolRun.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"

#include <QDir>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <stop_token>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tandro;

namespace {

// Lowers the soft limit of open files while it lives.
class OpenFileLimit {
public:
    explicit OpenFileLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = std::min(limit, m_saved.rlim_max);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~OpenFileLimit() { setrlimit(RLIMIT_NOFILE, &m_saved); }
    OpenFileLimit(const OpenFileLimit &) = delete;
    OpenFileLimit &operator=(const OpenFileLimit &) = delete;

private:
    rlimit m_saved{};
};

} // namespace

// A walk holds a bounded number of folder descriptors however deep the
// project goes, and names the folders it could not open instead of leaving
// them out without a word.
class TestDeepWalk : public QObject {
    Q_OBJECT

    static constexpr int kDepth = 1'500;

private Q_SLOTS:
    void aChainDeeperThanTheOpenFileLimitIsWalkedAndWhatCannotBeOpenedIsNamed()
    {
        test::TestFolder dir;
        const QString root = dir.path() + QStringLiteral("/Project");
        QVERIFY(QDir().mkpath(root));
        auto removed = qScopeGuard([&] { QDir(root).removeRecursively(); });
        QFile top(root + QStringLiteral("/Top.swift"));
        QVERIFY(top.open(QIODevice::WriteOnly));
        top.write("let needle = 1\n");
        top.close();
        int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        for (int level = 0; level < kDepth; ++level) {
            QCOMPARE(::mkdirat(fd, "d", 0755), 0);
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
            QVERIFY(fd >= 0);
        }
        const int file = ::openat(fd, "Deep.swift", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ::close(fd);
        QVERIFY(file >= 0);
        QCOMPARE(::write(file, "// the needle\n", 14), ssize_t(14));
        ::close(file);
        QString deep;
        for (int level = 0; level < kDepth; ++level)
            deep += QStringLiteral("d/");

        ToolContext context;
        context.projectPath = root;
        GrepProjectTool grep;
        SearchFileNamesTool names;
        FileTreeTool tree;
        {
            // Far fewer descriptors than levels: each one held would end the walk.
            OpenFileLimit limit(256);
            const QString found = test::runTool(grep, {{QStringLiteral("query"), QStringLiteral("needle")}}, context);
            QVERIFY2(found.startsWith(QStringLiteral("Found 2 match(es):")), qPrintable(found.left(300)));
            QVERIFY(found.contains(root + u'/' + deep + QStringLiteral("Deep.swift:1: // the needle")));
            QVERIFY(!found.contains(QStringLiteral("could not be read")));
            const QString named = test::runTool(names, {{QStringLiteral("query"), QStringLiteral("deep.swift")}}, context);
            QVERIFY2(named.startsWith(QStringLiteral("Found 1 file(s):")), qPrintable(named.left(300)));
        }
        {
            // Too few for the folders a walk keeps open: the folder it could
            // not open is named, and why.
            OpenFileLimit limit(24);
            const QString found = test::runTool(grep, {{QStringLiteral("query"), QStringLiteral("needle")}}, context);
            QVERIFY2(found.contains(QStringLiteral("1 folder could not be read: d/d/")), qPrintable(found.right(400)));
            QVERIFY2(found.contains(QStringLiteral(" (too many open files)")), qPrintable(found.right(400)));
            const QString listing = test::runSync(tree.execute({}, context, {}));
            QVERIFY2(listing.contains(QStringLiteral("1 folder could not be read: d/d/")), qPrintable(listing.right(400)));
        }
        // A project folder that cannot be opened is told too.
        const QString gone = root + QStringLiteral("/Missing");
        context.projectPath = gone;
        QCOMPARE(test::runTool(grep, {{QStringLiteral("query"), QStringLiteral("needle")}}, context),
                 QStringLiteral("Found 0 match(es):\n\n\nThe project folder could not be read: %1 (no such file or directory)\n")
                     .arg(gone));
    }

    // A Stop, or a time budget spent, while the walk crosses thousands of
    // folders that hold no file ends the walk there: the search does not
    // wait for a file to look at either, and says why it ended.
    void aStopOrASpentBudgetEndsAWalkThatMeetsNoFile()
    {
        test::TestFolder dir;
        const QString root = dir.path() + QStringLiteral("/Project");
        constexpr int kFolders = 2'000;
        for (int i = 0; i < kFolders; ++i)
            QVERIFY(QDir().mkpath(root + QStringLiteral("/f%1").arg(i, 4, 10, QLatin1Char('0'))));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/zz")));
        QFile last(root + QStringLiteral("/zz/Last.swift"));
        QVERIFY(last.open(QIODevice::WriteOnly));
        last.write("let needle = 1\n");
        last.close();

        struct Case {
            const char *name;
            bool stop;
            QString note;
        };
        const Case cases[] = {
            {"Stop", true, QStringLiteral("Search stopped early: it was cancelled.")},
            {"budget", false, QStringLiteral("Search stopped early: it ran out of time.")},
        };
        for (const Case &c : cases) {
            std::stop_source stop;
            ProjectGrepOptions options;
            options.threads = 2;
            int walked = 0;
            ProjectRoot::setStepHookForTesting([&](const char *step, const QString &) {
                if (qstrcmp(step, "walk") != 0 || ++walked != 100)
                    return;
                if (c.stop)
                    stop.request_stop();
                else
                    QThread::msleep(300); // longer than the whole budget
            });
            if (!c.stop)
                options.timeBudget = std::chrono::milliseconds(200);
            const ProjectGrepResult result =
                grepProject(root, {QStringLiteral("needle")}, options, stop.get_token());
            ProjectRoot::setStepHookForTesting({});
            QVERIFY2(result.endedEarly, c.name);
            QCOMPARE(result.count, 0);
            QVERIFY2(result.note.startsWith(c.note), qPrintable(result.note));
            // The walk ended at the next folder, not at the end of the project.
            QVERIFY2(walked <= 101, qPrintable(QStringLiteral("%1: %2 folders").arg(QLatin1String(c.name)).arg(walked)));
        }
    }
};

TANDRO_TEST_MAIN(TestDeepWalk)
#include "tst_deep_walk.moc"
