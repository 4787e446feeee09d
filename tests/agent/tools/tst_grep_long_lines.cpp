// Tests of grep over a line longer than one read: matches in several of its windows count once.
#include "agent/tools/ProjectSearch.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace tandro;

class TestGrepLongLines : public QObject {
    Q_OBJECT

private slots:
    // A line longer than one read is searched in windows and listed once,
    // however many of its windows match: a second window's match takes no
    // place of an entry after the line, so none of those is lost to the
    // limit and the lines after keep their numbers, whichever way the
    // expression is matched and however the file is shared out.
    void matchesInTwoWindowsOfALineCountOnce()
    {
        tandro::test::TestFolder dir;
        QByteArray line(5 << 20, 'a');
        line.replace(1 << 20, 6, "needle");
        line.replace((9 << 20) / 2, 6, "needle");
        QByteArray text = line + '\n';
        QStringList expected{QStringLiteral("1")};
        for (int i = 2; i <= 6; ++i) {
            text += "needle " + QByteArray::number(i) + '\n';
            expected.append(QString::number(i));
        }
        // Far enough on that the lines after it are read in a later piece.
        text += QByteArray("filler\n").repeated(700'000);
        text += "needle end\n";
        expected.append(QString::number(6 + 700'000 + 1));
        const QString path = dir.path() + QStringLiteral("/bundle.min.js");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(text), qint64(text.size()));
        }
        struct Way {
            int threads;
            quint64 rangeBytes;
        };
        for (const QString &expression : {QStringLiteral("needle"), QStringLiteral("(?=needle)needle")}) {
            for (const Way way : {Way{1, quint64(32) << 20}, Way{4, quint64(3) << 20}}) {
                for (const int limit : {2, 5, 6, 100}) {
                    ProjectGrepOptions options;
                    options.limit = limit;
                    options.threads = way.threads;
                    options.rangeBytes = way.rangeBytes;
                    const ProjectGrepResult result = grepProject(dir.path(), {expression}, options);
                    QStringList lines;
                    for (const QString &entry : result.listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                        lines.append(entry.mid(path.size() + 1).section(QLatin1Char(':'), 0, 0));
                    const QString what = QStringLiteral("%1, %2 thread(s), limit %3").arg(expression).arg(way.threads).arg(limit);
                    QVERIFY2(lines == expected.mid(0, limit),
                             qPrintable(what + QStringLiteral(": ") + lines.join(QLatin1Char(' '))));
                }
            }
        }
    }
};

TANDRO_TEST_MAIN(TestGrepLongLines)
#include "tst_grep_long_lines.moc"
