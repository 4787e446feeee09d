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
