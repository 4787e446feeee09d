// Tests that an instruction file is read only when small, regular and inside the project.
#include "agent/AgentsConfigService.h"
#include "base/Log.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include "support/TestFolder.h"
#include <QTest>

#include <sys/stat.h>

using namespace tandro;

namespace {

QStringList &logged()
{
    static QStringList lines;
    return lines;
}

void captureLine(const QString &line)
{
    logged().append(line);
}

bool writeInstructionFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// An instruction file sits in a project that anybody may have written: only a
// regular file of at most 1 MiB is read; a link to a device or a pipe, or a
// larger file, counts as absent and is logged once.
class InstructionFileTest : public QObject {
    Q_OBJECT
private:
    tandro::test::TestFolder m_dir;

private Q_SLOTS:
    void init() { logged().clear(); }
    void cleanupTestCase() { setLogSink(nullptr); }
    void initTestCase() { setLogSink(&captureLine); }

    void onlyASmallRegularFileIsRead_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("read");
        QTest::newRow("a link to /dev/zero") << "zero" << false;
        QTest::newRow("a named pipe") << "fifo" << false;
        QTest::newRow("a folder") << "folder" << false;
        QTest::newRow("one byte over 1 MiB") << "over" << false;
        QTest::newRow("exactly 1 MiB") << "limit" << true;
        QTest::newRow("a link to a small file") << "link" << true;
    }
    void onlyASmallRegularFileIsRead()
    {
        QFETCH(QString, kind);
        QFETCH(bool, read);
        const QString folder = m_dir.filePath(kind);
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/AGENTS.md");
        const qint64 limit = AgentsConfigService::maxInstructionFileBytes;
        if (kind == u"zero") {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else if (kind == u"fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == u"folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == u"over" || kind == u"limit") {
            QByteArray bytes(kind == u"over" ? limit + 1 : limit, ' ');
            bytes[0] = 'x';
            QVERIFY(writeInstructionFile(path, bytes));
        } else {
            QVERIFY(writeInstructionFile(folder + QStringLiteral("/real.md"), "  Use tabs.\n"));
            QVERIFY(QFile::link(folder + QStringLiteral("/real.md"), path));
        }

        const std::optional<QString> first = AgentsConfigService::readAgentsFile(path);
        const std::optional<QString> second = AgentsConfigService::readAgentsFile(path);
        QCOMPARE(first.has_value(), read);
        QCOMPARE(second, first);
        if (read) {
            QCOMPARE(first->size(), kind == u"link" ? 9 : 1); // trimmed
            QVERIFY(logged().isEmpty());
        } else {
            QCOMPARE(logged().size(), 1); // once, however often it is asked for
            QVERIFY2(logged().first().contains(path), qPrintable(logged().first()));
        }
    }

    // Inside a project an instruction file is read through the project
    // folder's descriptor: AGENTS.md as a link to a file outside (a key, say)
    // or in a folder swapped for a link leading out is absent, whichever way
    // it is reached; a link inside the project is followed. A parent folder's
    // file above the project is read within its own folder.
    void aFileLeadingOutOfTheProjectIsNotRead_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("read");
        QTest::newRow("a regular file") << "file" << true;
        QTest::newRow("a link inside the project") << "link inside" << true;
        QTest::newRow("a link to a file outside") << "link out" << false;
        QTest::newRow("its folder linked out") << "folder out" << false;
        QTest::newRow("above the project, linked out of its folder") << "above link out" << false;
        QTest::newRow("above the project, a plain file") << "above file" << true;
    }
    void aFileLeadingOutOfTheProjectIsNotRead()
    {
        QFETCH(QString, form);
        QFETCH(bool, read);
        tandro::test::TestFolder top;
        tandro::test::TestFolder outside;
        const QString secret = outside.filePath(QStringLiteral("id_key"));
        QVERIFY(writeInstructionFile(secret, "SECRET KEY\n"));
        const QString repository = top.filePath(QStringLiteral("repo"));
        const QString project = repository + QStringLiteral("/-App [1]");
        QVERIFY(QDir().mkpath(project + QStringLiteral("/Sources")));
        QVERIFY(QDir().mkpath(repository + QStringLiteral("/.git")));
        const bool above = form.startsWith(QLatin1String("above"));
        const QString folder = above ? repository : project + QStringLiteral("/Sources");
        const QString path = folder + QStringLiteral("/AGENTS.md");
        if (form == u"file" || form == u"above file") {
            QVERIFY(writeInstructionFile(path, "Use tabs.\n"));
        } else if (form == u"link inside") {
            QVERIFY(writeInstructionFile(project + QStringLiteral("/notes.md"), "Use tabs.\n"));
            QVERIFY(QFile::link(QStringLiteral("../notes.md"), path));
        } else if (form == u"link out" || form == u"above link out") {
            QVERIFY(QFile::link(secret, path));
        } else {
            QVERIFY(QDir(project + QStringLiteral("/Sources")).removeRecursively());
            QVERIFY(writeInstructionFile(outside.filePath(QStringLiteral("AGENTS.md")), "SECRET KEY\n"));
            QVERIFY(QFile::link(outside.path(), project + QStringLiteral("/Sources")));
        }

        const QString file = project + QStringLiteral("/Sources/a.swift");
        const QStringList found = AgentsConfigService::findAllAgentsFiles(file);
        QVERIFY2(found.contains(path), qPrintable(found.join(u',')));
        const std::optional<QString> combined = AgentsConfigService::combineAgentsFiles({path}, project);
        QCOMPARE(combined.has_value(), read);
        QCOMPARE(AgentsConfigService::readAgentsFile(path, AgentsConfigService::confinementFor(path, project)),
                 combined ? std::optional<QString>(QStringLiteral("Use tabs.")) : std::nullopt);
        if (combined)
            QVERIFY(combined->endsWith(QLatin1String("Use tabs.")));
    }

    void theWalkPassesOverADeviceToo()
    {
        // Found by the walk, then read as absent: the nearest file stays unused.
        const QString project = m_dir.filePath(QStringLiteral("project"));
        QVERIFY(QDir().mkpath(project + QStringLiteral("/.git")));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), project + QStringLiteral("/AGENTS.md")));
        const std::optional<QString> found = AgentsConfigService::findNearestAgentsFile(project + QStringLiteral("/a.swift"));
        QVERIFY(found);
        QVERIFY(!AgentsConfigService::readAgentsFile(*found));
        QVERIFY(!AgentsConfigService::combineAgentsFiles({*found}, project));
    }
};

TANDRO_TEST_MAIN(InstructionFileTest)
#include "tst_instruction_files.moc"
