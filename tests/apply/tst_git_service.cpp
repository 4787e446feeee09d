// The git service against real git in temporary repositories, with a git
// configuration of its own (never the user's).
#include "apply/GitOwnFiles.h"
#include "apply/GitService.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include "support/TestFolder.h"
#include <QProcess>
#include <QTimer>

#include <sys/stat.h>

using namespace tandro;

namespace {

// The parts of a change that a test can predict; the id differs from one change to the next and is
// left out.
struct Expected {
    QString path;
    GitStatus status;
    bool isStaged;
};

// Creates missing parent folders, so a fixture may name a nested path directly. The file is
// closed, and so flushed, on return, before a following git command reads it. A failed open marks
// the test as failed but returns from this helper only.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Keeps the order of the changes, so comparing two lists also checks the order in which they were
// parsed.
QList<Expected> summary(const QList<GitFileChange> &changes)
{
    QList<Expected> out;
    for (const GitFileChange &c : changes)
        out.append({c.path, c.status, c.isStaged});
    return out;
}

bool operator==(const Expected &a, const Expected &b)
{
    return a.path == b.path && a.status == b.status && a.isStaged == b.isStaged;
}

// QCOMPARE finds this overload through the argument's type and frees the text with delete[], so it
// must come from qstrdup.
char *toString(const Expected &e)
{
    return qstrdup(QStringLiteral("%1 %2 %3").arg(rawValue(e.status), e.isStaged ? u"staged" : u"unstaged", e.path)
                       .toUtf8()
                       .constData());
}

// Drops the output to get a Task<void>, the type expectFailure takes. The arguments come by value
// because the coroutine keeps its own copies across the suspension, while the caller's temporaries
// may be gone by then; `git` is only a pointer and must outlive the task.
QCoro::Task<void> runGit(GitService *git, QStringList arguments, QString folder)
{
    co_await git->executeGitCommand(std::move(arguments), std::move(folder));
}

// Passes no changes at all, so an error can only come from what the service asks git, not from a
// file it tries to read.
QCoro::Task<void> countLines(GitService *git, QString folder)
{
    const QList<GitFileChange> none;
    co_await git->addLineCounts(std::move(folder), none);
}

} // namespace

// Makes the type usable as a test data column. The macro specialises a Qt template and must stand
// at global scope, which is why the unnamed namespace is closed before it and opened again after.
Q_DECLARE_METATYPE(std::optional<Expected>)

namespace {

// A preview as "<sign><number> <content>" per line, then "binary" or "more".
QStringList previewRows(const GitDiffPreview &preview)
{
    QStringList rows;
    for (const DiffLine &line : preview.lines) {
        const QChar sign = line.type == DiffLineType::added ? u'+' : line.type == DiffLineType::removed ? u'-' : u' ';
        rows.append(sign + QString::number(line.lineNumber.value_or(-1)) + u' ' + line.content);
    }
    if (preview.isBinary)
        rows.append(QStringLiteral("binary"));
    if (preview.isTruncated)
        rows.append(QStringLiteral("more"));
    return rows;
}

} // namespace

// The tests share one GitService and one configuration file in m_home, which initTestCase puts in
// place before the first test. Most of them build a throwaway repository, change its working tree
// through git itself, and compare what the service reports with values written out by hand. Tasks
// are run to their end by runSync, and a git command that fails surfaces as a GitError. Parsing is
// tested on fixed text, without a repository.
class TestGitService : public QObject {
    Q_OBJECT

    tandro::test::TestFolder m_home;
    GitService m_git;

    // Runs git through the service under test and returns its standard output untrimmed. A failing
    // command throws GitError, so a broken fixture step ends the test instead of passing
    // unnoticed.
    QString git(const QStringList &arguments, const QString &folder)
    {
        return test::runSync(m_git.executeGitCommand(arguments, folder));
    }

    // A repository with one commit holding the given files.
    QString makeRepository(tandro::test::TestFolder &dir, const QMap<QString, QByteArray> &files)
    {
        const QString root = dir.path();
        git({QStringLiteral("init"), QStringLiteral("-q")}, root);
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            writeFile(root + u'/' + it.key(), it.value());
        git({QStringLiteral("add"), QStringLiteral("-A")}, root);
        git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("initial")}, root);
        return root;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        const QString config = m_home.filePath(QStringLiteral("gitconfig"));
        // The commits in these tests need an author. Signing is switched off so that no commit
        // asks for a key, and the branch name is fixed so that it does not depend on the git in
        // use.
        writeFile(config, "[user]\n\tname = Test Author\n\temail = test@example.invalid\n"
                          "[init]\n\tdefaultBranch = main\n[commit]\n\tgpgsign = false\n");
        // Child processes inherit both variables. They have to reach git even though the service
        // strips repository variables from the environment; without them the machine's own
        // settings would apply.
        qputenv("GIT_CONFIG_GLOBAL", config.toUtf8());
        qputenv("GIT_CONFIG_NOSYSTEM", "1");
    }

    void statusLines_data()
    {
        // A status line is two letters, the index's state and then the working tree's, followed by
        // a space and the path.
        QTest::addColumn<QString>("line");
        QTest::addColumn<std::optional<Expected>>("expected");
        // Fixes the type of the third argument. The data column takes exactly
        // std::optional<Expected>, so neither a bare Expected nor std::nullopt could be streamed
        // into it directly.
        const auto row = [](const char *name, const QString &line, std::optional<Expected> expected) {
            QTest::newRow(name) << line << expected;
        };
        row("worktree modified", QStringLiteral(" M Sources/A.swift"),
            Expected{QStringLiteral("Sources/A.swift"), GitStatus::modified, false});
        row("index modified", QStringLiteral("M  Sources/B.swift"),
            Expected{QStringLiteral("Sources/B.swift"), GitStatus::modified, true});
        // When both letters are set, the index's letter gives the status and the change counts as
        // staged; "AM" below is therefore added, not modified.
        row("both modified", QStringLiteral("MM x"), Expected{QStringLiteral("x"), GitStatus::modified, true});
        row("untracked", QStringLiteral("?? New.swift"), Expected{QStringLiteral("New.swift"), GitStatus::untracked, false});
        row("index deleted", QStringLiteral("D  Old.swift"), Expected{QStringLiteral("Old.swift"), GitStatus::deleted, true});
        row("worktree deleted", QStringLiteral(" D gone"), Expected{QStringLiteral("gone"), GitStatus::deleted, false});
        // The whole "old -> new" text is the path of a rename; the line counts use the same form
        // as their key.
        row("renamed", QStringLiteral("R  a.swift -> b.swift"),
            Expected{QStringLiteral("a.swift -> b.swift"), GitStatus::renamed, true});
        row("added then modified", QStringLiteral("AM x"), Expected{QStringLiteral("x"), GitStatus::added, true});
        // Conflicts are recognised from the pair of letters. "AA" and "DD" would otherwise read as
        // a staged addition or deletion, and "UD" has a letter that looks ordinary. None of them
        // counts as staged.
        row("unmerged, both modified", QStringLiteral("UU x"), Expected{QStringLiteral("x"), GitStatus::conflicted, false});
        row("unmerged, both added", QStringLiteral("AA x"), Expected{QStringLiteral("x"), GitStatus::conflicted, false});
        row("unmerged, both deleted", QStringLiteral("DD x"), Expected{QStringLiteral("x"), GitStatus::conflicted, false});
        row("unmerged, added by us", QStringLiteral("AU x"), Expected{QStringLiteral("x"), GitStatus::conflicted, false});
        row("unmerged, deleted by them", QStringLiteral("UD x"), Expected{QStringLiteral("x"), GitStatus::conflicted, false});
        // The quotes stay part of the path in this line form; nothing is unquoted here.
        row("quoted path kept", QStringLiteral("?? \"a b\""),
            Expected{QStringLiteral("\"a b\""), GitStatus::untracked, false});
        // Without at least one character of path there is no change to report, so both short forms
        // give nullopt.
        row("question marks alone", QStringLiteral("??"), std::nullopt);
        row("question marks and a space", QStringLiteral("?? "), std::nullopt);
    }

    void statusLines()
    {
        QFETCH(QString, line);
        QFETCH(std::optional<Expected>, expected);
        const std::optional<GitFileChange> change = GitService::parseStatusLine(line);
        // Compared before either optional is dereferenced; a row that expects nothing ends at the
        // return below.
        QCOMPARE(change.has_value(), expected.has_value());
        if (!change)
            return;
        QCOMPARE(summary({*change}).first(), *expected);
        // What a freshly parsed change starts with: selected, with an id of its own, and with no
        // line counts, which the status output does not carry.
        QVERIFY(change->isSelected);
        QVERIFY(!change->id.isNull());
        QCOMPARE(change->additions, 0);
        QCOMPARE(change->deletions, 0);
    }

    void statusOutputKeepsOrderAndSkipsEmptyLines()
    {
        const QString text = QStringLiteral(" M Sources/A.swift\nM  Sources/B.swift\n?? New.swift\nD  Old.swift\n\n");
        const QList<Expected> expected{{QStringLiteral("Sources/A.swift"), GitStatus::modified, false},
                                       {QStringLiteral("Sources/B.swift"), GitStatus::modified, true},
                                       {QStringLiteral("New.swift"), GitStatus::untracked, false},
                                       {QStringLiteral("Old.swift"), GitStatus::deleted, true}};
        const QList<GitFileChange> changes = GitService::parseStatusOutput(text);
        QCOMPARE(summary(changes), expected);
        // Separate changes must not share an id, even when they come from one parse.
        QVERIFY(changes[0].id != changes[1].id);

        // The NUL-separated form: a rename lists the new name first.
        const QString z = QStringLiteral("R  new name.swift") + QChar(u'\0') + QStringLiteral("old -> name.swift") +
                          QChar(u'\0') + QStringLiteral("?? a\nb") + QChar(u'\0');
        const QList<Expected> expectedZ{
            {QStringLiteral("old -> name.swift -> new name.swift"), GitStatus::renamed, true},
            {QStringLiteral("a\nb"), GitStatus::untracked, false}};
        QCOMPARE(summary(GitService::parseStatusOutput(z)), expectedZ);
    }

    void numstatOutput()
    {
        // In the line form the path ends at the first space, so the last line also counts for
        // a.swift and its 1 and 1 replace the earlier 3 and 1. Dashes, git's mark for a binary
        // file, become zeros, and the line with two numbers but no path is skipped.
        const GitLineCounts lines = GitService::parseNumstatOutput(
            QStringLiteral("3\t1\ta.swift\n-\t-\timg.png\n7\t2\n\n1\t1\ta.swift x\n"));
        const GitLineCounts expected{{QStringLiteral("a.swift"), {1, 1}}, {QStringLiteral("img.png"), {0, 0}}};
        QCOMPARE(lines, expected);

        const QChar nul(u'\0');
        // In the NUL form a path with a space stays whole. A rename leaves the path field empty
        // and gives the old and the new name as two further fields, which are joined to "old ->
        // new" so that the key matches the path in the status.
        const GitLineCounts z = GitService::parseNumstatOutput(QStringLiteral("3\t1\ta b.swift") + nul +
                                                               QStringLiteral("2\t0\t") + nul + QStringLiteral("old") +
                                                               nul + QStringLiteral("new") + nul);
        const GitLineCounts expectedZ{{QStringLiteral("a b.swift"), {3, 1}}, {QStringLiteral("old -> new"), {2, 0}}};
        QCOMPARE(z, expectedZ);
    }

    // Every status and every kind of line count in one working tree.
    void realRepository()
    {
        // The steps below leave one file in each state. Their order matters: for Both.swift and
        // Added.swift, the text written after the add is what makes the working tree differ from
        // the index.
        tandro::test::TestFolder dir;
        const QString root = makeRepository(
            dir, {{QStringLiteral("Sources/A.swift"), "a\nb\nc\n"},
                  {QStringLiteral("Both.swift"), "1\n2\n3\n"},
                  {QStringLiteral("Old.swift"), "old\n"},
                  {QStringLiteral("Gone.swift"), "gone\n"},
                  {QStringLiteral("Move.swift"), "m1\nm2\nm3\nm4\n"},
                  {QStringLiteral("img.png"), QByteArray("\x89PNG\0\1\2", 7)},
                  {QStringLiteral("say \"hi\" é.swift"), "x\n"}});
        writeFile(root + QStringLiteral("/Sources/A.swift"), "a\nB\nc\nd\n");        // +2 -1, unstaged
        writeFile(root + QStringLiteral("/Both.swift"), "1\n2\n3\n4\n");            // staged +1
        git({QStringLiteral("add"), QStringLiteral("Both.swift")}, root);
        writeFile(root + QStringLiteral("/Both.swift"), "1\n2\n3\n4\n5\n6\n");      // and +2 more unstaged
        git({QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("Old.swift")}, root);
        QFile::remove(root + QStringLiteral("/Gone.swift"));
        // The new name holds an arrow too, so splitting the combined path at its arrows would be
        // ambiguous.
        git({QStringLiteral("mv"), QStringLiteral("Move.swift"), QStringLiteral("Moved -> here.swift")}, root);
        writeFile(root + QStringLiteral("/Added.swift"), "one\n");
        git({QStringLiteral("add"), QStringLiteral("Added.swift")}, root);
        writeFile(root + QStringLiteral("/Added.swift"), "one\ntwo\n");              // AM
        writeFile(root + QStringLiteral("/img.png"), QByteArray("\x89PNG\0\3", 6));  // binary: "-"
        writeFile(root + QStringLiteral("/say \"hi\" é.swift"), "y\n");
        writeFile(root + QStringLiteral("/new file.txt"), "a\nb\n");                // untracked
        writeFile(root + QStringLiteral("/data.bin"), QByteArray("\xff\xfe\0", 3)); // untracked, not text
        writeFile(root + QStringLiteral("/nul.txt"), QByteArray("a\n\0b\n", 5));       // untracked, binary
        {
            // Untracked, far larger than memory: its lines are never counted.
            QFile disk(root + QStringLiteral("/disk.img"));
            QVERIFY(disk.open(QIODevice::WriteOnly));
            // Resizing gives the file 64 GiB without writing data, so on a file system with sparse
            // files it takes up next to no space.
            QVERIFY(disk.resize(qint64(64) << 30));
        }

        const QList<GitFileChange> changes =
            GitService::parseStatusOutput(git(GitService::statusArguments(), root));
        QList<Expected> found = summary(changes);
        // Puts the list in the order of the expected one. QString compares by character code, so
        // capital letters come before small ones: Sources/A.swift stands before data.bin.
        std::sort(found.begin(), found.end(), [](const Expected &a, const Expected &b) { return a.path < b.path; });
        const QList<Expected> expected{
            {QStringLiteral("Added.swift"), GitStatus::added, true},
            {QStringLiteral("Both.swift"), GitStatus::modified, true},
            {QStringLiteral("Gone.swift"), GitStatus::deleted, false},
            {QStringLiteral("Move.swift -> Moved -> here.swift"), GitStatus::renamed, true},
            {QStringLiteral("Old.swift"), GitStatus::deleted, true},
            {QStringLiteral("Sources/A.swift"), GitStatus::modified, false},
            {QStringLiteral("data.bin"), GitStatus::untracked, false},
            {QStringLiteral("disk.img"), GitStatus::untracked, false},
            {QStringLiteral("img.png"), GitStatus::modified, false},
            {QStringLiteral("new file.txt"), GitStatus::untracked, false},
            {QStringLiteral("nul.txt"), GitStatus::untracked, false},
            {QStringLiteral("say \"hi\" é.swift"), GitStatus::modified, false},
        };
        QCOMPARE(found, expected);

        const GitLineCounts counts = test::runSync(m_git.addLineCounts(root, changes));
        // data.bin, disk.img and nul.txt have no entry at all, whereas the tracked img.png has one
        // with zeros, since git reports it with dashes. An exact comparison catches an entry too
        // many as well as one too few.
        const GitLineCounts expectedCounts{
            {QStringLiteral("Added.swift"), {1, 0}},      // staged pair wins over the unstaged +1
            {QStringLiteral("Both.swift"), {1, 0}},       // likewise over the unstaged +2
            {QStringLiteral("Gone.swift"), {0, 1}},
            {QStringLiteral("Move.swift -> Moved -> here.swift"), {0, 0}},
            {QStringLiteral("Old.swift"), {0, 1}},
            {QStringLiteral("Sources/A.swift"), {2, 1}},
            {QStringLiteral("img.png"), {0, 0}},
            {QStringLiteral("say \"hi\" é.swift"), {1, 1}},
            {QStringLiteral("new file.txt"), {3, 0}},     // pieces at newlines, the last one empty
        };
        QCOMPARE(counts, expectedCounts);

        // Staging every change that still has something to stage, the rename
        // included, leaves nothing unstaged.
        QList<GitFileChange> toStage;
        QFile::remove(root + QStringLiteral("/disk.img")); // git would hash all of it
        // Old.swift is already gone from both the index and the folder, so nothing of it is left
        // to stage. Gone.swift stays in the list: its deletion is not staged yet.
        for (const GitFileChange &c : changes) {
            if (!(c.isStaged && c.status == GitStatus::deleted) && c.path != QLatin1String("disk.img"))
                toStage.append(c);
        }
        test::runSync(m_git.stageFiles(toStage, root));
        // Compares the working tree with the index, so empty output means each tracked file is
        // staged as it stands. Untracked files do not show in it and are asked for separately
        // below.
        const QString after = git({QStringLiteral("diff"), QStringLiteral("--name-only")}, root);
        QCOMPARE(after, QString());
        const QString untracked =
            git({QStringLiteral("ls-files"), QStringLiteral("--others"), QStringLiteral("--exclude-standard")}, root);
        QCOMPARE(untracked, QString());
    }

    void branches()
    {
        tandro::test::TestFolder dir;
        const QString root = makeRepository(dir, {{QStringLiteral("a"), "1\n"}});
        // Trimmed because rev-parse ends its answer with a line feed, and the hash is passed on as
        // an argument.
        const QString first = git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}, root).trimmed();
        // With a second commit, `first` is no longer HEAD. A branch made from the current commit
        // instead of the given one would then fail the check below.
        writeFile(root + QStringLiteral("/a"), "2\n");
        git({QStringLiteral("commit"), QStringLiteral("-qam"), QStringLiteral("second")}, root);

        test::runSync(m_git.createBranch(QStringLiteral("checkpoint-1"), first, root));
        // HEAD naming the new branch shows that it was checked out, not just created.
        QCOMPARE(git({QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")}, root),
                 QStringLiteral("checkpoint-1\n"));
        QCOMPARE(git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}, root).trimmed(), first);

        // Repeats the same call, so the only thing that can go wrong is that the name is taken.
        try {
            test::runSync(m_git.createBranch(QStringLiteral("checkpoint-1"), first, root));
            QFAIL("an existing branch was created again");
        } catch (const GitError &e) {
            QCOMPARE(e.kind(), GitErrorKind::commandFailed);
            QVERIFY2(e.message().contains(QStringLiteral("already exists")), qPrintable(e.message()));
        }
    }

    void failures()
    {
        tandro::test::TestFolder notARepository;
        // Runs a task that has to fail with commandFailed, and looks for `needle` whatever its
        // case. A failed check leaves just the lambda, so the remaining calls still run and
        // report.
        const auto expectFailure = [](QCoro::Task<void> task, const QString &needle) {
            try {
                test::runSync(std::move(task));
                QFAIL("no error");
            } catch (const GitError &e) {
                QCOMPARE(e.kind(), GitErrorKind::commandFailed);
                QVERIFY2(e.message().startsWith(QStringLiteral("Git command failed: ")), qPrintable(e.message()));
                QVERIFY2(e.message().contains(needle, Qt::CaseInsensitive), qPrintable(e.message()));
            }
        };
        expectFailure(runGit(&m_git, {QStringLiteral("no-such-command")}, notARepository.path()),
                      QStringLiteral("no-such-command"));
        expectFailure(runGit(&m_git, {QStringLiteral("status")}, notARepository.path()),
                      QStringLiteral("not a git repository"));
        // An empty list of changes does not hide the error: the folder is still put to git.
        expectFailure(countLines(&m_git, notARepository.path()), QStringLiteral("not a git repository"));
        // The script writes to both streams and exits with 3; the message has to carry the line
        // from the error stream.
        expectFailure(m_git.executeShellCommand(QStringLiteral("echo out; echo broken >&2; exit 3"),
                                                notARepository.path()),
                      QStringLiteral("broken"));
    }

    // The alert names git's reason: its error output, else its standard
    // output, else its exit code.
    void theReasonOfAFailure_data()
    {
        // An alias that starts with an exclamation mark is run by git as a shell command. That
        // lets each row choose the output and exit code of a real git call.
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("message");
        // The spaces around the word are trimmed, and the text printed to standard output is
        // ignored because the error output has something to say.
        QTest::newRow("error output first") << QStringLiteral("!echo printed; echo ' refused ' >&2; exit 2")
                                            << QStringLiteral("Git command failed: refused");
        QTest::newRow("standard output") << QStringLiteral("!echo 'nothing to commit'; exit 1")
                                         << QStringLiteral("Git command failed: nothing to commit");
        // With both streams empty, only the exit code is left to report, here 3.
        QTest::newRow("nothing said") << QStringLiteral("!exit 3") << QStringLiteral("Git command failed: git exited with code 3");
    }
    void theReasonOfAFailure()
    {
        QFETCH(QString, alias);
        QFETCH(QString, message);
        tandro::test::TestFolder dir;
        try {
            // The -c option defines the alias for this one call, so no repository and no
            // configuration file is needed.
            git({QStringLiteral("-c"), QStringLiteral("alias.fails=") + alias, QStringLiteral("fails")}, dir.path());
            QFAIL("no error");
        } catch (const GitError &e) {
            QCOMPARE(e.message(), message);
        }
    }

    // Git finds the repository from its folder alone, whatever the
    // application's environment names.
    void theEnvironmentNeverPointsGitElsewhere()
    {
        // Git itself lists the variables that tie it to a repository. If a git version adds one,
        // this test fails until repositoryEnvironment names it too; names beyond git's list are
        // allowed.
        QProcess localVariables;
        localVariables.start(QStringLiteral("git"), {QStringLiteral("rev-parse"), QStringLiteral("--local-env-vars")});
        QVERIFY(localVariables.waitForFinished());
        for (const QString &name : QString::fromUtf8(localVariables.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
            QVERIFY2(GitService::repositoryEnvironment().contains(name), qPrintable(name));

        tandro::test::TestFolder mine;
        tandro::test::TestFolder theirs;
        const QString root = makeRepository(mine, {{QStringLiteral("Mine.swift"), "m\n"}});
        makeRepository(theirs, {{QStringLiteral("Theirs.swift"), "t\n"}});
        // Untracked in the first repository and absent from the second, so the expected status can
        // only come from the first.
        writeFile(root + QStringLiteral("/New.swift"), "n\n");
        // Set once both repositories exist and removed again before the comparisons. From here on
        // a git that obeyed them would work on the second repository.
        qputenv("GIT_DIR", QFile::encodeName(theirs.filePath(QStringLiteral(".git"))));
        qputenv("GIT_WORK_TREE", QFile::encodeName(theirs.path()));
        const QString status = git(GitService::statusArguments(), root);
        // The shell creates the output file before git starts. Inside the repository it would be
        // listed as a second untracked file.
        tandro::test::TestFolder outside;
        const QString seenPath = outside.filePath(QStringLiteral("seen.txt"));
        // Turns an exception into text instead of letting it leave the test, so the variables
        // below are still removed; the comparison then shows the message.
        const QString shell = [&] {
            try {
                test::runSync(m_git.executeShellCommand(QStringLiteral("git status --porcelain > '%1'").arg(seenPath), root));
            } catch (const std::exception &e) {
                return QString::fromUtf8(e.what());
            }
            QFile seen(seenPath);
            return seen.open(QIODevice::ReadOnly) ? QString::fromUtf8(seen.readAll()) : QStringLiteral("unread");
        }();
        // Both must be gone before the first QCOMPARE: a failing comparison returns at once, and
        // the tests that follow would inherit them.
        qunsetenv("GIT_DIR");
        qunsetenv("GIT_WORK_TREE");
        // The service's own arguments ask for NUL-ended entries, while the plain porcelain call in
        // the shell ends them with a line feed.
        QCOMPARE(status, QStringLiteral("?? New.swift") + QChar(u'\0'));
        QCOMPARE(shell, QStringLiteral("?? New.swift\n"));
    }

    // Removed lines carry the old file's numbers, the others the new file's;
    // what precedes the first hunk and "\ No newline" notes are not lines.
    void diffPreviewParsing_data()
    {
        QTest::addColumn<QString>("diff");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("rows");
        const QString header = QStringLiteral("diff --git a/x b/x\nindex 1..2 100644\n--- a/x\n+++ b/x\n");
        QTest::newRow("two hunks")
            << header + QStringLiteral("@@ -1,3 +1,3 @@ func\n a\n-b\n+B\n c\n@@ -10 +10,2 @@\n j\n+k\n\\ No newline at end of file\n")
            << 40
            << QStringList{QStringLiteral(" 1 a"), QStringLiteral("-2 b"), QStringLiteral("+2 B"), QStringLiteral(" 3 c"),
                           QStringLiteral(" 10 j"), QStringLiteral("+11 k")};
        // Once a hunk has begun, just the first character is the sign. "---x" is a removed line
        // holding "--x" and "++++y" an added one holding "+++y", although both look like file
        // headers.
        QTest::newRow("a header line that looks like a change")
            << QStringLiteral("diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n---x\n++++y\n") << 40
            << QStringList{QStringLiteral("-1 --x"), QStringLiteral("+1 +++y")};
        // Three added lines against a limit of two: the first two are kept and the preview is
        // marked as truncated.
        QTest::newRow("cut at the limit") << header + QStringLiteral("@@ -0,0 +1,3 @@\n+1\n+2\n+3\n") << 2
                                          << QStringList{QStringLiteral("+1 1"), QStringLiteral("+2 2"), QStringLiteral("more")};
        QTest::newRow("binary") << QStringLiteral("diff --git a/i b/i\nindex 1..2 100644\nBinary files a/i and b/i differ\n")
                                << 40 << QStringList{QStringLiteral("binary")};
        // A diff without any hunk gives an empty preview that is neither binary nor truncated.
        QTest::newRow("mode change only") << QStringLiteral("diff --git a/s b/s\nold mode 100644\nnew mode 100755\n") << 40
                                          << QStringList{};
    }
    void diffPreviewParsing()
    {
        QFETCH(QString, diff);
        QFETCH(int, limit);
        QFETCH(QStringList, rows);
        QCOMPARE(previewRows(GitService::parseDiffPreview(diff, limit)), rows);
    }

    void newFilePreviews_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Tells whether `bytes` is the whole file; when it is not, the preview ends with "more".
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QStringList>("rows");
        // The carriage return is dropped along with the line feed, and the final line feed does
        // not open a third line.
        QTest::newRow("text") << QByteArray("one\r\ntwo\n") << true
                              << QStringList{QStringLiteral("+1 one"), QStringLiteral("+2 two")};
        // The empty line in the middle keeps its number, and the last line counts although nothing
        // ends it.
        QTest::newRow("no final newline") << QByteArray("a\n\nb") << true
                                          << QStringList{QStringLiteral("+1 a"), QStringLiteral("+2 "), QStringLiteral("+3 b")};
        QTest::newRow("empty") << QByteArray() << true << QStringList{};
        // The length is given because a plain literal would end at the NUL and the row would test
        // just "ab".
        QTest::newRow("a NUL byte") << QByteArray("ab\0cd\n", 6) << true << QStringList{QStringLiteral("binary")};
        // A lone 0xE9 byte followed by a line feed is not valid UTF-8, so the file counts as
        // binary although it has no NUL.
        QTest::newRow("not UTF-8") << QByteArray("caf\xe9\n") << true << QStringList{QStringLiteral("binary")};
        // The read stopped inside a two-byte letter: only whole lines count.
        QTest::newRow("cut inside a letter") << QByteArray("x\n\xc3") << false
                                             << QStringList{QStringLiteral("+1 x"), QStringLiteral("more")};
    }
    void newFilePreviews()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, complete);
        QFETCH(QStringList, rows);
        QCOMPARE(previewRows(GitService::newFilePreview(bytes, complete)), rows);
    }

    // Folder names with a line feed, at the top and below it: the top folder
    // and the folder's place below it come whole, never split at a line feed.
    void aLineFeedInFolderNames()
    {
        tandro::test::TestFolder dir;
        const QString top = dir.filePath(QStringLiteral("top\nfolder"));
        QVERIFY(QDir().mkpath(top));
        git({QStringLiteral("init"), QStringLiteral("-q")}, top);
        // Puts a second line feed below the top folder, so the prefix is tested as well as the top
        // folder's path.
        const QString project = top + QStringLiteral("/a\nb/Project");
        QVERIFY(QDir().mkpath(project));
        const GitWorkTree tree = test::runSync(m_git.locateWorkTree(project));
        // Git answers with links resolved, and the temporary folder may itself lie behind one, so
        // the expected path is resolved too.
        QCOMPARE(tree.topLevel, QDir(top).canonicalPath());
        // The prefix ends with a slash; the pathspec drops it and puts "--" first, so that git
        // cannot take the folder for an option or a revision.
        QCOMPARE(tree.prefix, QStringLiteral("a\nb/Project/"));
        QCOMPARE(tree.pathspec(), (QStringList{QStringLiteral("--"), QStringLiteral("a\nb/Project")}));
    }

    // Git's own folders, asked together, come whole: a hooks folder whose
    // name holds a line feed is not split into other folders; outside any
    // repository there are none.
    void gitOwnFoldersWithALineFeed()
    {
        tandro::test::TestFolder dir;
        // Resolved up front, because the paths found are compared as text.
        const QString root = QDir(dir.path()).canonicalPath();
        git({QStringLiteral("init"), QStringLiteral("-q")}, root);
        const QString gitFolder = root + QStringLiteral("/.git");
        // A hook in the git folder is never written at all, so it has no role.
        struct Case {
            // Empty means that core.hooksPath is left unset and git's default folder applies.
            QString hooksPath;
            QString hooks;
            GitFileRole role;
        };
        // The order counts: the setting stays in the repository once written, so the case without
        // one has to come first. A relative path is taken from the top folder. The name that ends
        // in a line feed would be damaged by trimming git's answer.
        const QList<Case> cases{{QString(), gitFolder + QStringLiteral("/hooks"), GitFileRole::ordinary},
                                {QStringLiteral("hoo\nks"), root + QStringLiteral("/hoo\nks"), GitFileRole::hook},
                                {QStringLiteral("hooks\n"), root + QStringLiteral("/hooks\n"), GitFileRole::hook}};
        for (const Case &c : cases) {
            if (!c.hooksPath.isEmpty())
                git({QStringLiteral("config"), QStringLiteral("core.hooksPath"), c.hooksPath}, root);
            const GitOwnFiles found = test::runSync(findGitOwnFiles(root));
            // In a repository with a single working tree the same folder is found twice.
            QCOMPARE(found.gitFolders, (QStringList{gitFolder, gitFolder}));
            QCOMPARE(found.hookFolders, QStringList{c.hooks});
            QCOMPARE(found.roleOf(c.hooks + QStringLiteral("/pre-commit"), QString()), c.role);
            // In these cases only the default hooks folder lies inside the git folder, and that is
            // the one whose hook has the ordinary role.
            QCOMPARE(found.isInGitFolder(c.hooks), c.role == GitFileRole::ordinary);
        }
        // A folder without a repository is a normal answer with empty lists, not an error.
        tandro::test::TestFolder plain;
        const GitOwnFiles none = test::runSync(findGitOwnFiles(plain.path()));
        QVERIFY(none.gitFolders.isEmpty());
        QVERIFY(none.hookFolders.isEmpty());
    }

    // A hooks folder in the project may hold anything in a hook's place: a
    // fifo named as a hook is not read (the look-up would wait for a
    // writer), and a hook manager's script beside it is still found.
    void aFifoInAHooksPlaceIsNotRead()
    {
        tandro::test::TestFolder dir;
        const QString root = QDir(dir.path()).canonicalPath();
        git({QStringLiteral("init"), QStringLiteral("-q")}, root);
        // Points git at the inner folder, while the scripts that the user edits lie one level up,
        // in .husky.
        git({QStringLiteral("config"), QStringLiteral("core.hooksPath"), QStringLiteral(".husky/_")}, root);
        QVERIFY(QDir().mkpath(root + QStringLiteral("/.husky/_")));
        // Opening a fifo for reading blocks until something opens it for writing, and nothing here
        // ever does.
        QCOMPARE(::mkfifo(QFile::encodeName(root + QStringLiteral("/.husky/_/pre-commit")).constData(), 0600), 0);
        const GitOwnFiles found = test::runSync(findGitOwnFiles(root));
        // pre-push is not created anywhere in this test, so its path has to be enough for the
        // role. notes.md lies in the same folder but is not named like a hook and stays ordinary.
        QCOMPARE(found.roleOf(root + QStringLiteral("/.husky/pre-push"), QString()), GitFileRole::hookScript);
        QCOMPARE(found.roleOf(root + QStringLiteral("/.husky/notes.md"), QString()), GitFileRole::ordinary);
        QCOMPARE(gitRoleNotice(GitFileRole::hookScript),
                 QStringLiteral("This change edits a script your git hooks run: it runs at your next commit"));
    }

    // The preview of every kind of change, read by git from the top folder.
    void diffPreviewOfARealRepository()
    {
        tandro::test::TestFolder dir;
        // Read as a git pattern, App/notes[1].md matches App/notes1.md. Both files are changed
        // below, with different text, so a path taken as a pattern would show the wrong lines.
        const QString root = makeRepository(dir, {{QStringLiteral("App/notes[1].md"), "a\nb\n"},
                                                  {QStringLiteral("App/notes1.md"), "x\n"},
                                                  {QStringLiteral("img.png"), QByteArray("\x89PNG\0\1", 6)},
                                                  {QStringLiteral("Gone.swift"), "g\n"}});
        writeFile(root + QStringLiteral("/App/notes[1].md"), "a\nB\n");
        writeFile(root + QStringLiteral("/App/notes1.md"), "y\n");
        writeFile(root + QStringLiteral("/img.png"), QByteArray("\x89PNG\0\2", 6));
        QFile::remove(root + QStringLiteral("/Gone.swift"));
        writeFile(root + QStringLiteral("/App/New.swift"), "let a = 1\n");

        // Located from a subfolder, yet the previews below use paths counted from the top folder,
        // as git's status gives them.
        const GitWorkTree tree = test::runSync(m_git.locateWorkTree(root + QStringLiteral("/App")));
        QCOMPARE(tree.prefix, QStringLiteral("App/"));
        QCOMPARE(tree.pathspec(), (QStringList{QStringLiteral("--"), QStringLiteral("App")}));
        // At the top folder the prefix is empty, and so is the pathspec: git is not limited to any
        // part of the tree.
        QCOMPARE(test::runSync(m_git.locateWorkTree(root)).pathspec(), QStringList{});

        // Fills in just the path and the status, so a preview must not depend on ids, counts or
        // the staged flag.
        const auto preview = [&](const QString &path, GitStatus status) {
            GitFileChange change;
            change.path = path;
            change.status = status;
            return previewRows(test::runSync(m_git.diffPreview(tree.topLevel, change)));
        };
        // The bracketed name is one file: its neighbour's change is not shown.
        QCOMPARE(preview(QStringLiteral("App/notes[1].md"), GitStatus::modified),
                 (QStringList{QStringLiteral(" 1 a"), QStringLiteral("-2 b"), QStringLiteral("+2 B")}));
        QCOMPARE(preview(QStringLiteral("App/New.swift"), GitStatus::untracked),
                 QStringList{QStringLiteral("+1 let a = 1")});
        QCOMPARE(preview(QStringLiteral("img.png"), GitStatus::modified), QStringList{QStringLiteral("binary")});
        QCOMPARE(preview(QStringLiteral("Gone.swift"), GitStatus::deleted), QStringList{QStringLiteral("-1 g")});

        // A pipe among the new files is not read (it would never end).
        const QString fifo = root + QStringLiteral("/App/pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QCOMPARE(preview(QStringLiteral("App/pipe"), GitStatus::untracked), QStringList{});

        // New files are read through the working tree's descriptor: a link
        // shows where it points; a new file reached through a link or a
        // folder swapped for a link leading out shows nothing of the outside
        // file, in the preview and in the line counts.
        tandro::test::TestFolder outside;
        writeFile(outside.filePath(QStringLiteral("secret.txt")), "SECRET\n");
        writeFile(outside.filePath(QStringLiteral("Out.swift")), "let key = 1\nlet more = 2\n");
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("secret.txt")), root + QStringLiteral("/App/Link.txt")));
        // The one row is the link's target path, not the text of the file it leads to.
        QCOMPARE(preview(QStringLiteral("App/Link.txt"), GitStatus::untracked),
                 QStringList{QStringLiteral("+1 ") + outside.filePath(QStringLiteral("secret.txt"))});
        QVERIFY(QDir(root).mkpath(QStringLiteral("Swapped")));
        writeFile(root + QStringLiteral("/Swapped/Out.swift"), "let a = 1\n");
        GitFileChange swapped;
        swapped.path = QStringLiteral("Swapped/Out.swift");
        swapped.status = GitStatus::untracked;
        // Counted once while the folder is real, to show that this change does get a count: "let a
        // = 1\n" gives two pieces at its line feed, the last one empty. The file outside would
        // give three, so the two cannot be confused.
        QCOMPARE(test::runSync(m_git.addLineCounts(root, {swapped})).value(swapped.path).additions, 2);
        // The folder gives way to a link of the same name, and the target holds an Out.swift as
        // well. The path in `swapped` therefore still leads to a readable file, but one outside
        // the working tree.
        QVERIFY(QDir(root + QStringLiteral("/Swapped")).removeRecursively());
        QVERIFY(QFile::link(outside.path(), root + QStringLiteral("/Swapped")));
        QCOMPARE(preview(QStringLiteral("Swapped/Out.swift"), GitStatus::untracked), QStringList{});
        // The file must have no entry at all; a count of zero would still be an entry.
        QVERIFY(!test::runSync(m_git.addLineCounts(root, {swapped})).contains(swapped.path));

        // Before the first commit every file shows as new.
        tandro::test::TestFolder fresh;
        git({QStringLiteral("init"), QStringLiteral("-q")}, fresh.path());
        writeFile(fresh.filePath(QStringLiteral("A.swift")), "first\n");
        git({QStringLiteral("add"), QStringLiteral("A.swift")}, fresh.path());
        GitFileChange added;
        added.path = QStringLiteral("A.swift");
        added.status = GitStatus::added;
        QCOMPARE(previewRows(test::runSync(m_git.diffPreview(fresh.path(), added))), QStringList{QStringLiteral("+1 first")});
    }

    void shellCommandSucceedsWithOutput()
    {
        tandro::test::TestFolder dir;
        test::runSync(m_git.executeShellCommand(QStringLiteral("echo printed; touch made"), dir.path()));
        // The file shows that the command ran to its end and in the folder it was given. Output on
        // standard output alone is no failure.
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("made"))));
    }

    void nothingToStageStartsNoProcess()
    {
        // git in a missing folder could not even start: success means nothing ran.
        test::runSync(m_git.stageFiles({}, QStringLiteral("/nonexistent/folder")));
    }

    // The index written back holds the snapshot and keeps the mode the index
    // had (the lock it is written through is private until it is complete).
    void theIndexWrittenBackKeepsItsMode()
    {
        tandro::test::TestFolder dir;
        const QString root = makeRepository(dir, {{QStringLiteral("A.swift"), "a\n"}});
        // Taken while A.swift is the only entry. The later add of B.swift changes the index, so
        // finding the old bytes again proves that they were written back.
        const GitIndexSnapshot snapshot = test::runSync(m_git.snapshotIndex(root));
        QVERIFY(snapshot.bytes);
        writeFile(root + QStringLiteral("/B.swift"), "b\n");
        git({QStringLiteral("add"), QStringLiteral("B.swift")}, root);
        const QByteArray index = QFile::encodeName(snapshot.indexPath);
        // Done after the add, because git replaces the index file when it writes it and the mode
        // would not be sure to last.
        QCOMPARE(::chmod(index.constData(), 0640), 0);

        GitService::restoreIndex(snapshot);
        struct stat written {};
        QCOMPARE(::stat(index.constData(), &written), 0);
        // 0640 differs both from a private 0600 and from the usual 0644, so neither the lock's
        // mode nor a default one can pass for the kept mode.
        QCOMPARE(written.st_mode & 07777, mode_t(0640));
        QFile file(snapshot.indexPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), *snapshot.bytes);
        // A lock left behind would make the next git command that writes the index fail.
        QVERIFY(!QFileInfo::exists(snapshot.indexPath + QStringLiteral(".lock")));
    }

    void cancellation()
    {
        // The stop is requested before the command starts, so the call must end as cancelled and
        // not return the result of git status.
        std::stop_source before;
        before.request_stop();
        QVERIFY_THROWS_EXCEPTION(CancelledError, test::runSync(m_git.executeGitCommand(
                                                     {QStringLiteral("status")}, m_home.path(), before.get_token())));

        // A running child is ended, not waited for (runSync gives up after 20 s).
        std::stop_source during;
        // The timer fires from the event loop while the command is running. `during` is captured
        // by reference and lives to the end of the test. The child sleeps for 600 s, far longer
        // than runSync waits, so the expected error can arrive in time only if the cancellation
        // does not wait for it.
        QTimer::singleShot(100, [&during] { during.request_stop(); });
        QVERIFY_THROWS_EXCEPTION(CancelledError, test::runSync(m_git.executeShellCommand(
                                                     QStringLiteral("sleep 600"), m_home.path(), during.get_token())));
    }
};

TANDRO_TEST_MAIN(TestGitService)
#include "tst_git_service.moc"
