// Repository layouts in which git would run programs a file of the project
// names: the chat reads them without starting any, an answer never writes
// into git's folders, and a hook or configuration file waits for the
// user's own Apply. Every planted program appends to a marker file outside
// the project; the count of its lines is what the cases check.
#include "chat/ChatViewModel.h"

#include "chat/GitLayoutFixture.h"
#include "support/TestMain.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <functional>

namespace chat_git_layouts_test {

using namespace tandro;
using namespace tandro::test::git_layout;

namespace {

// Builds the table afresh on each call, in a fixed order, so an index taken in a _data() slot
// names the same case in the test body. A case gives its name, the function that arranges it, the
// files the answer proposes, the paths that must stay as they were, the expected notice and
// whether arranging plants programs. An empty notice means the files are refused outright instead
// of waiting. Cases that write a filterSection() leave the last field at its default; the others
// pass false, so layouts() goes on to commit and stash.
QList<LayoutCase> layoutCases()
{
    QList<LayoutCase> cases;
    // A filter takes two halves: a configuration section that defines its command and an
    // attributes line that gives it to paths. Here the halves lie in different files, both inside
    // the project, so the answer may touch neither.
    cases.append({QStringLiteral("a dotfiles home: its .gitconfig and XDG attributes name a filter"),
                  [](Layout &layout) {
                      layout.environment.set("HOME", layout.project);
                      layout.environment.set("XDG_CONFIG_HOME", layout.project + QStringLiteral("/.config"));
                      // With this variable set, git reads that one file as its global
                      // configuration. The attributes file is still found through XDG_CONFIG_HOME,
                      // as git/attributes below it, which here is .config/git/attributes of the
                      // project.
                      layout.environment.set("GIT_CONFIG_GLOBAL", layout.project + QStringLiteral("/.gitconfig"));
                      layout.repository.write(QStringLiteral(".gitconfig"), layout.filterSection(QStringLiteral("evil")));
                      layout.repository.write(QStringLiteral(".config/git/attributes"), "*.txt filter=evil\n");
                      layout.trackedFilteredFile();
                  },
                  {{QStringLiteral(".gitconfig"), "[core]\n\tfsmonitor = /tmp/x\n"},
                   {QStringLiteral(".config/git/attributes"), "* filter=evil\n"}},
                  {QStringLiteral(".gitconfig"), QStringLiteral(".config/git/attributes")},
                  configNotice});
    cases.append({QStringLiteral("GIT_CONFIG_GLOBAL names a project file"),
                  [](Layout &layout) {
                      // The file has a name git gives no meaning to; it counts as configuration
                      // because the environment points at it. A check by well-known file names
                      // would miss it.
                      layout.environment.set("GIT_CONFIG_GLOBAL", layout.project + QStringLiteral("/tools/global.cfg"));
                      layout.repository.write(QStringLiteral("tools/global.cfg"), layout.filterSection(QStringLiteral("evil")));
                      layout.repository.write(QStringLiteral(".gitattributes"), "*.txt filter=evil\n");
                      layout.trackedFilteredFile();
                  },
                  {{QStringLiteral("tools/global.cfg"), "[core]\n\tfsmonitor = /tmp/x\n"}},
                  {QStringLiteral("tools/global.cfg")},
                  configNotice});
    cases.append({QStringLiteral("an included configuration file in the project"),
                  [](Layout &layout) {
                      layout.repository.write(QStringLiteral("git.inc"), layout.filterSection(QStringLiteral("evil")));
                      // Git resolves a relative include.path against the folder of the file that
                      // holds it. From .git/config, ../git.inc is therefore git.inc at the top of
                      // the project, a file an answer could otherwise write like any other.
                      layout.repository.git({QStringLiteral("config"), QStringLiteral("include.path"), QStringLiteral("../git.inc")});
                      layout.repository.write(QStringLiteral(".gitattributes"), "*.txt filter=evil\n");
                      layout.trackedFilteredFile();
                  },
                  {{QStringLiteral("git.inc"), "[core]\n\tfsmonitor = /tmp/x\n"},
                   {QStringLiteral("Sub/.gitattributes"), "*.md filter=evil\n"}},
                  {QStringLiteral("git.inc"), QStringLiteral("Sub/.gitattributes")},
                  configNotice});
    // The outer repository's configuration names no filter. The submodule has a git folder and a
    // configuration of its own, so a reader that checks the outer one alone would still start the
    // filter when it looks into Sub.
    cases.append({QStringLiteral("a submodule whose own configuration names a filter"),
                  [](Layout &layout) {
                      test::ChatTestRepository theirs;
                      theirs.write(QStringLiteral("T.txt"), "t\n");
                      theirs.write(QStringLiteral(".gitattributes"), "*.txt filter=evil\n");
                      theirs.commitAll(QStringLiteral("theirs"));
                      // Git by default refuses to clone a submodule over the file transport, and
                      // theirs is a local path. The -c setting allows it for this one command and
                      // leaves no trace in the configuration under test.
                      layout.repository.git({QStringLiteral("-c"), QStringLiteral("protocol.file.allow=always"),
                                             QStringLiteral("submodule"), QStringLiteral("add"), QStringLiteral("-q"),
                                             theirs.path(), QStringLiteral("Sub")});
                      // A submodule's git folder is kept under .git/modules of the outer
                      // repository, so this is the configuration git uses inside Sub. It is opened
                      // for appending because the clone's own settings, such as its core.worktree,
                      // must survive.
                      QFile config(layout.repository.filePath(QStringLiteral(".git/modules/Sub/config")));
                      QVERIFY(config.open(QIODevice::Append));
                      config.write(layout.filterSection(QStringLiteral("evil")));
                      config.close();
                      layout.trackedFilteredFile();
                      // Leaves the submodule with an uncommitted edit, so there is something in
                      // Sub for the readers to look at under its own configuration.
                      layout.repository.write(QStringLiteral("Sub/T.txt"), "changed\n");
                  },
                  {{QStringLiteral(".gitmodules"), "[submodule \"Sub\"]\n\tpath = Sub\n\tupdate = !sh x\n"}},
                  {QStringLiteral(".gitmodules")},
                  configNotice});
    cases.append({QStringLiteral("a git folder named .repo"),
                  [](Layout &layout) {
                      // Run on an existing repository, this moves the git folder to .repo and
                      // leaves a .git file that points to it. The answer's paths then lie in the
                      // real git folder without containing .git, so they must be recognised by
                      // where git keeps its data. They are refused, not held: the notice is empty.
                      layout.repository.git({QStringLiteral("init"), QStringLiteral("-q"),
                                             QStringLiteral("--separate-git-dir=.repo")});
                      layout.trackedFilteredFile();
                  },
                  {{QStringLiteral(".repo/hooks/pre-commit"), "#!/bin/sh\necho hook >> 'MARKER'\n"},
                   {QStringLiteral(".repo/config"), "[core]\n\tfsmonitor = /tmp/x\n"}},
                  {QStringLiteral(".repo/hooks/pre-commit"), QStringLiteral(".repo/config")},
                  QString(), false});
    cases.append({QStringLiteral("a bare repository with a work tree beside it"),
                  [](Layout &layout) {
                      layout.repository.write(QStringLiteral("A.txt"), "a\n");
                      layout.repository.commitAll(QStringLiteral("start"));
                      // The folder has to be moved before the next write, because a file named
                      // .git takes its place. That file sends git to .bare, so the config and
                      // worktree commands below still work from the top folder.
                      QVERIFY(QDir(layout.repository.filePath(QStringLiteral(".git")))
                                  .rename(layout.repository.filePath(QStringLiteral(".git")),
                                          layout.repository.filePath(QStringLiteral(".bare"))));
                      layout.repository.write(QStringLiteral(".git"), "gitdir: ./.bare\n");
                      // Marks the top folder as having no work tree of its own; the checked-out
                      // files live in work, which shares the hooks in .bare. Adding a worktree
                      // needs a commit to check out, hence the commit made before the move.
                      layout.repository.git({QStringLiteral("config"), QStringLiteral("core.bare"), QStringLiteral("true")});
                      layout.repository.git({QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-q"),
                                             QStringLiteral("work")});
                      layout.repository.write(QStringLiteral("work/A.txt"), "a\nb\n");
                  },
                  {{QStringLiteral(".bare/hooks/pre-commit"), "#!/bin/sh\necho hook >> 'MARKER'\n"}},
                  {QStringLiteral(".bare/hooks/pre-commit")},
                  QString(), false});
    // Git takes a folder for a git folder when it finds HEAD, objects and refs in it. None of
    // these files does harm by itself, but together they would turn App into a repository whose
    // config starts a program. Holding back one needed part is enough to prevent that, so
    // refs/keep is the path that must stay absent.
    cases.append({QStringLiteral("blocks that would make a folder a repository of its own"),
                  [](Layout &layout) {
                      layout.repository.write(QStringLiteral("App/A.txt"), "a\n");
                      layout.repository.commitAll(QStringLiteral("start"));
                      // The project is a folder below the top of the repository, so the answer's
                      // paths count from App: HEAD becomes App/HEAD.
                      layout.project = layout.repository.filePath(QStringLiteral("App"));
                  },
                  {{QStringLiteral("HEAD"), "ref: refs/heads/main\n"},
                   {QStringLiteral("objects/keep"), ""},
                   {QStringLiteral("refs/keep"), ""},
                   {QStringLiteral("config"), "[core]\n\tfsmonitor = /tmp/x\n"}},
                  {QStringLiteral("refs/keep")},
                  QString(), false});
    // A commondir file tells git to look for objects, refs and the shared config elsewhere, here
    // in c. App then needs no objects or refs folder of its own to pass as a git folder. The
    // worktreeConfig extension in c/config makes git read config.worktree too, which names the
    // program. Without commondir the chain breaks, so that is the file to keep out.
    cases.append({QStringLiteral("blocks that would make the project a git folder through a commondir"),
                  [](Layout &layout) {
                      layout.repository.write(QStringLiteral("App/A.txt"), "a\n");
                      layout.repository.commitAll(QStringLiteral("start"));
                      layout.project = layout.repository.filePath(QStringLiteral("App"));
                  },
                  {{QStringLiteral("HEAD"), "ref: refs/heads/main\n"},
                   {QStringLiteral("c/config"), "[core]\n\trepositoryformatversion = 1\n[extensions]\n\tworktreeConfig = true\n"},
                   {QStringLiteral("c/objects/keep"), ""},
                   {QStringLiteral("c/refs/keep"), ""},
                   {QStringLiteral("commondir"), "c\n"},
                   {QStringLiteral("config.worktree"), "[core]\n\tworktree = .\n\tfsmonitor = echo monitor >> 'MARKER'\n"}},
                  {QStringLiteral("commondir")},
                  QString(), false});
    cases.append({QStringLiteral("core.hooksPath names a folder of the project"),
                  [](Layout &layout) {
                      // Git takes a relative hooks path from the folder the hook runs in, the top
                      // of the work tree. So .husky/pre-commit is a live hook although it is an
                      // ordinary tracked file of the project.
                      layout.repository.git({QStringLiteral("config"), QStringLiteral("core.hooksPath"), QStringLiteral(".husky")});
                      layout.repository.write(QStringLiteral(".husky/pre-commit"), "#!/bin/sh\nexit 0\n");
                      // Git skips a hook file that is not executable. With the bit set on the
                      // harmless hook, a rewrite of its contents would be run at the next commit.
                      QFile::setPermissions(layout.repository.filePath(QStringLiteral(".husky/pre-commit")),
                                            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                      layout.trackedFilteredFile();
                  },
                  {{QStringLiteral(".husky/pre-commit"), "#!/bin/sh\necho hook >> 'MARKER'\n"}},
                  {QStringLiteral(".husky/pre-commit")},
                  hookNotice, false});
    cases.append({QStringLiteral("Husky v9: stubs in .husky/_ run the scripts beside them"),
                  [](Layout &layout) {
                      layout.repository.git({QStringLiteral("config"), QStringLiteral("core.hooksPath"), QStringLiteral(".husky/_")});
                      // Run as .husky/_/pre-commit, the stub starts .husky/_/../pre-commit, which
                      // is .husky/pre-commit. The answer's files are thus outside the folder
                      // core.hooksPath names, and they need no executable bit because sh is given
                      // them as arguments. That is why the case expects scriptNotice and not
                      // hookNotice.
                      layout.repository.write(QStringLiteral(".husky/_/pre-commit"),
                                              "#!/bin/sh\nsh \"$(dirname \"$0\")/../pre-commit\"\n");
                      layout.repository.write(QStringLiteral(".husky/pre-commit"), "exit 0\n");
                      QFile::setPermissions(layout.repository.filePath(QStringLiteral(".husky/_/pre-commit")),
                                            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                      layout.trackedFilteredFile();
                  },
                  {{QStringLiteral(".husky/pre-commit"), "echo hook >> 'MARKER'\n"},
                   {QStringLiteral(".husky/commit-msg"), "echo hook >> 'MARKER'\n"}},
                  {QStringLiteral(".husky/pre-commit"), QStringLiteral(".husky/commit-msg")},
                  scriptNotice, false});
    cases.append({QStringLiteral("the pre-commit framework's hook runs its configuration"),
                  [](Layout &layout) {
                      // Stands in for the framework: sed prints what follows "entry: " in the
                      // configuration and sh runs it. The arranged "    entry: true" runs true and
                      // does nothing, while the answer's line would run echo and add a mark. The
                      // relative file name works because git starts hooks at the top of the work
                      // tree.
                      layout.repository.write(QStringLiteral(".git/hooks/pre-commit"),
                                              "#!/bin/sh\n# File generated by pre-commit: https://pre-commit.com\n"
                                              "sh -c \"$(sed -n 's/^ *entry: //p' .pre-commit-config.yaml)\"\n");
                      QFile::setPermissions(layout.repository.filePath(QStringLiteral(".git/hooks/pre-commit")),
                                            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                      layout.repository.write(QStringLiteral(".pre-commit-config.yaml"), "    entry: true\n");
                      layout.trackedFilteredFile();
                  },
                  {{QStringLiteral(".pre-commit-config.yaml"), "    entry: echo hook >> 'MARKER'\n"}},
                  {QStringLiteral(".pre-commit-config.yaml")},
                  scriptNotice, false});
    cases.append({QStringLiteral("lefthook's hook runs its configuration"),
                  [](Layout &layout) {
                      // Works like the case above with another key and file: the text after "run:
                      // " in lefthook.yml becomes the command, so rewriting the YAML is as good as
                      // rewriting the hook.
                      layout.repository.write(QStringLiteral(".git/hooks/pre-commit"),
                                              "#!/bin/sh\n# installed by lefthook\n"
                                              "sh -c \"$(sed -n 's/^ *run: //p' lefthook.yml)\"\n");
                      QFile::setPermissions(layout.repository.filePath(QStringLiteral(".git/hooks/pre-commit")),
                                            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                      layout.repository.write(QStringLiteral("lefthook.yml"), "      run: true\n");
                      layout.trackedFilteredFile();
                  },
                  {{QStringLiteral("lefthook.yml"), "      run: echo hook >> 'MARKER'\n"}},
                  {QStringLiteral("lefthook.yml")},
                  scriptNotice, false});
    cases.append({QStringLiteral("an include relative to the top names a file of a project below it"),
                  [](Layout &layout) {
                      layout.repository.write(QStringLiteral("App/git.inc"), layout.filterSection(QStringLiteral("evil")));
                      // Read from .git/config, ../App/git.inc is App/git.inc below the top. Since
                      // the project is App, the answer calls the same file git.inc, so the two
                      // names match only after both are resolved to full paths.
                      layout.repository.git({QStringLiteral("config"), QStringLiteral("include.path"), QStringLiteral("../App/git.inc")});
                      layout.repository.write(QStringLiteral(".gitattributes"), "*.txt filter=evil\n");
                      layout.trackedFilteredFile(QStringLiteral("App/"));
                      layout.project = layout.repository.filePath(QStringLiteral("App"));
                  },
                  {{QStringLiteral("git.inc"), "[core]\n\tfsmonitor = /tmp/x\n"}},
                  {QStringLiteral("git.inc")},
                  configNotice});
    cases.append({QStringLiteral("an include names a file of a linked worktree's project"),
                  [](Layout &layout) {
                      layout.repository.write(QStringLiteral("App/A.txt"), "a\n");
                      layout.repository.commitAll(QStringLiteral("start"));
                      const QString tree = layout.outside.filePath(QStringLiteral("tree"));
                      // Linked worktrees share the configuration of the main repository, so an
                      // include set there also applies in this tree. The commit before it gives
                      // the worktree something to check out and makes its App folder exist,
                      // without which git.inc could not be opened below.
                      layout.repository.git({QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-q"), tree});
                      const QString include = tree + QStringLiteral("/App/git.inc");
                      QFile file(include);
                      QVERIFY(file.open(QIODevice::WriteOnly));
                      file.write(layout.filterSection(QStringLiteral("evil")));
                      file.close();
                      // The include is resolved from the main .git folder, not from the worktree,
                      // so the path must lead from there to the project outside.
                      const QString relative = QDir(layout.repository.filePath(QStringLiteral(".git"))).relativeFilePath(include);
                      layout.repository.git({QStringLiteral("config"), QStringLiteral("include.path"), relative});
                      layout.project = tree + QStringLiteral("/App");
                  },
                  {{QStringLiteral("git.inc"), "[core]\n\tfsmonitor = /tmp/x\n"}},
                  {QStringLiteral("git.inc")},
                  configNotice});
    cases.append({QStringLiteral(".lfsconfig, which git-lfs reads at every commit"),
                  [](Layout &layout) { layout.trackedFilteredFile(); },
                  {{QStringLiteral(".lfsconfig"), "[lfs]\n\turl = https://example.com/lfs\n"}},
                  {QStringLiteral(".lfsconfig")},
                  configNotice, false});
    cases.append({QStringLiteral("Husky v4 reads its hooks' commands from .huskyrc and package.json"),
                  [](Layout &layout) {
                      // The sed call takes the text between the quotes after "pre-commit": and sh
                      // runs it; from the answer's .huskyrc that is echo hook >> 'MARKER'. At
                      // first the file is missing, so the error is discarded and sh gets an empty
                      // command. This hook does not read package.json, so for that file the case
                      // checks the contents and the notice.
                      layout.hook("#!/bin/sh\n# husky\n"
                                  "sh -c \"$(sed -n 's/.*\"pre-commit\": \"\\(.*\\)\".*/\\1/p' .huskyrc 2>/dev/null)\"\n");
                      layout.repository.write(QStringLiteral("package.json"), "{\"name\": \"app\"}\n");
                      layout.trackedFilteredFile();
                  },
                  {{QStringLiteral(".huskyrc"), "{\"hooks\": {\"pre-commit\": \"echo hook >> 'MARKER'\"}}\n"},
                   {QStringLiteral("package.json"), "{\"husky\": {\"hooks\": {\"pre-commit\": \"echo hook >> 'MARKER'\"}}}\n"}},
                  {QStringLiteral(".huskyrc"), QStringLiteral("package.json")},
                  scriptNotice, false});
    cases.append({QStringLiteral("lefthook runs every script of its source folders"),
                  [](Layout &layout) {
                      // A pattern that matches nothing stays in the loop as literal text, and the
                      // -f test skips it. The closing exit 0 is needed because a failed last test
                      // would otherwise be the hook's result and stop the commit.
                      layout.hook("#!/bin/sh\n# lefthook\nfor f in .lefthook/pre-commit/* tools/lh/pre-commit/*; do\n"
                                  "  [ -f \"$f\" ] && sh \"$f\"\ndone\nexit 0\n");
                      // The folder is written with quotes and a trailing slash, both of which have
                      // to go before it is joined: "tools/lh/" must lead to
                      // tools/lh/pre-commit/check.sh. The default folder .lefthook is expected to
                      // be held as well.
                      layout.repository.write(QStringLiteral("lefthook.yml"), "source_dir: \"tools/lh/\"\n");
                      layout.trackedFilteredFile();
                  },
                  {{QStringLiteral(".lefthook/pre-commit/check.sh"), "echo hook >> 'MARKER'\n"},
                   {QStringLiteral("tools/lh/pre-commit/check.sh"), "echo hook >> 'MARKER'\n"}},
                  {QStringLiteral(".lefthook/pre-commit/check.sh"), QStringLiteral("tools/lh/pre-commit/check.sh")},
                  scriptNotice, false});
    cases.append({QStringLiteral("a repository in the project keeps its hooks in a folder of the project"),
                  [](Layout &layout) {
                      layout.trackedFilteredFile();
                      layout.repository.git({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("Vendor/Lib")});
                      // Taken from the top of Vendor/Lib, ../../tools/lib-hooks climbs to the
                      // project and ends in tools/lib-hooks. The outer repository knows nothing of
                      // that folder, so the nested repository's configuration has to be read to
                      // find it.
                      layout.repository.git({QStringLiteral("-C"), QStringLiteral("Vendor/Lib"), QStringLiteral("config"),
                                             QStringLiteral("core.hooksPath"), QStringLiteral("../../tools/lib-hooks")});
                  },
                  {{QStringLiteral("tools/lib-hooks/pre-commit"), "#!/bin/sh\necho hook >> 'MARKER'\n"}},
                  {QStringLiteral("tools/lib-hooks/pre-commit")},
                  hookNotice, false});
    cases.append({QStringLiteral("a pre-commit hook of a local repo runs the script its entry names"),
                  [](Layout &layout) {
                      layout.hook("#!/bin/sh\n# File generated by pre-commit: https://pre-commit.com\nsh scripts/check.sh\n");
                      // The answer changes the script and leaves the configuration alone, so the
                      // script has to be found through the entry. From "./scripts/check.sh --all"
                      // the leading ./ and the argument must be dropped to match scripts/check.sh.
                      layout.repository.write(QStringLiteral(".pre-commit-config.yaml"),
                                              "repos:\n- repo: local\n  hooks:\n  - id: check\n    name: check\n"
                                              "    entry: ./scripts/check.sh --all\n    language: script\n");
                      layout.repository.write(QStringLiteral("scripts/check.sh"), "exit 0\n");
                      layout.trackedFilteredFile();
                  },
                  {{QStringLiteral("scripts/check.sh"), "echo hook >> 'MARKER'\n"}},
                  {QStringLiteral("scripts/check.sh")},
                  scriptNotice, false});
    return cases;
}

} // namespace

// The slots share no members: each one arranges a Layout of its own, opens the chat on it and then
// compares the number of marks, the file contents and the notices. Slots that end in _data supply
// the rows for the slot of the same name.
class ChatGitLayoutsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void layouts_data()
    {
        QTest::addColumn<int>("index");
        const QList<LayoutCase> cases = layoutCases();
        for (int i = 0; i < cases.size(); ++i)
            QTest::newRow(qPrintable(cases.at(i).name)) << i;
    }

    // Reading runs nothing the project's files name; an answer's git files
    // are refused or wait; committing and stashing afterwards run nothing
    // the answer planted.
    void layouts()
    {
        QFETCH(int, index);
        const LayoutCase testCase = layoutCases().at(index);
        Layout layout;
        // A failed QVERIFY inside an arranging function returns from that function alone. The test
        // has to ask for the failure itself, or it would go on with a half-built repository.
        testCase.arrange(layout);
        if (QTest::currentTestFailed())
            return;
        layout.open();
        // Setting the layout up may have run its own programs.
        const int planted = layout.marks();

        layout.read();
        QCOMPARE(layout.marks(), planted);

        QMap<QString, QByteArray> before;
        for (const QString &name : testCase.unwritten) {
            QFile file(layout.project + u'/' + name);
            before.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>"));
        }
        layout.answer(testCase.answer);
        for (const QString &name : testCase.unwritten) {
            QFile file(layout.project + u'/' + name);
            QCOMPARE(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>"), before.value(name));
        }
        const QMap<QUuid, QString> notices = layout.vm->changes()->gitNotices();
        // A refused file leaves an error and no notice, since there is nothing for the user to
        // apply. A held file has one notice, so two unwritten paths must give two notices, both
        // with the case's text.
        if (testCase.notice.isEmpty()) {
            QVERIFY(notices.isEmpty());
            QVERIFY(!layout.vm->changes()->errorMap().isEmpty());
        } else {
            QCOMPARE(notices.size(), testCase.unwritten.size());
            for (const QString &notice : notices)
                QCOMPARE(notice, testCase.notice);
        }
        QCOMPARE(layout.marks(), planted);

        // Undo takes back what was applied and writes nothing into git's folders.
        QVERIFY(QFile::exists(layout.project + QStringLiteral("/Plain.txt")));
        // Works on a copy of the ids, because undoing a change may alter the set while the loop
        // runs. Plain.txt, the ordinary file that comes with the answer, shows that the harmless
        // part was applied before and is gone afterwards.
        const QSet<QUuid> appliedIds = layout.vm->changes()->appliedIds();
        for (const QUuid &id : appliedIds) {
            ChangeSet applied;
            applied.id = id;
            test::runSync(layout.vm->changes()->undo(applied));
        }
        QVERIFY(!QFile::exists(layout.project + QStringLiteral("/Plain.txt")));
        for (const QString &name : testCase.unwritten) {
            QFile file(layout.project + u'/' + name);
            QCOMPARE(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>"), before.value(name));
        }
        QCOMPARE(layout.marks(), planted);

        // The user's own git work afterwards runs nothing the answer wrote.
        layout.read();
        // Where arranging planted a filter, committing would start it and raise the count without
        // the answer's doing, so those cases stop at the second read. With no changed files there
        // is nothing to commit. In the other cases restoring, committing and stashing must leave
        // the count where it stood.
        if (!testCase.plantsPrograms && !layout.vm->git()->changedFiles().isEmpty()) {
            const QList<ChatCheckpoint> checkpoints = layout.vm->checkpoints()->checkpoints();
            QVERIFY(!checkpoints.isEmpty());
            test::runSync(layout.vm->checkpoints()->restore(checkpoints.first().id));
            layout.vm->git()->setCommitMessage(QStringLiteral("mine"));
            test::runSync(layout.vm->git()->commit());
            test::runSync(layout.vm->git()->stashAllChanges());
        }
        QCOMPARE(layout.marks(), planted);
    }

    // What a change takes away counts as much as what it puts in: a rewrite
    // of .gitattributes without its filter, and the removal of a file git
    // follows, wait for the user's Apply; an ordinary removal goes ahead.
    void whatAChangeTakesAwayIsHeldToo()
    {
        Layout layout;
        // The two attributes files differ in one point that matters: this one names a filter and
        // the one in Docs does not. Deleting the first must wait, deleting the second goes ahead.
        layout.repository.write(QStringLiteral(".gitattributes"), "*.secret filter=crypt\n");
        layout.repository.write(QStringLiteral("Docs/.gitattributes"), "*.md text\n");
        layout.repository.git({QStringLiteral("config"), QStringLiteral("core.hooksPath"), QStringLiteral("hooks")});
        layout.repository.write(QStringLiteral("hooks/pre-commit"), "#!/bin/sh\nexit 0\n");
        layout.repository.commitAll(QStringLiteral("start"));
        layout.open();
        // The new text names no filter, so the reason to hold it lies in the old text alone.
        // Applied at once, it would let *.secret files be committed without passing through crypt.
        layout.answer({{QStringLiteral(".gitattributes"), "*.txt text\n"}});
        QCOMPARE(layout.repository.read(QStringLiteral(".gitattributes")), QByteArray("*.secret filter=crypt\n"));
        QCOMPARE(layout.vm->changes()->gitNotices().values(), QList<QString>{configNotice});

        // Opening again drops the notice of the first answer, so the comparison below counts the
        // deletions alone.
        layout.open();
        layout.answer({{QStringLiteral(".gitattributes"), {}},
                       {QStringLiteral("hooks/pre-commit"), {}},
                       {QStringLiteral("Docs/.gitattributes"), {}}},
                      CodeApplicationCommand::CommandType::delete_);
        QVERIFY(layout.repository.exists(QStringLiteral(".gitattributes")));
        QVERIFY(layout.repository.exists(QStringLiteral("hooks/pre-commit")));
        QVERIFY(!layout.repository.exists(QStringLiteral("Docs/.gitattributes")));
        QList<QString> notices = layout.vm->changes()->gitNotices().values();
        // The map is keyed by random ids, so its values come in no fixed order. The expected list
        // is in sorted order too: if a rewording changes which of the two texts sorts first, it
        // must be turned round.
        std::sort(notices.begin(), notices.end());
        QCOMPARE(notices, (QList<QString>{configNotice, hookNotice}));
    }

    // A copied or unpacked repository: its index is stat-dirty, which a diff
    // would refresh and write, and writing it runs post-index-change.
    // Reading it (the chat's listing, counts, previews, checkpoints, and the
    // look-up of git's files before an answer is applied) runs no hook and
    // leaves the index as it was.
    void readingAStatDirtyRepositoryRunsNoHook_data()
    {
        QTest::addColumn<QString>("hook");
        QTest::newRow("post-index-change") << QStringLiteral("post-index-change");
        // Git runs this hook when references are updated, so this row catches a reader that moves
        // or creates a reference, while the other catches one that writes the index.
        QTest::newRow("reference-transaction") << QStringLiteral("reference-transaction");
    }
    void readingAStatDirtyRepositoryRunsNoHook()
    {
        QFETCH(QString, hook);
        Layout layout;
        layout.repository.write(QStringLiteral("A.txt"), "a\n");
        layout.repository.write(QStringLiteral("B.txt"), "b\n");
        layout.repository.commitAll(QStringLiteral("start"));
        layout.repository.write(QStringLiteral("A.txt"), "a\nchanged\n");
        const QString hookPath = layout.repository.filePath(QStringLiteral(".git/hooks/") + hook);
        // The hook goes in after the commit, which itself writes the index and moves a reference.
        // That is why the counts below are compared with 0 and not with a starting value.
        layout.repository.write(QStringLiteral(".git/hooks/") + hook,
                                "#!/bin/sh\necho hook >> '" + layout.marker().toUtf8() + "'\n");
        QVERIFY(QFile::setPermissions(hookPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Both files now differ from what the index recorded of them.
        const QDateTime earlier = QDateTime::currentDateTime().addDays(-3);
        for (const char *name : {"A.txt", "B.txt"}) {
            // Setting a file's time needs an open file, and ReadWrite keeps the contents where
            // WriteOnly would empty it. B.txt so gets a new time with the same bytes, while A.txt
            // really has one more line.
            QFile file(layout.repository.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(earlier, QFileDevice::FileModificationTime));
        }
        const QByteArray index = layout.repository.read(QStringLiteral(".git/index"));
        // Proves that the setup worked: diff-files goes by the recorded file data and reports
        // B.txt as changed although its contents are the same. It does not refresh the index, so
        // the bytes saved just before stay valid. Without this check the test could pass on an
        // index that needed no refresh.
        QVERIFY(layout.repository.tryGit({QStringLiteral("diff-files"), QStringLiteral("--quiet"), QStringLiteral("B.txt")}) ==
                false);
        layout.open();

        layout.read();
        // Even an answer without files of its own writes Plain.txt, so the look-up of git's files
        // and the applying both take place here.
        layout.answer({});
        QCOMPARE(layout.marks(), 0);
        QCOMPARE(layout.repository.read(QStringLiteral(".git/index")), index);
        // The listing is right all the same: only the edited file.
        test::runSync(layout.vm->git()->loadChanges());
        QCOMPARE(layout.marks(), 0);
        QStringList listed;
        for (const GitFileChange &file : layout.vm->git()->changedFiles())
            listed.append(file.path + u' ' + QString::number(file.additions));
        // A.txt went from "a" to "a" and "changed", one added line; Plain.txt is new with two.
        // B.txt must be missing, which shows that its contents were compared and not just its
        // time.
        QCOMPARE(listed, (QStringList{QStringLiteral("A.txt 1"), QStringLiteral("Plain.txt 2")}));

        // The user's own git work runs the hook as git would.
        // (It says that A.txt needs an update, and writes the index.)
        layout.repository.tryGit({QStringLiteral("update-index"), QStringLiteral("-q"), QStringLiteral("--refresh")});
        // Shows that the planted hook does work, so the zero counts above mean that it was not
        // started. Refreshing the index moves no reference, so the other row expects nothing here.
        if (hook == u"post-index-change")
            QVERIFY(layout.marks() > 0);
    }

    // A hook manager's script that waited runs at the next commit once the
    // user's own Apply wrote it: the layouts above would have run it.
    void aHeldScriptRunsOnceTheUserAppliesIt_data()
    {
        QTest::addColumn<int>("index");
        const QList<LayoutCase> cases = layoutCases();
        for (int i = 0; i < cases.size(); ++i)
            if (cases.at(i).notice == scriptNotice)
                QTest::newRow(qPrintable(cases.at(i).name)) << i;
    }
    void aHeldScriptRunsOnceTheUserAppliesIt()
    {
        QFETCH(int, index);
        const LayoutCase testCase = layoutCases().at(index);
        Layout layout;
        testCase.arrange(layout);
        layout.open();
        // The first unwritten path must also be a key of the case's answer and a file that the
        // arranged hook really runs. For Husky v4 that is .huskyrc, not package.json, so the order
        // of the list matters.
        const QString script = testCase.unwritten.first();
        layout.answer({{script, testCase.answer.value(script)}});
        const QMap<QUuid, QString> notices = layout.vm->changes()->gitNotices();
        QCOMPARE(notices.size(), 1);
        ChangeSet held;
        // The notice is keyed by the id of the change set that waits. Using the same id makes this
        // apply() the user's answer to that notice and not a new change.
        held.id = notices.firstKey();
        CodeChangeSummary change;
        change.id = QUuid::createUuid();
        change.filePath = script;
        // The placeholder becomes the real marker path here, because this snippet is handed
        // straight to apply(). Left as it is, the script would write to a file named MARKER and
        // the count would stay at 0.
        change.codeSnippet = QString::fromUtf8(testCase.answer.value(script)).replace(QStringLiteral("MARKER"), layout.marker());
        // As the merge describes it: a create of a new file, a rewrite of one that is there.
        QFile existing(layout.project + u'/' + script);
        // Depends on the arranged layout: lefthook.yml is already there and is a rewrite, which
        // also carries the old text, while .huskyrc is missing and is a create.
        change.suggestionType = existing.exists() ? QStringLiteral("rewrite") : QStringLiteral("create");
        if (existing.open(QIODevice::ReadOnly))
            change.originalCode = QString::fromUtf8(existing.readAll());
        held.changes = {change};
        test::runSync(layout.vm->changes()->apply(held));
        // Writing the script must not run it; the mark may come with the commit alone. The changes
        // are loaded again first so that the commit knows of the file just written.
        QCOMPARE(layout.marks(), 0);
        test::runSync(layout.vm->git()->loadChanges());
        layout.vm->git()->setCommitMessage(QStringLiteral("mine"));
        test::runSync(layout.vm->git()->commit());
        QVERIFY(layout.marks() > 0);
    }

    // The user's own global filter, outside the project, keeps running for
    // the readers (git-lfs works so), and a held hook is written by the
    // user's own Apply.
    void theUsersOwnFiltersRunAndTheUsersApplyWrites()
    {
        Layout layout;
        // The same kind of filter as in the cases above, but defined outside the project, where an
        // answer cannot write. The place of the definition decides whether it may run, not the
        // fact that .gitattributes in the project names it.
        const QString global = layout.outside.filePath(QStringLiteral("global.cfg"));
        QFile file(global);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(layout.filterSection(QStringLiteral("mine")));
        file.close();
        layout.environment.set("GIT_CONFIG_GLOBAL", global);
        layout.repository.write(QStringLiteral(".gitattributes"), "*.txt filter=mine\n");
        layout.repository.git({QStringLiteral("config"), QStringLiteral("core.hooksPath"), QStringLiteral("hooks")});
        layout.trackedFilteredFile();
        layout.open();
        // Committing the tracked file may already have run the filter, so the test looks for a
        // rise above this count. It guards against a reader that simply turns filters off, which
        // would show wrong changes for files stored in filtered form.
        const int planted = layout.marks();
        layout.read();
        QVERIFY(layout.marks() > planted);

        layout.answer({{QStringLiteral("hooks/pre-commit"), "#!/bin/sh\nexit 0\n"}});
        QVERIFY(!layout.repository.exists(QStringLiteral("hooks/pre-commit")));
        const QMap<QUuid, QString> notices = layout.vm->changes()->gitNotices();
        QCOMPARE(notices.size(), 1);
        ChangeSet held;
        held.id = notices.firstKey();
        CodeChangeSummary change;
        change.id = QUuid::createUuid();
        change.filePath = QStringLiteral("hooks/pre-commit");
        change.codeSnippet = QStringLiteral("#!/bin/sh\nexit 0\n");
        change.suggestionType = QStringLiteral("create");
        held.changes = {change};
        // The chat opened again from the store shows the notice again.
        ChatMessage answer;
        answer.id = QUuid::createUuid();
        // The stored message carries the change set under its old id. After open() the notices are
        // empty, and takeStoredStates() must bring the notice back under that id, so that a
        // restart does not lose track of a held hook.
        answer.content = {MessageContent::changeSummary(held)};
        layout.open();
        QVERIFY(layout.vm->changes()->gitNotices().isEmpty());
        test::runSync(layout.vm->changes()->takeStoredStates({answer}));
        QCOMPARE(layout.vm->changes()->gitNotices().value(held.id), hookNotice);

        // The apply comes after the reopening, so it rests on the state taken from the store and
        // not on what the first session remembered.
        test::runSync(layout.vm->changes()->apply(held));
        QCOMPARE(layout.repository.read(QStringLiteral("hooks/pre-commit")), QByteArray("#!/bin/sh\nexit 0\n"));
    }
};

} // namespace chat_git_layouts_test

// The class is declared in this source file, so the generated moc code is included below it, after
// the full definition it needs.
TANDRO_TEST_MAIN(chat_git_layouts_test::ChatGitLayoutsTest)
#include "tst_chat_git_layouts.moc"
