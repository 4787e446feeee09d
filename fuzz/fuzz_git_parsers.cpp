// The git status and numstat parsers: any output parses without harm, and a
// list of changes written in git's -z forms reads back with its exact paths.
#include "FuzzTarget.h"

#include "apply/GitService.h"

#include <QRegularExpression>

using namespace tandro;

namespace {

// Parses the input as raw tool output first, then cuts the same text into paths and writes a
// status list and a numstat list from them. The changes and counts these should parse to are built
// in the same loop pass, so a new kind of entry has to be added to the texts and the expectations
// together. A table supplies the status code of each entry, chosen by its position and the mode
// byte.
struct StatusCode {
    const char *code;
    GitStatus status;
    bool staged;
    bool rename;
};

// The first character is the state in the index, the second the one in the working tree: "MM" is
// expected as staged, " M" is not. Only the last entry takes two paths.
constexpr StatusCode gitFuzzCodes[] = {
    {" M", GitStatus::modified, false, false}, {"M ", GitStatus::modified, true, false},
    {"MM", GitStatus::modified, true, false},  {"A ", GitStatus::added, true, false},
    {" D", GitStatus::deleted, false, false},  {"D ", GitStatus::deleted, true, false},
    {"??", GitStatus::untracked, false, false}, {"R ", GitStatus::renamed, true, true},
};

} // namespace

TANDRO_FUZZ_TARGET(git_parsers)
{
    fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    const QString output = QString::fromUtf8(in.rest());

    // Anything at all: no harm, every change names a path.
    for (const GitFileChange &change : GitService::parseStatusOutput(output))
        FUZZ_CHECK(!change.path.isEmpty(), "a change without a path");
    (void)GitService::parseNumstatOutput(output);

    // The text's pieces between NULs and line feeds as paths, written as git
    // writes them with -z (a rename's old path follows the new one).
    QStringList paths = output.split(QRegularExpression(QStringLiteral("[\\x{0}\\n]")), Qt::SkipEmptyParts);
    paths.removeIf([](const QString &path) { return path.isEmpty(); });
    QString status;
    QString numstat;
    QList<GitFileChange> expected;
    GitLineCounts expectedCounts;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        // The mode shifts where the table starts. With mode 6, path 0 is untracked, path 1 starts
        // a rename that also takes path 2, and path 3 gets (6 + 3) % 8 = 1, a staged modification.
        const StatusCode &code = gitFuzzCodes[(mode + i) % std::size(gitFuzzCodes)];
        GitFileChange change;
        change.status = code.status;
        change.isStaged = code.staged;
        // Taken before a rename moves i on, so both of its paths share one pair of counts; at i =
        // 4 the pair is 12 and 4.
        const qint64 added = i * 3;
        const qint64 removed = i % 5;
        if (code.rename && i + 1 < paths.size()) {
            const QString &from = paths[i];
            const QString &to = paths[++i];
            status += QLatin1String(code.code) + u' ' + to + QChar(u'\0') + from + QChar(u'\0');
            // Numstat has the order the other way round: the path field after the second tab stays
            // empty, then the old path comes before the new one.
            numstat += QStringLiteral("%1\t%2\t").arg(added).arg(removed) + QChar(u'\0') + from + QChar(u'\0') + to
                + QChar(u'\0');
            change.path = from + QStringLiteral(" -> ") + to;
        } else {
            // A rename code that falls on the last path has no second path to use, so it is
            // written and expected as an unstaged modification.
            change.status = code.rename ? GitStatus::modified : code.status;
            change.isStaged = code.rename ? false : code.staged;
            status += QLatin1String(code.rename ? " M" : code.code) + u' ' + paths[i] + QChar(u'\0');
            numstat += QStringLiteral("%1\t%2\t").arg(added).arg(removed) + paths[i] + QChar(u'\0');
            change.path = paths[i];
        }
        expectedCounts.insert(change.path, {added, removed});
        expected.append(change);
    }
    if (expected.isEmpty())
        return;

    const QList<GitFileChange> changes = GitService::parseStatusOutput(status);
    // The loop below indexes expected by the size of changes, so the sizes are compared first.
    FUZZ_CHECK(changes.size() == expected.size(), "the status list lost or gained entries");
    for (qsizetype i = 0; i < changes.size(); ++i) {
        FUZZ_CHECK(changes[i].path == expected[i].path, "a path did not come back exactly");
        FUZZ_CHECK(changes[i].status == expected[i].status, "a status did not come back");
        FUZZ_CHECK(changes[i].isStaged == expected[i].isStaged, "staging did not come back");
    }
    FUZZ_CHECK(GitService::parseNumstatOutput(numstat) == expectedCounts, "the line counts did not come back");
}
