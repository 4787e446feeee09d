// Writing file changes into the project: where each path lands, which writer
// takes it, what is refused, and the index update that follows.
#include "ApplyDoubles.h"
#include "apply/CodeApplyError.h"
#include "apply/CodeFileApplier.h"
#include "apply/GitOwnFiles.h"
#include "apply/ProjectFiles.h"
#include "base/ProjectRoot.h"
#include "support/EscapeFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include "support/TestFolder.h"

#include <algorithm>
#include <numeric>

using namespace tandro;

namespace {

// How the editor double is set up for a row: none passes a null pointer instead of a double,
// notReady clears its ready flag, fails gives it the error text "no window", and succeeds leaves
// it ready with no failure.
enum class Xcode { none, notReady, fails, succeeds };

// One row of the apply() table. The error and log texts are matched as substrings, so a row needs
// to hold only the telling part of a message.
struct Case {
    const char *name;
    // Goes into suggestionType unchanged and is case-sensitive: "Edit" counts as an unknown kind,
    // yet is still written like "edit".
    const char *kind;
    // "$P" is the project folder, "$O" a folder beside it.
    const char *path;
    Xcode xcode;
    // The expected error, "" for success; "$path" is the path as given.
    const char *error;
    // "relative=content" pairs after the change; "-" for a missing file.
    QStringList files;
    // How many changes the double must have recorded. A failed attempt counts as one, while an
    // editor that is not ready must not be called at all.
    int xcodeCalls;
    // Expected log text, and text that must not be logged.
    const char *logged;
    const char *notLogged;
};

// Every case starts from Sources/Old.swift ("old"), Folder/inner.txt and a file named Blocker.
const std::vector<Case> &cases()
{
    // Built once and kept for the whole run, so the references apply() takes into it stay valid.
    // In the rows where the editor succeeds the file still holds "old": the double only records
    // the change, so unchanged content shows that the applier did not also write to disk itself.
    static const std::vector<Case> all = {
        {"edit ./ path, folders made", "edit", "./Sources/New/App.swift", Xcode::none, "",
         {"Sources/New/App.swift=code"}, 0, "Applying edit to ./Sources/New/App.swift", ""},
        {"absolute path inside", "rewrite", "$P/Sources/Old.swift", Xcode::none, "", {"Sources/Old.swift=code"}, 0,
         "Successfully applied change to Old.swift", ""},
        {"absolute path outside", "edit", "$O/a.swift", Xcode::succeeds, "outside", {"../outside/a.swift=-"}, 0, "",
         "Applying"},
        {"relative path climbing out", "create", "Sources/../../x.swift", Xcode::none, "outside", {"../x.swift=-"}, 0,
         "", ""},
        {"create overwrites", "create", "Sources/Old.swift", Xcode::none, "", {"Sources/Old.swift=code"}, 0, "", ""},
        {"unknown kind written as an edit", "Edit", "Sources/Old.swift", Xcode::none, "", {"Sources/Old.swift=code"},
         0, "Unknown suggestion type: Edit", ""},
        {"delete", "delete", "Sources/Old.swift", Xcode::none, "", {"Sources/Old.swift=-"}, 0, "", ""},
        {"delete of a missing file", "delete", "Sources/Gone.swift", Xcode::none, "", {"Sources/Old.swift=old"}, 0,
         "File doesn't exist, skipping deletion", ""},
        {"delete of a folder", "delete", "Folder", Xcode::succeeds, "not a regular file", {"Folder/inner.txt=inner"},
         0, "", ""},
        {"parent folder cannot be made", "create", "Blocker/x.swift", Xcode::none, "could not be created",
         {"Blocker=block"}, 0, "", ""},
        {"editor not ready", "edit", "Sources/Old.swift", Xcode::notReady, "", {"Sources/Old.swift=code"}, 0, "",
         "Xcode MCP failed"},
        {"editor write fails", "edit", "Sources/Old.swift", Xcode::fails, "", {"Sources/Old.swift=code"}, 1,
         "Xcode MCP failed, falling back to FileManager: no window", ""},
        {"editor writes", "edit", "Sources/Old.swift", Xcode::succeeds, "", {"Sources/Old.swift=old"}, 1, "",
         "Applying"},
        {"editor deletes", "delete", "Sources/Old.swift", Xcode::succeeds, "", {"Sources/Old.swift=old"}, 1, "", ""},
    };
    return all;
}

} // namespace

// Runs the applier against real folders on disk, with doubles for the editor and the index. The
// three path members are set afresh by init(), so each test function and each data row starts from
// the same files and may delete or overwrite them freely.
class CodeFileApplierTest : public QObject {
    Q_OBJECT
private:
    // A folder per test, kept for the secrets sweep.
    std::unique_ptr<tandro::test::TestFolder> m_dir;
    // The folder "p" inside the test folder. m_outside is its sibling, which is why a table entry
    // such as "../outside/a.swift" is resolved from here.
    QString m_project;
    QString m_outside;

    // Builds a change as the applier receives it, with the path left exactly as given, not cleaned
    // or made absolute. The code is set for deletions too, and the index notice is expected to
    // carry it.
    static CodeChangeSummary change(const QString &kind, const QString &path, const QString &code)
    {
        CodeChangeSummary c;
        c.id = QUuid::createUuid();
        c.fileName = lastPathComponent(path);
        c.filePath = path;
        c.suggestionType = kind;
        c.codeSnippet = code;
        return c;
    }

private Q_SLOTS:
    // Qt Test calls this before every test function and again before every data row.
    void init()
    {
        // The new folder is created before the assignment releases the one from the previous test.
        m_dir = std::make_unique<tandro::test::TestFolder>();
        m_project = m_dir->filePath(QStringLiteral("p"));
        m_outside = m_dir->filePath(QStringLiteral("outside"));
        // The outside folder really exists, so a file missing from it after a test cannot be put
        // down to a missing parent folder.
        QDir().mkpath(m_outside);
        test::writeFixtureFile(m_project + QStringLiteral("/Sources/Old.swift"), "old");
        test::writeFixtureFile(m_project + QStringLiteral("/Folder/inner.txt"), "inner");
        // A regular file where "Blocker/x.swift" needs a folder, which makes creating the parent
        // folder fail.
        test::writeFixtureFile(m_project + QStringLiteral("/Blocker"), "block");
    }

    void apply_data()
    {
        // The column holds a position in cases() rather than the Case itself, since an int needs
        // no metatype declaration to be stored in a test table.
        QTest::addColumn<int>("index");
        for (size_t i = 0; i < cases().size(); ++i)
            QTest::newRow(cases()[i].name) << int(i);
    }

    void apply()
    {
        QFETCH(int, index);
        const Case &c = cases()[size_t(index)];
        // Only the placeholders are replaced. Parts such as "./" and "../" stay in the path, so
        // the applier has to resolve them itself.
        const QString path = QString::fromUtf8(c.path)
                                 .replace(QLatin1String("$P"), m_project)
                                 .replace(QLatin1String("$O"), m_outside);
        // Declared before the applier, which gets a plain pointer to it, so that the double
        // outlives the applier.
        test::XcodeApplierDouble xcode;
        xcode.ready = c.xcode != Xcode::notReady;
        if (c.xcode == Xcode::fails)
            xcode.failure = QStringLiteral("no window");
        auto index_ = std::make_shared<test::IndexSyncDouble>();
        // Has to exist before apply() runs, because the log checks below read what was captured
        // during that call.
        test::LogCapture log;
        CodeFileApplier applier(m_project, c.xcode == Xcode::none ? nullptr : &xcode, index_);

        QString error;
        // Only CodeApplyError is turned into a message to compare. Any other exception leaves the
        // test function and fails it.
        try {
            test::runSync(applier.apply(change(QString::fromUtf8(c.kind), path, QStringLiteral("code"))));
        } catch (const CodeApplyError &e) {
            error = e.message();
        }

        // Success is checked with isEmpty() because every string contains the empty string, so
        // contains() alone would accept any error on a row that expects none.
        QVERIFY2(QString::fromUtf8(c.error).isEmpty() ? error.isEmpty() : error.contains(QString::fromUtf8(c.error)),
                 qPrintable(error));
        for (const QString &expected : c.files) {
            // Splits at the first "=" only: "Sources/Old.swift=code" gives the path
            // "Sources/Old.swift" and the content "code", and a further "=" would stay in the
            // content.
            const QString relative = expected.section(u'=', 0, 0);
            const QString content = expected.section(u'=', 1);
            QFile f(m_project + u'/' + relative);
            if (content == u"-") {
                QVERIFY2(!f.exists(), qPrintable(relative));
            } else {
                QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(relative));
                QCOMPARE(QString::fromUtf8(f.readAll()), content);
            }
        }
        QCOMPARE(xcode.applied.size(), c.xcodeCalls);
        // The guard keeps first() from being called on an empty list in rows where the editor
        // takes no change.
        if (c.xcodeCalls) {
            QCOMPARE(xcode.projectPaths.first(), m_project);
            // The editor must be given an absolute path even when the change had a relative one:
            // "Sources/Old.swift" has to arrive with the project folder in front.
            QVERIFY(xcode.applied.first().filePath.startsWith(m_project + u'/'));
        }
        // An empty text means the row makes no claim about the log. For the unwanted text the
        // guard is essential, as a search for an empty string always succeeds and the negated
        // check would fail.
        if (*c.logged)
            QVERIFY2(log.contains(QString::fromUtf8(c.logged)), qPrintable(log.lines().join(u'\n')));
        if (*c.notLogged)
            QVERIFY2(!log.contains(QString::fromUtf8(c.notLogged)), qPrintable(log.lines().join(u'\n')));

        // The index hears of every change that was made, and of nothing else.
        if (error.isEmpty()) {
            // The index is told the absolute, cleaned path: "./Sources/New/App.swift" must arrive
            // as the project folder followed by "/Sources/New/App.swift".
            QString expectedPath = path.startsWith(u'/') ? path : m_project + u'/' + path;
            expectedPath = QDir::cleanPath(expectedPath);
            // One notice is due for every change that ends without an error, including the
            // deletion of a file that was already gone and changes taken by the editor.
            QCOMPARE(index_->received.size(), 1);
            // The kind is passed on as it came, so the row with "Edit" expects "Edit" here
            // although it was handled as an edit.
            QCOMPARE(index_->received.first(),
                     (test::IndexSyncDouble::Notice{expectedPath, QString::fromUtf8(c.kind), QStringLiteral("code")}));
        } else {
            QVERIFY(index_->received.isEmpty());
        }
    }

    // No kind of change reaches a file through a link leading out, by either
    // writer, and the index hears of nothing.
    void linksLeadingOutAreRefused()
    {
        test::EscapeFixture fixture;
        QVERIFY(fixture.isValid());
        const QStringList paths = fixture.outsideFiles() + fixture.outsideNewFiles();
        for (const Xcode writer : {Xcode::none, Xcode::succeeds}) {
            // The last kind, "other", stands for any unknown one. Those are written like edits, so
            // they need the same refusal.
            for (const char *kind : {"create", "edit", "rewrite", "delete", "other"}) {
                for (const QString &path : paths) {
                    test::XcodeApplierDouble xcode;
                    auto index = std::make_shared<test::IndexSyncDouble>();
                    CodeFileApplier applier(fixture.project(), writer == Xcode::none ? nullptr : &xcode, index);
                    // These nested loops have no data rows, so this label is what tells which kind
                    // and path failed.
                    const QString what = QString::fromUtf8(kind) + u' ' + path;
                    QString error;
                    try {
                        test::runSync(applier.apply(change(QString::fromUtf8(kind), path, QStringLiteral("code"))));
                    } catch (const CodeApplyError &e) {
                        error = e.message();
                    }
                    QVERIFY2(error.contains(QLatin1String("outside")), qPrintable(what + QStringLiteral(": ") + error));
                    // The refusal must come before a writer is chosen: an editor that would accept
                    // the change must not even see it.
                    QVERIFY2(xcode.applied.isEmpty(), qPrintable(what));
                    QVERIFY2(index->received.isEmpty(), qPrintable(what));
                    QVERIFY2(fixture.outsideUnchanged(), qPrintable(what));
                }
            }
        }
        // The link itself must also survive, so none of the deletions and rewrites above removed
        // it or put a plain file in its place.
        QVERIFY(QFileInfo(fixture.project() + QStringLiteral("/Sources/secret.swift")).isSymLink());
    }

    // The file's folder becomes a link leading out between the path's check
    // and its use: creating, rewriting and removing still happen in the
    // folder that was checked, never outside.
    void aFolderSwappedAfterTheCheckLeadsNowhereOutside()
    {
        // Each row names the step at which the folder is swapped: "write" for creating and
        // editing, "remove" for deleting.
        const struct {
            const char *kind;
            const char *path;
            const char *step;
            const char *movedAfter; // what Moved/<file> holds after, "-" for no file
        } swaps[] = {
            {"create", "Sources/New.swift", "write", "code"},
            {"edit", "Sources/Main.swift", "write", "code"},
            {"delete", "Sources/Main.swift", "remove", "-"},
        };
        for (const auto &swap : swaps) {
            test::EscapeFixture fixture;
            QVERIFY(fixture.isValid());
            const QString sources = fixture.project() + QStringLiteral("/Sources");
            const char *step = swap.step;
            // The hook is called with the name of the step about to be tested against. Once
            // Sources is a link the swap has been made, so a later call for the same step does
            // nothing. It captures locals by reference and therefore must be cleared before this
            // loop pass ends.
            ProjectRoot::setStepHookForTesting([&](const char *at, const QString &) {
                if (qstrcmp(at, step) != 0 || QFileInfo(sources).isSymLink())
                    return;
                // The folder that was checked lives on under the name Moved while its old path now
                // leads outside. A change that follows the path again would land outside; one that
                // stays with the checked folder shows up in Moved.
                QDir(fixture.project()).rename(QStringLiteral("Sources"), QStringLiteral("Moved"));
                QFile::link(fixture.outside(), sources);
            });
            CodeFileApplier applier(fixture.project(), nullptr, nullptr);
            // There is no catch here on purpose of the check: the swap must not turn into a
            // refusal, and an exception would fail the test.
            test::runSync(applier.apply(change(QString::fromUtf8(swap.kind), QString::fromUtf8(swap.path),
                                               QStringLiteral("code"))));
            ProjectRoot::setStepHookForTesting({});
            const QString moved = fixture.project() + QStringLiteral("/Moved/") + QFileInfo(QString::fromUtf8(swap.path)).fileName();
            // Shows that the swap took place. Without it the deletion row could pass for the wrong
            // reason, since Moved/Main.swift would be missing anyway.
            QVERIFY2(QFileInfo(sources).isSymLink(), swap.kind);
            if (qstrcmp(swap.movedAfter, "-") == 0) {
                QVERIFY2(!QFile::exists(moved), swap.kind);
            } else {
                QFile file(moved);
                QVERIFY2(file.open(QIODevice::ReadOnly), swap.kind);
                QCOMPARE(file.readAll(), QByteArray(swap.movedAfter));
            }
            QVERIFY2(fixture.outsideUnchanged(), swap.kind);
        }
    }

    // An applier bound to the folder its snapshot was taken in writes nothing
    // once the project path leads to another folder: Undo could not bring it back.
    void aProjectPathLeadingToAnotherFolderIsRefused()
    {
        const QString other = m_dir->filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(other));
        const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(m_project);
        QVERIFY(root);
        // Has to be read before the rename below, while the path still leads to the original
        // folder.
        const FileIdentity snapshotFolder = root->identity();
        // After the rename and the link, the same path text leads to a different existing folder,
        // so only a comparison of folder identities can tell the two apart.
        QVERIFY(QDir(m_dir->path()).rename(QStringLiteral("p"), QStringLiteral("p-old")));
        QVERIFY(QFile::link(other, m_project));
        CodeFileApplier applier(m_project, nullptr, nullptr);
        // Must be set before apply(), which is then expected to compare the folder it finds with
        // this one.
        applier.requireFolder(snapshotFolder);
        try {
            test::runSync(applier.apply(change(QStringLiteral("create"), QStringLiteral("New.swift"), QStringLiteral("code"))));
            QFAIL("applied in another folder");
        } catch (const CodeApplyError &e) {
            QCOMPARE(e.message(), CodeApplyError::projectFolderChanged().message());
        }
        QVERIFY(QDir(other).isEmpty());
    }

    // Nothing of a change reaches a repository's own folder, in any kind, by
    // either writer, however the path reaches it; look-alike names are
    // ordinary files.
    void gitFoldersAreNeverWritten_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("refused");
        QTest::newRow(".git/config") << QStringLiteral(".git/config") << true;
        QTest::newRow("a new hook") << QStringLiteral(".git/hooks/x") << true;
        QTest::newRow("a nested repository") << QStringLiteral("sub/.git/config") << true;
        QTest::newRow(".git as a file") << QStringLiteral("a/.git") << true;
        QTest::newRow("absolute") << QStringLiteral("$P/.git/config") << true;
        // The link meta, made in the test body, points at .git, so a check of the names in the
        // path alone would miss this row.
        QTest::newRow("through a link") << QStringLiteral("meta/config") << true;
        QTest::newRow("climbing back") << QStringLiteral("./Sources/../.git/config") << true;
        // This row and the next are accepted: a longer name or another letter case is not the name
        // ".git".
        QTest::newRow(".gitx") << QStringLiteral(".gitx/ok") << false;
        QTest::newRow(".GIT") << QStringLiteral(".GIT/config") << false;
    }
    void gitFoldersAreNeverWritten()
    {
        QFETCH(QString, path);
        QFETCH(bool, refused);
        path.replace(QLatin1String("$P"), m_project);
        test::writeFixtureFile(m_project + QStringLiteral("/.git/config"), "[core]\n");
        test::writeFixtureFile(m_project + QStringLiteral("/sub/.git/config"), "[core]\n");
        test::writeFixtureFile(m_project + QStringLiteral("/a/.git"), "gitdir: ../.git\n");
        // The link target is relative and is resolved from the folder holding the link, so it
        // leads to the project's own .git.
        QVERIFY(QFile::link(QStringLiteral(".git"), m_project + QStringLiteral("/meta")));
        // Takes a snapshot of the three folders as sorted "path=content" lines. Sorting is needed
        // because the iterator promises no order, and hidden entries must be asked for because
        // .git starts with a dot. A folder cannot be opened for reading and is listed with empty
        // content, so a newly made empty folder also changes the result.
        const auto state = [this] {
            QStringList files;
            for (const QString &folder : {QStringLiteral("/.git"), QStringLiteral("/sub"), QStringLiteral("/a")}) {
                QDirIterator it(m_project + folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                QDirIterator::Subdirectories);
                while (it.hasNext()) {
                    const QString file = it.next();
                    QFile f(file);
                    files << file + u'=' + (f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString());
                }
            }
            files.sort();
            return files;
        };
        const QStringList before = state();

        for (const Xcode writer : {Xcode::none, Xcode::succeeds}) {
            for (const char *kind : {"create", "edit", "rewrite", "delete", "other"}) {
                const QString what = QString::fromUtf8(kind) + u' ' + path;
                test::XcodeApplierDouble xcode;
                auto index = std::make_shared<test::IndexSyncDouble>();
                CodeFileApplier applier(m_project, writer == Xcode::none ? nullptr : &xcode, index);
                QString error;
                try {
                    test::runSync(applier.apply(change(QString::fromUtf8(kind), path, QStringLiteral("code"))));
                } catch (const CodeApplyError &e) {
                    error = e.message();
                }
                if (refused) {
                    // The message must quote the path as the change gave it, so the row through
                    // the link names "meta/config" and not the file behind it.
                    QCOMPARE(error, QStringLiteral("Changes inside .git are not applied: ") + path);
                    QVERIFY2(xcode.applied.isEmpty(), qPrintable(what));
                    QVERIFY2(index->received.isEmpty(), qPrintable(what));
                } else {
                    QVERIFY2(error.isEmpty(), qPrintable(what + QStringLiteral(": ") + error));
                }
            }
        }
        QCOMPARE(state(), before);
        // The ".git/hooks/x" row would need this folder, so its absence shows that the refusal
        // comes before parent folders are made.
        QVERIFY(!QFileInfo::exists(m_project + QStringLiteral("/.git/hooks")));
    }

    // Changes that together would shape a folder git takes for a git folder
    // (HEAD, and objects/ and refs/ in it or in the folder its commondir
    // names): applied one by one in every order, the one that completes it
    // is refused, and git finds no repository in the project afterwards.
    void noOrderOfChangesMakesAGitFolder_data()
    {
        // Each change is "name=content", split at the first "=" as in apply().
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<int>("needed");
        QTest::addColumn<QString>("shaped");
        // The first `needed` changes are the ones git's rule needs; with all
        // of them written, git finds a repository in the folder `shaped`.
        QTest::newRow("HEAD, objects and refs") << QStringList{QStringLiteral("HEAD=ref: refs/heads/main\n"),
                                                               QStringLiteral("objects/keep="), QStringLiteral("refs/keep="),
                                                               QStringLiteral("config=[core]\n")}
                                                << 3 << QString();
        // Needs four changes: HEAD, commondir, and the objects and refs folders under c. The
        // fifth, c/config, is an extra that must be accepted in any order.
        const QStringList common{QStringLiteral("HEAD=ref: refs/heads/main\n"), QStringLiteral("commondir=c\n"),
                                 QStringLiteral("c/objects/keep="), QStringLiteral("c/refs/keep="),
                                 QStringLiteral("c/config=[core]\n\trepositoryformatversion = 1\n"
                                                "[extensions]\n\tworktreeConfig = true\n")};
        QTest::newRow("HEAD and a commondir") << common << 4 << QString();
        QTest::newRow("HEAD and a commondir, with config.worktree")
            << (common + QStringList{QStringLiteral("config.worktree=[core]\n\tworktree = .\n\tfsmonitor = touch ran\n")})
            << 4 << QString();
        // Here the folder to ask git about is sub, not store: the file sub/.git says "gitdir:
        // ../store", which sends git to the folder these changes fill.
        QTest::newRow("a folder a .git file names") << QStringList{QStringLiteral("store/HEAD=ref: refs/heads/main\n"),
                                                                   QStringLiteral("store/objects/keep="),
                                                                   QStringLiteral("store/refs/keep=")}
                                                    << 3 << QStringLiteral("/sub");
        // Two changes are enough, because objects and refs are already present in the real
        // repository that commondir names.
        QTest::newRow("a commondir naming another repository")
            << QStringList{QStringLiteral("Sub/HEAD=ref: refs/heads/main\n"), QStringLiteral("Sub/commondir=$OTHER\n")} << 2
            << QStringLiteral("/Sub");
    }
    void noOrderOfChangesMakesAGitFolder()
    {
        QFETCH(QStringList, changes);
        QFETCH(int, needed);
        const QString other = m_outside + QStringLiteral("/other");
        QVERIFY(QDir().mkpath(other));
        QProcess init;
        init.setWorkingDirectory(other);
        init.start(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q")});
        QVERIFY(init.waitForFinished(30000) && init.exitCode() == 0);
        changes.replaceInStrings(QStringLiteral("$OTHER"), other + QStringLiteral("/.git"));
        QFETCH(QString, shaped);
        // Asks git itself whether it sees a repository from the given folder. The ceiling stops
        // its upward search at the test folder, so a repository somewhere above cannot give a
        // false yes. A timeout, a crash or a non-zero exit all count as no, and the control check
        // below proves that a yes is possible.
        const auto gitFindsARepository = [this](const QString &folder) {
            QProcess git;
            git.setWorkingDirectory(folder);
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("GIT_CEILING_DIRECTORIES"), m_dir->path());
            git.setProcessEnvironment(environment);
            git.start(QStringLiteral("git"), {QStringLiteral("rev-parse"), QStringLiteral("--git-dir")});
            return git.waitForFinished(30000) && git.exitStatus() == QProcess::NormalExit && git.exitCode() == 0;
        };
        // The shape is real: written without the check, git takes it.
        const QString control = m_dir->filePath(QStringLiteral("control"));
        test::writeFixtureFile(control + QStringLiteral("/sub/.git"), "gitdir: ../store\n");
        for (qsizetype i = 0; i < needed; ++i)
            test::writeFixtureFile(control + u'/' + changes[i].section(u'=', 0, 0), changes[i].section(u'=', 1).toUtf8());
        QVERIFY(gitFindsARepository(control + shaped));

        // The order must start sorted, because next_permutation stops after the last arrangement
        // and would otherwise skip the earlier ones. Four changes give 24 runs, six give 720.
        QList<int> order(changes.size());
        std::iota(order.begin(), order.end(), 0);
        int run = 0;
        QSet<int> askedGit;
        do {
            const QString project = m_dir->filePath(QStringLiteral("order%1").arg(run++));
            test::writeFixtureFile(project + QStringLiteral("/sub/.git"), "gitdir: ../store\n");
            const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(project);
            QVERIFY(root);
            QStringList refused;
            int neededSoFar = 0;
            // The change that completes the shape in this order, and so the one to be refused.
            // With three needed changes and the order 0, 3, 2, 1, change 3 is an extra and is not
            // counted, 0 and 2 bring the count to two, and 1 completes it: "objects/keep" must be
            // refused.
            int lastNeeded = -1;
            for (const int at : std::as_const(order)) {
                const QString name = changes[at].section(u'=', 0, 0);
                const QByteArray content = changes[at].section(u'=', 1).toUtf8();
                if (at < needed && ++neededSoFar == needed)
                    lastNeeded = at;
                // Uses the separate steps rather than an applier. The check must run between
                // locating and writing, since its answer depends on what earlier changes left on
                // disk. A refused change is not written, and the loop goes on with the rest.
                try {
                    const ProjectFileLocation location = locateInProject(project, name);
                    refuseGitOwnedLocation(GitOwnFiles{}, *root, location, name, content);
                    writeProjectFile(*root, location.physicalPath, content);
                } catch (const CodeApplyError &e) {
                    QCOMPARE(e.message(), QStringLiteral("Changes inside a git repository's own folder are not applied: ") + name);
                    refused.append(name);
                }
            }
            // Exactly one refusal is allowed: extras and the needed changes before the last one
            // must all have been written.
            QCOMPARE(refused, QStringList{changes[lastNeeded].section(u'=', 0, 0)});
            // Git's own answer, in every folder the changes touched, once per
            // outcome: the orders leave the project as one of a few.
            if (!askedGit.contains(lastNeeded)) {
                for (const QString &folder : {QString(), QStringLiteral("/c"), QStringLiteral("/sub"), QStringLiteral("/store"),
                                              QStringLiteral("/Sub")}) {
                    // Not every row makes all these folders, and git could not be started in a
                    // missing one, which would look like a no.
                    if (!QFileInfo(project + folder).isDir())
                        continue;
                    QVERIFY2(!gitFindsARepository(project + folder), qPrintable(project + folder));
                }
                askedGit.insert(lastNeeded);
            }
            // Each order gets its own project folder, removed here so that hundreds of runs do not
            // pile up on disk.
            QVERIFY(QDir(project).removeRecursively());
        } while (std::next_permutation(order.begin(), order.end()));
    }

    void theIndexUpdateIsNotAwaited()
    {
        auto index = std::make_shared<test::IndexSyncDouble>();
        // While held, the double records notices without handling them, so an applier that waited
        // for the index would not finish either call below.
        index->held = true;
        {
            // The applier is gone before the index is released, so the pending updates must be
            // able to complete without it.
            CodeFileApplier applier(m_project, nullptr, index);
            test::runSync(applier.apply(change(QStringLiteral("create"), QStringLiteral("A.swift"), QStringLiteral("a"))));
            test::runSync(applier.apply(change(QStringLiteral("create"), QStringLiteral("B.swift"), QStringLiteral("b"))));
        }
        QCOMPARE(index->received.size(), 2);
        // Both changes have returned and both notices have arrived, yet none is handled until
        // release() is called.
        QCOMPARE(index->handled, 0);
        index->release();
        QCOMPARE(index->handled, 2);
        QVERIFY(QFile::exists(m_project + QStringLiteral("/B.swift")));
    }
};

TANDRO_TEST_MAIN(CodeFileApplierTest)
#include "tst_code_file_applier.moc"
