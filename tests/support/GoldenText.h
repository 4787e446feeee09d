// Compares a text with a golden file beside the test: a line diff on mismatch and the actual text written.
#pragma once

// Comparing a text the code makes with a golden text kept in a file beside the
// test. A mismatch fails with a line diff (the first differing lines, with
// their numbers and a little context) and writes what the code made next to
// the test binary as <golden name>.actual, so an intended change is reviewed
// with a file diff and copied over the golden file.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace tandro::test {

// The lines where expected and actual part: up to maxHunks places, each shown
// as "-" (golden) and "+" (actual) lines after two lines of shared context.
// Empty when the texts are equal.
inline QString lineDiff(const QString &expected, const QString &actual, int maxHunks = 3)
{
    if (expected == actual)
        return {};
    const QStringList a = expected.split(u'\n');
    const QStringList b = actual.split(u'\n');
    QString out;
    qsizetype i = 0, j = 0;
    int hunks = 0;
    while ((i < a.size() || j < b.size()) && hunks < maxHunks) {
        if (i < a.size() && j < b.size() && a[i] == b[j]) {
            ++i, ++j;
            continue;
        }
        // Find where the two agree again: the nearest line of one that the
        // other has within a short window.
        qsizetype ni = a.size(), nj = b.size();
        const qsizetype window = 40;
        for (qsizetype d = 1; d <= window && ni == a.size(); ++d) {
            for (qsizetype k = 0; k <= d; ++k) {
                const qsizetype x = i + k, y = j + (d - k);
                if (x < a.size() && y < b.size() && a[x] == b[y]) {
                    ni = x, nj = y;
                    break;
                }
            }
        }
        out += QStringLiteral("@@ golden line %1, actual line %2\n").arg(i + 1).arg(j + 1);
        for (qsizetype c = std::max<qsizetype>(0, i - 2); c < i; ++c)
            out += QStringLiteral("  ") + a[c] + u'\n';
        for (qsizetype x = i; x < ni; ++x)
            out += QStringLiteral("- ") + a[x] + u'\n';
        for (qsizetype y = j; y < nj; ++y)
            out += QStringLiteral("+ ") + b[y] + u'\n';
        i = ni, j = nj;
        ++hunks;
    }
    if (hunks == maxHunks && (i < a.size() || j < b.size()))
        out += QStringLiteral("@@ …more differences\n");
    return out;
}

// Compares actual with the golden file at path. Returns an empty text when they
// are equal; otherwise the diff, after writing actual beside the test binary.
inline QString compareWithGolden(const QString &actual, const QString &path)
{
    QFile file(path);
    QString expected;
    if (file.open(QIODevice::ReadOnly))
        expected = QString::fromUtf8(file.readAll());
    else
        expected = QStringLiteral("(golden file \"%1\" cannot be read)").arg(path);
    const QString diff = lineDiff(expected, actual);
    if (diff.isEmpty())
        return diff;
    const QString written =
        QDir(QCoreApplication::applicationDirPath()).filePath(QFileInfo(path).fileName() + QStringLiteral(".actual"));
    QFile out(written);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(actual.toUtf8());
    return QStringLiteral("differs from %1 (what the code made: %2)\n%3").arg(path, written, diff);
}

} // namespace tandro::test
