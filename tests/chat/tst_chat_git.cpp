#include "chat/ChatViewModel.h"

#include "apply/GitService.h"
#include "base/Async.h"
#include "chat/ChatTestRepository.h"
#include "store/CheckpointRepository.h"
#include "support/ChatFixture.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include "support/TestFolder.h"
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <functional>

namespace chat_git_test {

using namespace tandro;

namespace {

// A chat over a real repository, the real git service and a real checkpoint store.
struct GitChat {
    test::ChatFixture fixture;
    test::ChatTestRepository repository;
    test::StoreFolderFixture store;
    std::unique_ptr<ChatViewModel> vm;

    GitChat()
    {
        openProject(repository.path());
        ChatServices services = fixture.services();
        services.gitService = std::make_shared<GitService>();
        services.checkpointRepository =
            std::make_shared<CheckpointSwiftDataRepository>(store.context(), fixture.clock);
        vm = std::make_unique<ChatViewModel>(std::move(services));
        test::ChatFixture::settle();
        fixture.analytics->events.clear();
    }
    void openProject(const QString &path)
    {
        CodeContext context;
        context.projectPath = path;
        fixture.observer->context = context;
    }
    void tick(const QStringList &paths)
    {
        QList<GitFileChange> files = vm->git()->changedFiles();
        for (GitFileChange &file : files)
            file.isSelected = paths.contains(file.path);
        vm->git()->setChangedFiles(files);
    }
    QStringList listedPaths() const
    {
        QStringList paths;
        for (const GitFileChange &file : vm->git()->changedFiles())
            paths.append(file.path);
        return paths;
    }
    // Every listed file ticked, nested repositories included.
    void tickAll()
    {
        QList<GitFileChange> files = vm->git()->changedFiles();
        for (GitFileChange &file : files)
            file.isSelected = true;
        vm->git()->setChangedFiles(files);
    }
    QList<CheckpointEntity> storedCheckpoints()
    {
        CheckpointSwiftDataRepository stored(store.context(), fixture.clock);
        return test::runSync(stored.getCheckpoints());
    }
    // A second repository and a folder outside any, for the cases that need them.
    test::ChatTestRepository other;
    test::TestFolder plain;
};

// Git's own bytes of a command's output: names that are not UTF-8 stay as they are.
QByteArray gitBytes(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("git"), arguments);
    process.waitForFinished(30000);
    return process.readAllStandardOutput();
}

// A file whose name is given as bytes, which need not be UTF-8.
void writeRawName(const QString &folder, const QByteArray &name, const QByteArray &bytes)
{
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
        qFatal("fixture not written");
    ::close(fd);
}

// Sets variables of the application's environment until it goes.
class EnvironmentGuard {
public:
    explicit EnvironmentGuard(const QMap<QString, QString> &values)
    {
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            m_names.append(it.key().toUtf8());
            qputenv(m_names.last().constData(), it.value().toUtf8());
        }
    }
    ~EnvironmentGuard()
    {
        for (const QByteArray &name : std::as_const(m_names))
            qunsetenv(name.constData());
    }

private:
    QList<QByteArray> m_names;
};

void makeHook(const test::ChatTestRepository &repository, const QByteArray &script)
{
    const QString hook = QStringLiteral(".git/hooks/pre-commit");
    repository.write(hook, script);
    QFile::setPermissions(repository.filePath(hook), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString committedNames(const test::ChatTestRepository &repository)
{
    return repository.git({QStringLiteral("-c"), QStringLiteral("core.quotepath=off"), QStringLiteral("show"),
                           QStringLiteral("--name-only"), QStringLiteral("--format="), QStringLiteral("HEAD")});
}

QString untrackedAndChanged(const test::ChatTestRepository &repository)
{
    return repository.git({QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-uall")});
}

// One hostile repository or name: arrange it with the fixture's git, act
// through the view model (as the dialogs do), then check what git holds.
struct HostileGitCase {
    QString name;
    std::function<void(GitChat &)> arrange;
    std::function<void(GitChat &)> act;
    std::function<void(GitChat &)> check;
};

// The stash takes every change of the project folder out of the working tree
// and "git stash pop" brings each back.
HostileGitCase stashCase(const QString &name, const QString &project)
{
    const QString at = project.isEmpty() ? QString() : project + u'/';
    return {name,
            [at, project](GitChat &chat) {
                chat.repository.write(at + QStringLiteral("A.swift"), "a\n");
                chat.repository.write(QStringLiteral("Outside.md"), "o\n");
                chat.repository.commitAll(QStringLiteral("start"));
                chat.repository.write(at + QStringLiteral("A.swift"), "a2\n");
                chat.repository.write(at + QStringLiteral("New.swift"), "n\n");
                chat.repository.write(at + QStringLiteral("Deep/Er/C.swift"), "c\n");
                chat.repository.write(at + QStringLiteral("notes[1].md"), "x\n");
                if (!project.isEmpty()) {
                    chat.repository.write(QStringLiteral("Outside.md"), "o2\n");
                    chat.openProject(chat.repository.filePath(project));
                }
            },
            [](GitChat &chat) {
                const std::optional<QString> stash = test::runSync(chat.vm->git()->stashAllChanges());
                QVERIFY2(stash && stash->startsWith(QStringLiteral("stash@{0}")), qPrintable(chat.vm->errorMessage()));
            },
            [at, project](GitChat &chat) {
                QVERIFY(chat.vm->git()->changedFiles().isEmpty());
                for (const QString &file : {QStringLiteral("New.swift"), QStringLiteral("Deep/Er/C.swift"),
                                            QStringLiteral("notes[1].md")})
                    QVERIFY2(!chat.repository.exists(at + file), qPrintable(file));
                QCOMPARE(chat.repository.read(at + QStringLiteral("A.swift")), QByteArray("a\n"));
                QCOMPARE(untrackedAndChanged(chat.repository),
                         project.isEmpty() ? QString() : QStringLiteral(" M Outside.md\n"));
                QVERIFY(chat.repository.tryGit({QStringLiteral("stash"), QStringLiteral("pop")}));
                QCOMPARE(chat.repository.read(at + QStringLiteral("A.swift")), QByteArray("a2\n"));
                QCOMPARE(chat.repository.read(at + QStringLiteral("Deep/Er/C.swift")), QByteArray("c\n"));
                QVERIFY(chat.repository.exists(at + QStringLiteral("New.swift")));
                QVERIFY(chat.repository.exists(at + QStringLiteral("notes[1].md")));
            }};
}

// A commit of A.swift that git refuses; the alert reads as given.
HostileGitCase refusedCommitCase(const QString &name, std::function<void(GitChat &)> spoil, QString alert)
{
    return {name,
            [](GitChat &chat) {
                chat.repository.write(QStringLiteral("A.swift"), "a\n");
                chat.repository.commitAll(QStringLiteral("start"));
                chat.repository.write(QStringLiteral("A.swift"), "a2\n");
            },
            [spoil](GitChat &chat) {
                test::runSync(chat.vm->git()->loadChanges());
                spoil(chat);
                chat.vm->git()->setCommitMessage(QStringLiteral("refused"));
                QVERIFY(!test::runSync(chat.vm->git()->commit()));
            },
            [alert](GitChat &chat) {
                QVERIFY(chat.vm->showErrorAlert());
                QVERIFY2(chat.vm->errorMessage().startsWith(QStringLiteral("Failed to commit: Git command failed: ") + alert),
                         qPrintable(chat.vm->errorMessage()));
                QCOMPARE(chat.repository.git({QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("HEAD")}),
                         QStringLiteral("1\n"));
            }};
}

QList<HostileGitCase> hostileGitCases()
{
    QList<HostileGitCase> cases;
    cases.append(
        {QStringLiteral("GIT_DIR, GIT_WORK_TREE and GIT_INDEX_FILE name another repository"),
         [](GitChat &chat) {
             chat.repository.write(QStringLiteral("Base.swift"), "b\n");
             chat.repository.commitAll(QStringLiteral("start"));
             chat.repository.write(QStringLiteral("Mine.swift"), "m\n");
             chat.other.write(QStringLiteral("Theirs.swift"), "t\n");
             chat.other.commitAll(QStringLiteral("theirs"));
             chat.other.write(QStringLiteral("Stray.swift"), "s\n");
         },
         [](GitChat &chat) {
             const EnvironmentGuard hook({{QStringLiteral("GIT_DIR"), chat.other.filePath(QStringLiteral(".git"))},
                                          {QStringLiteral("GIT_WORK_TREE"), chat.other.path()},
                                          {QStringLiteral("GIT_INDEX_FILE"), chat.other.filePath(QStringLiteral(".git/index"))}});
             test::runSync(chat.vm->git()->loadChanges());
             QCOMPARE(chat.listedPaths(), QStringList{QStringLiteral("Mine.swift")});
             chat.vm->git()->setCommitMessage(QStringLiteral("mine"));
             test::runSync(chat.vm->git()->commit());
             chat.vm->checkpoints()->setName(QStringLiteral("here"));
             test::runSync(chat.vm->checkpoints()->create());
         },
         [](GitChat &chat) {
             QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
             QCOMPARE(committedNames(chat.repository), QStringLiteral("Mine.swift\n"));
             QCOMPARE(chat.repository.git({QStringLiteral("ls-files")}), QStringLiteral("Base.swift\nMine.swift\n"));
             QCOMPARE(chat.other.git({QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("HEAD")}),
                      QStringLiteral("1\n"));
             QCOMPARE(untrackedAndChanged(chat.other), QStringLiteral("?? Stray.swift\n"));
             QCOMPARE(chat.vm->checkpoints()->checkpoints().size(), 1);
             QCOMPARE(chat.vm->checkpoints()->checkpoints().first().commitHash,
                      chat.repository.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).trimmed());
         }});
    cases.append(stashCase(QStringLiteral("Stash All at the top folder"), QString()));
    cases.append(stashCase(QStringLiteral("Stash All below the top folder"), QStringLiteral("App")));
    cases.append(refusedCommitCase(
        QStringLiteral("git gives its reason on standard output (a reverted change)"),
        [](GitChat &chat) { chat.repository.write(QStringLiteral("A.swift"), "a\n"); },
        QStringLiteral("On branch main\nnothing to commit")));
    cases.append(refusedCommitCase(QStringLiteral("git gives no reason"),
                                   [](GitChat &chat) { makeHook(chat.repository, "#!/bin/sh\nexit 1\n"); },
                                   QStringLiteral("git exited with code 1")));
    cases.append(refusedCommitCase(
        QStringLiteral("a stale index.lock"),
        [](GitChat &chat) { chat.repository.write(QStringLiteral(".git/index.lock"), QByteArray()); },
        QStringLiteral("fatal: Unable to create")));
    cases.append({QStringLiteral("a name that is not UTF-8"),
                  [](GitChat &chat) {
                      chat.repository.write(QStringLiteral("Base.swift"), "b\n");
                      chat.repository.commitAll(QStringLiteral("start"));
                      writeRawName(chat.repository.path(), "caf\xe9 \xff.swift", "one\ntwo\n");
                      chat.repository.write(QStringLiteral("Plain.swift"), "p\n");
                  },
                  [](GitChat &chat) {
                      test::runSync(chat.vm->git()->loadChanges());
                      QCOMPARE(chat.listedPaths(), (QStringList{QStringLiteral("Plain.swift"),
                                                                QStringLiteral("caf\uFFFD \uFFFD.swift")}));
                      QCOMPARE(chat.vm->git()->changedFiles().at(1).additions, 3);
                      chat.tick({QStringLiteral("caf\uFFFD \uFFFD.swift")});
                      chat.vm->git()->setCommitMessage(QStringLiteral("bytes"));
                      test::runSync(chat.vm->git()->commit());
                  },
                  [](GitChat &chat) {
                      QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
                      QCOMPARE(gitBytes(chat.repository.path(), {QStringLiteral("show"), QStringLiteral("-z"),
                                                                 QStringLiteral("--name-only"), QStringLiteral("--format="),
                                                                 QStringLiteral("HEAD")}),
                               QByteArray("caf\xe9 \xff.swift\0", 13));
                      QCOMPARE(untrackedAndChanged(chat.repository), QStringLiteral("?? Plain.swift\n"));
                  }});
    // Over 2 MB of names: more than one command line may hold.
    cases.append({QStringLiteral("Add All and Commit of names longer than a command line"),
                  [](GitChat &chat) {
                      chat.repository.write(QStringLiteral("Base.swift"), "b\n");
                      chat.repository.commitAll(QStringLiteral("start"));
                      const QString folder = QString(250, u'a') + u'/' + QString(250, u'b') + u'/';
                      for (int i = 0; i < 3000; ++i)
                          chat.repository.write(folder + QString(200, u'c') + QString::number(i) + QStringLiteral(".swift"), "x\n");
                  },
                  [](GitChat &chat) {
                      test::runSync(chat.vm->git()->loadChanges());
                      QCOMPARE(chat.vm->git()->changedFiles().size(), 3000);
                      test::runSync(chat.vm->git()->stageChangedFiles());
                      QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
                      QCOMPARE(chat.vm->git()->changedFiles().size(), 3000);
                      chat.vm->git()->setCommitMessage(QStringLiteral("generated"));
                      test::runSync(chat.vm->git()->commit());
                  },
                  [](GitChat &chat) {
                      QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
                      QCOMPARE(committedNames(chat.repository).count(u'\n'), 3000);
                      QCOMPARE(untrackedAndChanged(chat.repository), QString());
                  }});
    cases.append({QStringLiteral("a new file whose name starts with a colon"),
                  [](GitChat &chat) {
                      chat.repository.write(QStringLiteral("Base.swift"), "b\n");
                      chat.repository.commitAll(QStringLiteral("start"));
                      // Qt's file classes would take the name for a resource: written by its bytes.
                      writeRawName(chat.repository.path(), ":Colon.swift", "one\ntwo\n");
                  },
                  [](GitChat &chat) { test::runSync(chat.vm->git()->loadChanges()); },
                  [](GitChat &chat) {
                      QCOMPARE(chat.listedPaths(), QStringList{QStringLiteral(":Colon.swift")});
                      const GitFileChange file = chat.vm->git()->changedFiles().first();
                      QCOMPARE(file.additions, 3);
                      QStringList lines;
                      for (const DiffLine &line : test::runSync(chat.vm->git()->loadDiffPreview(file)).lines)
                          lines.append(line.content);
                      QCOMPARE(lines, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
                  }});
    cases.append({QStringLiteral("a nested repository"),
                  [](GitChat &chat) {
                      chat.repository.write(QStringLiteral("Base.swift"), "b\n");
                      chat.repository.commitAll(QStringLiteral("start"));
                      chat.repository.write(QStringLiteral("A.swift"), "a\n");
                      chat.repository.write(QStringLiteral("nested/Inner.swift"), "i\n");
                      QProcess init;
                      init.setWorkingDirectory(chat.repository.filePath(QStringLiteral("nested")));
                      init.start(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q")});
                      QVERIFY(init.waitForFinished());
                  },
                  [](GitChat &chat) {
                      test::runSync(chat.vm->git()->loadChanges());
                      QCOMPARE(chat.listedPaths(), (QStringList{QStringLiteral("A.swift"), QStringLiteral("nested/")}));
                      const GitFileChange nested = chat.vm->git()->changedFiles().at(1);
                      QVERIFY(nested.isRepository);
                      QVERIFY(!nested.isSelected);
                      QCOMPARE(nested.additions, 0);
                      test::runSync(chat.vm->git()->stageChangedFiles());
                      QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
                      QCOMPARE(chat.repository.git({QStringLiteral("diff"), QStringLiteral("--cached"),
                                                    QStringLiteral("--name-only")}),
                               QStringLiteral("A.swift\n"));
                      chat.tickAll();
                      chat.vm->git()->setCommitMessage(QStringLiteral("with nested"));
                      test::runSync(chat.vm->git()->commit());
                  },
                  [](GitChat &chat) {
                      QCOMPARE(chat.vm->errorMessage(),
                               QStringLiteral("nested/ is a git repository of its own: commit its changes in that "
                                              "repository, not from here"));
                      QCOMPARE(chat.repository.git({QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("HEAD")}),
                               QStringLiteral("1\n"));
                      QCOMPARE(chat.repository.git({QStringLiteral("ls-files"), QStringLiteral("--stage"), QStringLiteral("nested")}),
                               QString());
                  }});
    // A rebase stopped on a conflict: the file is listed as a conflict, never
    // staged (which would take its markers for the resolution), and the
    // commit is refused in git's words (git itself would commit the named
    // file, markers and all).
    cases.append({QStringLiteral("a rebase stopped on a conflict"),
                  [](GitChat &chat) {
                      chat.repository.write(QStringLiteral("A.swift"), "base\n");
                      chat.repository.commitAll(QStringLiteral("base"));
                      chat.repository.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"),
                                           QStringLiteral("topic")});
                      chat.repository.write(QStringLiteral("A.swift"), "topic\n");
                      chat.repository.commitAll(QStringLiteral("topic"));
                      chat.repository.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("main")});
                      chat.repository.write(QStringLiteral("A.swift"), "main\n");
                      chat.repository.commitAll(QStringLiteral("main"));
                      chat.repository.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("topic")});
                      QVERIFY(!chat.repository.tryGit({QStringLiteral("rebase"), QStringLiteral("-q"), QStringLiteral("main")}));
                  },
                  [](GitChat &chat) {
                      test::runSync(chat.vm->git()->loadChanges());
                      QCOMPARE(chat.listedPaths(), QStringList{QStringLiteral("A.swift")});
                      QCOMPARE(chat.vm->git()->changedFiles().first().status, GitStatus::conflicted);
                      test::runSync(chat.vm->git()->stageChangedFiles());
                      chat.tickAll();
                      chat.vm->git()->setCommitMessage(QStringLiteral("with markers"));
                      QVERIFY(!test::runSync(chat.vm->git()->commit()));
                  },
                  [](GitChat &chat) {
                      QCOMPARE(chat.vm->errorMessage(), QStringLiteral("Failed to commit: Committing is not possible "
                                                                       "because you have unmerged files: A.swift"));
                      // Still unmerged, nothing committed.
                      QVERIFY(!chat.repository.git({QStringLiteral("ls-files"), QStringLiteral("-u")}).isEmpty());
                      QCOMPARE(chat.repository.git({QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("HEAD")}),
                               QStringLiteral("2\n"));
                  }});
    // A submodule at another commit is a repository of its own: shown as
    // one, not ticked, never staged. (Its working tree is never looked
    // into: that would run git under the submodule's own configuration.)
    cases.append({QStringLiteral("a submodule at a new commit"),
                  [](GitChat &chat) {
                      chat.other.write(QStringLiteral("Theirs.swift"), "t\n");
                      chat.other.commitAll(QStringLiteral("theirs"));
                      chat.repository.write(QStringLiteral("Base.swift"), "b\n");
                      chat.repository.git({QStringLiteral("-c"), QStringLiteral("protocol.file.allow=always"),
                                           QStringLiteral("submodule"), QStringLiteral("add"), QStringLiteral("-q"),
                                           chat.other.path(), QStringLiteral("Sub")});
                      chat.repository.commitAll(QStringLiteral("start"));
                      chat.repository.write(QStringLiteral("Sub/Theirs.swift"), "changed\n");
                      chat.repository.git({QStringLiteral("-C"), QStringLiteral("Sub"), QStringLiteral("-c"),
                                           QStringLiteral("user.name=Dev"), QStringLiteral("-c"),
                                           QStringLiteral("user.email=dev@example.com"), QStringLiteral("commit"),
                                           QStringLiteral("-qam"), QStringLiteral("theirs 2")});
                      chat.repository.write(QStringLiteral("A.swift"), "a\n");
                  },
                  [](GitChat &chat) {
                      test::runSync(chat.vm->git()->loadChanges());
                      QCOMPARE(chat.listedPaths(), (QStringList{QStringLiteral("Sub"), QStringLiteral("A.swift")}));
                      const GitFileChange sub = chat.vm->git()->changedFiles().first();
                      QVERIFY(sub.isRepository);
                      QVERIFY(!sub.isSelected);
                      QCOMPARE(sub.uncommittableReason(),
                               QStringLiteral("Sub is a git repository of its own: commit its changes in that repository, "
                                              "not from here"));
                      test::runSync(chat.vm->git()->stageChangedFiles());
                  },
                  [](GitChat &chat) {
                      QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
                      QCOMPARE(chat.repository.git({QStringLiteral("diff"), QStringLiteral("--cached"),
                                                    QStringLiteral("--name-only")}),
                               QStringLiteral("A.swift\n"));
                  }});
    cases.append(stashCase(QStringLiteral("Stash All below the top folder, a line feed in its name"),
                           QStringLiteral("a\nb/App")));
    const auto refusedCheckpoint = [](const QString &name, std::function<void(GitChat &)> arrange, QString alert) {
        return HostileGitCase{name, std::move(arrange),
                              [](GitChat &chat) {
                                  chat.vm->checkpoints()->setName(QStringLiteral("nowhere"));
                                  QVERIFY(!test::runSync(chat.vm->checkpoints()->create()));
                              },
                              [alert](GitChat &chat) {
                                  QCOMPARE(chat.vm->errorMessage(), alert);
                                  QVERIFY(chat.vm->checkpoints()->checkpoints().isEmpty());
                                  QVERIFY(chat.storedCheckpoints().isEmpty());
                                  QCOMPARE(chat.vm->checkpoints()->name(), QStringLiteral("nowhere"));
                                  QVERIFY(chat.fixture.analytics->events.isEmpty());
                              }};
    };
    cases.append(refusedCheckpoint(
        QStringLiteral("a checkpoint outside a repository"),
        [](GitChat &chat) { chat.openProject(chat.plain.path()); },
        QStringLiteral("Cannot create a checkpoint: the project is not in a git repository")));
    cases.append(refusedCheckpoint(QStringLiteral("a checkpoint before the first commit"), [](GitChat &) {},
                                   QStringLiteral("Cannot create a checkpoint: the repository has no commit yet")));
    cases.append({QStringLiteral("checkpoints under other spellings of the project folder"),
                  [](GitChat &chat) {
                      chat.repository.write(QStringLiteral("App/A.swift"), "a\n");
                      chat.repository.commitAll(QStringLiteral("start"));
                      QVERIFY(QFile::link(chat.repository.path(), chat.other.filePath(QStringLiteral("link"))));
                      chat.openProject(chat.repository.filePath(QStringLiteral("App")) + QStringLiteral("/./"));
                      chat.vm->checkpoints()->setName(QStringLiteral("spelled"));
                      test::runSync(chat.vm->checkpoints()->create());
                  },
                  [](GitChat &chat) {
                      for (const QString &spelling :
                           {chat.repository.filePath(QStringLiteral("App")), chat.repository.filePath(QStringLiteral("App/")),
                            chat.repository.filePath(QStringLiteral("App/../App")),
                            chat.other.filePath(QStringLiteral("link/App"))}) {
                          chat.openProject(spelling);
                          chat.vm->checkpoints()->setCheckpoints({});
                          test::runSync(chat.vm->checkpoints()->load());
                          QVERIFY2(chat.vm->checkpoints()->checkpoints().size() == 1, qPrintable(spelling));
                      }
                      chat.openProject(chat.repository.path());
                      test::runSync(chat.vm->checkpoints()->load());
                      QVERIFY(chat.vm->checkpoints()->checkpoints().isEmpty());
                  },
                  [](GitChat &chat) {
                      QCOMPARE(chat.storedCheckpoints().first().projectPath,
                               chat.repository.filePath(QStringLiteral("App")));
                  }});
    cases.append({QStringLiteral("a failed commit puts the index back"),
                  [](GitChat &chat) {
                      chat.repository.write(QStringLiteral("A.swift"), "a\n");
                      chat.repository.write(QStringLiteral("C.swift"), "c\n");
                      chat.repository.commitAll(QStringLiteral("start"));
                      chat.repository.write(QStringLiteral("A.swift"), "a2\n");
                      chat.repository.write(QStringLiteral("C.swift"), "c2\n");
                      chat.repository.write(QStringLiteral("New.swift"), "n\n");
                      chat.repository.git({QStringLiteral("add"), QStringLiteral("C.swift")});
                      makeHook(chat.repository, "#!/bin/sh\necho 'hook says no' >&2\nexit 1\n");
                  },
                  [](GitChat &chat) {
                      test::runSync(chat.vm->git()->loadChanges());
                      chat.tick({QStringLiteral("A.swift"), QStringLiteral("New.swift"), QStringLiteral("C.swift")});
                      chat.vm->git()->setCommitMessage(QStringLiteral("refused"));
                      test::runSync(chat.vm->git()->commit());
                  },
                  [](GitChat &chat) {
                      QCOMPARE(chat.vm->errorMessage(), QStringLiteral("Failed to commit: Git command failed: hook says no"));
                      QCOMPARE(untrackedAndChanged(chat.repository),
                               QStringLiteral(" M A.swift\nM  C.swift\n?? New.swift\n"));
                  }});
    return cases;
}

} // namespace

class ChatGitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hostileRepositoriesAndNames_data()
    {
        QTest::addColumn<int>("index");
        const QList<HostileGitCase> cases = hostileGitCases();
        for (int i = 0; i < cases.size(); ++i)
            QTest::newRow(qPrintable(cases.at(i).name)) << i;
    }
    void hostileRepositoriesAndNames()
    {
        QFETCH(int, index);
        const HostileGitCase testCase = hostileGitCases().at(index);
        GitChat chat;
        testCase.arrange(chat);
        if (QTest::currentTestFailed())
            return;
        testCase.act(chat);
        if (QTest::currentTestFailed())
            return;
        testCase.check(chat);
    }

    void theChangedFilesAreListedWithTheirLineCounts()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral("A.swift"), "one\ntwo\n");
        chat.repository.commitAll(QStringLiteral("start"));
        chat.repository.write(QStringLiteral("A.swift"), "one\nTWO\nthree\n");
        chat.repository.write(QStringLiteral("New File.swift"), "a\nb\nc");
        test::runSync(chat.vm->git()->loadChanges());
        QCOMPARE(chat.listedPaths(), (QStringList{QStringLiteral("A.swift"), QStringLiteral("New File.swift")}));
        const GitFileChange &edited = chat.vm->git()->changedFiles().first();
        QCOMPARE(edited.additions, 2);
        QCOMPARE(edited.deletions, 1);
        QVERIFY(!chat.vm->git()->isLoading());

        // A clean tree lists nothing and raises no alert.
        chat.repository.commitAll(QStringLiteral("more"));
        test::runSync(chat.vm->git()->loadChanges());
        QVERIFY(chat.vm->git()->changedFiles().isEmpty());
        QVERIFY(!chat.vm->showErrorAlert());
    }

    void aFolderOutsideAnyRepositoryListsNothing()
    {
        GitChat chat;
        tandro::test::TestFolder plain;
        chat.openProject(plain.path());
        chat.vm->git()->setChangedFiles({GitFileChange{}});
        test::runSync(chat.vm->git()->loadChanges());
        QVERIFY(chat.vm->git()->changedFiles().isEmpty());
        QVERIFY(!chat.vm->git()->isLoading());
        QVERIFY(!chat.vm->showErrorAlert());
    }

    // A repository git refuses for its owner: its own words, not "Not a git repository".
    void aRepositoryOfAnotherOwnerShowsGitsWords()
    {
        if (::geteuid() != 0)
            QSKIP("giving the repository to another user needs root");
        GitChat chat;
        chat.repository.write(QStringLiteral("A.swift"), "a\n");
        chat.repository.commitAll(QStringLiteral("start"));
        const QByteArray top = QFile::encodeName(chat.repository.path());
        QCOMPARE(::chown(top.constData(), 65534, 65534), 0);
        QCOMPARE(::chown((top + "/.git").constData(), 65534, 65534), 0);
        test::runSync(chat.vm->git()->loadChanges());
        const QString error = chat.vm->git()->loadError();
        QCOMPARE(::chown(top.constData(), 0, 0), 0);
        QCOMPARE(::chown((top + "/.git").constData(), 0, 0), 0);
        QVERIFY2(error.contains(QStringLiteral("detected dubious ownership in repository")), qPrintable(error));
        QVERIFY(chat.vm->git()->changedFiles().isEmpty());
    }

    void theCommitTakesExactlyTheTickedFilesAndTheMessageAsTyped()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral("A.swift"), "a\n");
        chat.repository.write(QStringLiteral("B.swift"), "b\n");
        chat.repository.write(QStringLiteral("C.swift"), "c\n");
        chat.repository.commitAll(QStringLiteral("start"));
        chat.repository.write(QStringLiteral("A.swift"), "a2\n");
        chat.repository.write(QStringLiteral("B.swift"), "b2\n");
        chat.repository.write(QStringLiteral("C.swift"), "c2\n");
        chat.repository.write(QStringLiteral("D.swift"), "d\n");
        // Staged earlier by the user and not ticked: it stays staged, uncommitted.
        chat.repository.git({QStringLiteral("add"), QStringLiteral("C.swift")});
        test::runSync(chat.vm->git()->loadChanges());
        chat.tick({QStringLiteral("A.swift"), QStringLiteral("D.swift")});
        const QString message = QStringLiteral("Fix \"quotes\" $HOME `date` \\ back\nsecond line; rm -rf x");
        chat.vm->git()->setCommitMessage(message);
        QVERIFY(test::runSync(chat.vm->git()->commit()));

        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        QCOMPARE(chat.repository.git({QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%B")}),
                 message + QStringLiteral("\n\n"));
        QCOMPARE(chat.repository.git({QStringLiteral("show"), QStringLiteral("--name-only"),
                                      QStringLiteral("--format="), QStringLiteral("HEAD")}),
                 QStringLiteral("A.swift\nD.swift\n"));
        QCOMPARE(chat.repository.git({QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--name-only")}),
                 QStringLiteral("C.swift\n"));
        QCOMPARE(chat.vm->git()->commitMessage(), QString());
        QVERIFY(chat.vm->git()->changedFiles().isEmpty());
    }

    void aTickedRenameCommitsBothItsSides()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral("Old Name.swift"), "struct A {}\n");
        chat.repository.write(QStringLiteral("Other.swift"), "struct B {}\n");
        chat.repository.commitAll(QStringLiteral("start"));
        chat.repository.git({QStringLiteral("mv"), QStringLiteral("Old Name.swift"), QStringLiteral("New Name.swift")});
        chat.repository.write(QStringLiteral("Other.swift"), "struct B2 {}\n");
        test::runSync(chat.vm->git()->loadChanges());
        chat.tick({QStringLiteral("Old Name.swift -> New Name.swift")});
        chat.vm->git()->setCommitMessage(QStringLiteral("rename"));
        test::runSync(chat.vm->git()->commit());
        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        QCOMPARE(chat.repository.git({QStringLiteral("ls-tree"), QStringLiteral("--name-only"), QStringLiteral("HEAD")}),
                 QStringLiteral("New Name.swift\nOther.swift\n"));
        QCOMPARE(chat.repository.git({QStringLiteral("status"), QStringLiteral("--porcelain")}),
                 QStringLiteral(" M Other.swift\n"));
    }

    void aCommitThatCannotStartExplainsWhy_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("ticked");
        QTest::addColumn<QString>("alert");
        QTest::newRow("empty message first") << QString() << QStringList() << QStringLiteral("Commit message cannot be empty");
        QTest::newRow("no file ticked") << QStringLiteral("msg") << QStringList()
                                        << QStringLiteral("Please select at least one file to commit");
    }
    void aCommitThatCannotStartExplainsWhy()
    {
        QFETCH(QString, message);
        QFETCH(QStringList, ticked);
        QFETCH(QString, alert);
        GitChat chat;
        chat.repository.write(QStringLiteral("A.swift"), "a\n");
        test::runSync(chat.vm->git()->loadChanges());
        chat.tick(ticked);
        chat.vm->git()->setCommitMessage(message);
        test::runSync(chat.vm->git()->commit());
        QCOMPARE(chat.vm->errorMessage(), alert);
        QCOMPARE(chat.vm->git()->changedFiles().size(), 1);
        QVERIFY(!chat.repository.tryGit({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}));
    }

    // The git side alone: a commit that cannot start reports why and makes
    // nothing; one that is made clears the message and the list.
    void theCommitDialogsGitWorkReportsWhyACommitCannotStart()
    {
        test::ChatTestRepository repository;
        ChatServices services;
        services.gitService = std::make_shared<GitService>();
        ChatGit git(services, [&repository] { return std::optional<QString>(repository.path()); });
        QStringList failures;
        connect(&git, &ChatGit::failed, this, [&failures](const QString &text) { failures.append(text); });
        repository.write(QStringLiteral("A.swift"), "a\n");
        test::runSync(git.loadChanges());
        QCOMPARE(git.changedFiles().size(), 1);

        QVERIFY(!test::runSync(git.commit()));
        git.setCommitMessage(QStringLiteral("first"));
        QList<GitFileChange> files = git.changedFiles();
        files.first().isSelected = false;
        git.setChangedFiles(files);
        QVERIFY(!test::runSync(git.commit()));
        QCOMPARE(failures, (QStringList{QStringLiteral("Commit message cannot be empty"),
                                        QStringLiteral("Please select at least one file to commit")}));
        QVERIFY(!repository.tryGit({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}));
        QVERIFY(git.lastCommit().isEmpty());

        files.first().isSelected = true;
        git.setChangedFiles(files);
        QVERIFY(test::runSync(git.commit()));
        QCOMPARE(failures.size(), 2);
        QVERIFY(git.commitMessage().isEmpty());
        QVERIFY(git.changedFiles().isEmpty());
        QCOMPARE(repository.git({QStringLiteral("log"), QStringLiteral("--format=%s")}), QStringLiteral("first\n"));
        // The commit made is confirmed by its short hash until the list loads again.
        const QString hash = repository.git({QStringLiteral("rev-parse"), QStringLiteral("--short"), QStringLiteral("HEAD")});
        QCOMPARE(git.lastCommit(), QStringLiteral("Committed ") + hash.trimmed());
        test::runSync(git.loadChanges());
        QVERIFY(git.lastCommit().isEmpty());
    }

    void aGitFailureIsShownAsAFailure()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral("A.swift"), "a\n");
        chat.repository.write(QStringLiteral(".git/hooks/pre-commit"), "#!/bin/sh\necho 'hook says no' >&2\nexit 1\n");
        QFile::setPermissions(chat.repository.filePath(QStringLiteral(".git/hooks/pre-commit")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        test::runSync(chat.vm->git()->loadChanges());
        chat.tick({QStringLiteral("A.swift")});
        chat.vm->git()->setCommitMessage(QStringLiteral("first"));
        QVERIFY(!test::runSync(chat.vm->git()->commit()));
        QVERIFY(chat.vm->showErrorAlert());
        QVERIFY2(chat.vm->errorMessage().startsWith(QStringLiteral("Failed to commit: Git command failed: ")),
                 qPrintable(chat.vm->errorMessage()));
        QVERIFY(chat.vm->errorMessage().contains(QStringLiteral("hook says no")));
        QCOMPARE(chat.vm->git()->commitMessage(), QStringLiteral("first"));
        QCOMPARE(chat.vm->git()->changedFiles().size(), 1);
    }

    void aCheckpointIsCreatedListedRestoredAndDeleted()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral("A.swift"), "v1\n");
        chat.repository.commitAll(QStringLiteral("v1"));
        const QString v1 = chat.repository.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).trimmed();

        chat.vm->checkpoints()->setName(QStringLiteral("UI Rework/Phase 1"));
        chat.vm->checkpoints()->setDescription(QStringLiteral("before the rework"));
        QVERIFY(test::runSync(chat.vm->checkpoints()->create()));
        QCOMPARE(chat.vm->checkpoints()->checkpoints().size(), 1);
        const ChatViewModel::Checkpoint created = chat.vm->checkpoints()->checkpoints().first();
        QCOMPARE(created.branch, QStringLiteral("main"));
        QCOMPARE(created.commitHash, v1);
        QCOMPARE(created.description, QStringLiteral("before the rework"));
        QCOMPARE(chat.vm->checkpoints()->name(), QString());
        QCOMPARE(chat.fixture.analytics->events, QStringList{QStringLiteral("checkpoint_created 1 commit")});

        chat.repository.write(QStringLiteral("A.swift"), "v2\n");
        chat.repository.commitAll(QStringLiteral("v2"));
        const QString v2 = chat.repository.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).trimmed();

        chat.vm->checkpoints()->setCheckpoints({});
        test::runSync(chat.vm->checkpoints()->load());
        QCOMPARE(chat.vm->checkpoints()->checkpoints(), QList<ChatViewModel::Checkpoint>{created});

        chat.fixture.clock.advance(std::chrono::seconds(90));
        test::runSync(chat.vm->checkpoints()->restore(created.id));
        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        const QString branch =
            QStringLiteral("checkpoint/ui-rework-phase-1-%1").arg(chat.fixture.clock.now().toSecsSinceEpoch());
        QCOMPARE(chat.repository.git({QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")})
                     .trimmed(),
                 branch);
        QCOMPARE(chat.repository.read(QStringLiteral("A.swift")), QByteArray("v1\n"));
        QCOMPARE(chat.repository.git({QStringLiteral("rev-parse"), QStringLiteral("main")}).trimmed(), v2);
        QCOMPARE(chat.fixture.analytics->events.last(), QStringLiteral("checkpoint_restored 90"));
        QCOMPARE(chat.vm->checkpoints()->checkpoints().size(), 1);

        test::runSync(chat.vm->checkpoints()->remove(created.id));
        QVERIFY(chat.vm->checkpoints()->checkpoints().isEmpty());
        test::runSync(chat.vm->checkpoints()->load());
        QVERIFY(chat.vm->checkpoints()->checkpoints().isEmpty());

        // An empty name stores nothing and leaves the sheet open.
        chat.vm->checkpoints()->setName(QString());
        QVERIFY(!test::runSync(chat.vm->checkpoints()->create()));
        QVERIFY(chat.vm->checkpoints()->checkpoints().isEmpty());
    }

    // A real .env, ignored since the checkpoint that holds its template, is the
    // user's: the restore is refused in git's words and nothing changes.
    void aCheckpointRestoreLeavesAnIgnoredFileAlone()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral(".env"), "KEY=template\n");
        chat.repository.commitAll(QStringLiteral("template"));
        chat.vm->checkpoints()->setName(QStringLiteral("before secrets"));
        test::runSync(chat.vm->checkpoints()->create());
        QCOMPARE(chat.vm->checkpoints()->checkpoints().size(), 1);
        chat.repository.git({QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("--cached"), QStringLiteral(".env")});
        chat.repository.write(QStringLiteral(".gitignore"), ".env\n");
        chat.repository.commitAll(QStringLiteral("ignore .env"));
        chat.repository.write(QStringLiteral(".env"), "KEY=real secret\n");
        const QString head = chat.repository.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
        const QString branches = chat.repository.git({QStringLiteral("branch"), QStringLiteral("--list")});

        test::runSync(chat.vm->checkpoints()->restore(chat.vm->checkpoints()->checkpoints().first().id));
        QVERIFY(chat.vm->showErrorAlert());
        QVERIFY2(chat.vm->errorMessage().startsWith(QStringLiteral("Failed to restore: ")),
                 qPrintable(chat.vm->errorMessage()));
        QVERIFY2(chat.vm->errorMessage().contains(QStringLiteral("would be overwritten")) &&
                     chat.vm->errorMessage().contains(QStringLiteral(".env")),
                 qPrintable(chat.vm->errorMessage()));
        QCOMPARE(chat.repository.read(QStringLiteral(".env")), QByteArray("KEY=real secret\n"));
        QCOMPARE(chat.repository.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), head);
        QCOMPARE(chat.repository.git({QStringLiteral("branch"), QStringLiteral("--list")}), branches);
        QVERIFY(chat.fixture.analytics->events.filter(QStringLiteral("checkpoint_restored")).isEmpty());
    }

    // Names whose characters git would read as wildcards or options name that
    // one file in every call: the unticked look-alike is neither committed nor staged.
    void oddNamesCommitOnlyThemselves_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("lookAlike");
        QTest::addColumn<bool>("tracked");
        const QList<std::pair<QString, QString>> names{
            {QStringLiteral("notes[1].md"), QStringLiteral("notes1.md")},
            {QStringLiteral("a*.swift"), QStringLiteral("ab.swift")},
            {QStringLiteral("why?.txt"), QStringLiteral("whyX.txt")},
            {QStringLiteral("[abc]"), QStringLiteral("a")},
            {QStringLiteral("Dir [x]/f.swift"), QStringLiteral("Dir x/f.swift")},
            {QStringLiteral("-rf"), QStringLiteral("rf")},
            {QStringLiteral("with space.swift"), QStringLiteral("with")},
            {QStringLiteral("Ünïcødé 名前.swift"), QStringLiteral("Unicode.swift")},
        };
        for (const auto &[name, lookAlike] : names) {
            for (const bool tracked : {true, false}) {
                QTest::addRow("%s %s", qPrintable(name), tracked ? "modified" : "new")
                    << name << lookAlike << tracked;
            }
        }
    }
    void oddNamesCommitOnlyThemselves()
    {
        QFETCH(QString, name);
        QFETCH(QString, lookAlike);
        QFETCH(bool, tracked);
        GitChat chat;
        chat.repository.write(QStringLiteral("base.txt"), "base\n");
        if (tracked) {
            chat.repository.write(name, "v1\n");
            chat.repository.write(lookAlike, "v1\n");
        }
        chat.repository.commitAll(QStringLiteral("start"));
        chat.repository.write(name, "v2\nmore\n");
        chat.repository.write(lookAlike, "v2\n");

        test::runSync(chat.vm->git()->loadChanges());
        QCOMPARE(chat.listedPaths().size(), 2);
        QVERIFY(chat.listedPaths().contains(name));
        const GitFileChange odd = *std::find_if(chat.vm->git()->changedFiles().cbegin(), chat.vm->git()->changedFiles().cend(),
                                                [&](const GitFileChange &file) { return file.path == name; });
        QCOMPARE(odd.additions, tracked ? 2 : 3); // a new file counts the pieces at its newlines
        QCOMPARE(odd.deletions, tracked ? 1 : 0);
        QStringList previewLines;
        for (const DiffLine &line : test::runSync(chat.vm->git()->loadDiffPreview(odd)).lines)
            previewLines.append(line.content);
        QCOMPARE(previewLines, tracked ? (QStringList{QStringLiteral("v1"), QStringLiteral("v2"), QStringLiteral("more")})
                                       : (QStringList{QStringLiteral("v2"), QStringLiteral("more")}));

        chat.tick({name});
        chat.vm->git()->setCommitMessage(QStringLiteral("only the odd one"));
        test::runSync(chat.vm->git()->commit());
        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        QCOMPARE(chat.repository.git({QStringLiteral("-c"), QStringLiteral("core.quotepath=off"), QStringLiteral("show"),
                                      QStringLiteral("--name-only"), QStringLiteral("--format="), QStringLiteral("HEAD")}),
                 name + u'\n');
        // The user's index is as it was: the look-alike is not staged.
        QCOMPARE(chat.repository.git({QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--name-only")}),
                 QString());
        QCOMPARE(chat.repository.git({QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-z"),
                                      QStringLiteral("-uall")}),
                 (tracked ? QStringLiteral(" M ") : QStringLiteral("?? ")) + lookAlike + QChar(u'\0'));
    }

    // The project is App/ below the repository's root, with Other/ beside it:
    // the list, the counts, Add All, the commit and the stash keep to App/.
    void aProjectBelowTheRepositoryRootKeepsToItsFolder()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral("App/A.swift"), "a\nb\n");
        chat.repository.write(QStringLiteral("Other/B.swift"), "b\n");
        chat.repository.write(QStringLiteral("Root.md"), "r\n");
        chat.repository.commitAll(QStringLiteral("start"));
        chat.repository.write(QStringLiteral("App/A.swift"), "a\nB\nc\n");
        chat.repository.write(QStringLiteral("App/New Dir/N.swift"), "1\n2\n3");
        chat.repository.write(QStringLiteral("Other/B.swift"), "b2\n");
        chat.repository.write(QStringLiteral("Other/X.swift"), "x\n");
        chat.repository.write(QStringLiteral("Root.md"), "r2\n");
        // A file named like the project folder's prefix is not part of it.
        chat.repository.write(QStringLiteral("AppX.swift"), "x\n");
        chat.openProject(chat.repository.filePath(QStringLiteral("App")));

        test::runSync(chat.vm->git()->loadChanges());
        QVERIFY2(chat.vm->git()->loadError().isEmpty(), qPrintable(chat.vm->git()->loadError()));
        QCOMPARE(chat.listedPaths(), (QStringList{QStringLiteral("App/A.swift"), QStringLiteral("App/New Dir/N.swift")}));
        QCOMPARE(chat.vm->git()->changedFiles().at(0).additions, 2);
        QCOMPARE(chat.vm->git()->changedFiles().at(0).deletions, 1);
        QCOMPARE(chat.vm->git()->changedFiles().at(1).additions, 3);

        const auto statusOutsideApp = [&] {
            QStringList lines = chat.repository.git({QStringLiteral("status"), QStringLiteral("--porcelain"),
                                                     QStringLiteral("-z"), QStringLiteral("-uall")})
                                    .split(QChar(u'\0'), Qt::SkipEmptyParts);
            lines.removeIf([](const QString &line) { return line.mid(3).startsWith(QStringLiteral("App/")); });
            std::sort(lines.begin(), lines.end());
            return lines.join(u'\n') + u'\n';
        };
        const QString before = statusOutsideApp();
        QCOMPARE(before, QStringLiteral(" M Other/B.swift\n M Root.md\n?? AppX.swift\n?? Other/X.swift\n"));

        // Add All stages the project's files only.
        test::runSync(chat.vm->git()->stageChangedFiles());
        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        QCOMPARE(chat.repository.git({QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--name-only")}),
                 QStringLiteral("App/A.swift\nApp/New Dir/N.swift\n"));
        QCOMPARE(statusOutsideApp(), before);

        // The commit takes the ticked file of the project.
        chat.tick({QStringLiteral("App/A.swift")});
        chat.vm->git()->setCommitMessage(QStringLiteral("app only"));
        test::runSync(chat.vm->git()->commit());
        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        QCOMPARE(chat.repository.git({QStringLiteral("show"), QStringLiteral("--name-only"), QStringLiteral("--format="),
                                      QStringLiteral("HEAD")}),
                 QStringLiteral("App/A.swift\n"));
        QCOMPARE(statusOutsideApp(), before);

        // The stash takes the project's files and leaves the others.
        const std::optional<QString> stash = test::runSync(chat.vm->git()->stashAllChanges());
        QVERIFY2(stash && !stash->isEmpty(), qPrintable(chat.vm->errorMessage()));
        QVERIFY(!chat.repository.exists(QStringLiteral("App/New Dir/N.swift")));
        QVERIFY(chat.vm->git()->changedFiles().isEmpty());
        QCOMPARE(statusOutsideApp(), before);
    }

    // A repository whose config names a file-system monitor (as a copied or
    // unpacked one may): listing, counting, previewing and the checkpoints'
    // look-ups never start it. Committing and stashing are the user's own
    // git work and run the repository's hooks and monitor as git runs them.
    void readingTheRepositoryStartsNoMonitorButWritingKeepsTheUsersHooks()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral("A.swift"), "a\n");
        chat.repository.write(QStringLiteral("B.swift"), "b\n");
        chat.repository.commitAll(QStringLiteral("start"));
        chat.repository.write(QStringLiteral("A.swift"), "a2\n");
        chat.repository.write(QStringLiteral("New.swift"), "n\n");
        const QString monitorMark = QStringLiteral(".git/monitor-ran");
        chat.repository.write(QStringLiteral(".git/monitor"),
                              "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/monitor-ran\"\nexit 1\n");
        QFile::setPermissions(chat.repository.filePath(QStringLiteral(".git/monitor")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        chat.repository.git({QStringLiteral("config"), QStringLiteral("core.fsmonitor"),
                             chat.repository.filePath(QStringLiteral(".git/monitor"))});
        // Plain git starts it.
        chat.repository.git({QStringLiteral("status")});
        QVERIFY(chat.repository.exists(monitorMark));
        QFile::remove(chat.repository.filePath(monitorMark));

        test::runSync(chat.vm->git()->loadChanges());
        QCOMPARE(chat.listedPaths(), (QStringList{QStringLiteral("A.swift"), QStringLiteral("New.swift")}));
        QCOMPARE(chat.vm->git()->changedFiles().first().additions, 1);
        for (const GitFileChange &file : chat.vm->git()->changedFiles())
            QVERIFY(!test::runSync(chat.vm->git()->loadDiffPreview(file)).lines.isEmpty());
        chat.vm->checkpoints()->setName(QStringLiteral("before"));
        test::runSync(chat.vm->checkpoints()->create());
        test::runSync(chat.vm->checkpoints()->load());
        QCOMPARE(chat.vm->checkpoints()->checkpoints().size(), 1);
        QVERIFY2(!chat.repository.exists(monitorMark), chat.repository.read(monitorMark).constData());

        const QString hookMark = QStringLiteral(".git/pre-commit-ran");
        makeHook(chat.repository, "#!/bin/sh\ntouch \"$(git rev-parse --git-dir)/pre-commit-ran\"\n");
        chat.tick({QStringLiteral("A.swift")});
        chat.vm->git()->setCommitMessage(QStringLiteral("second"));
        test::runSync(chat.vm->git()->commit());
        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        QVERIFY(chat.repository.exists(hookMark));
        QFile::remove(chat.repository.filePath(monitorMark));
        const std::optional<QString> stash = test::runSync(chat.vm->git()->stashAllChanges());
        QVERIFY2(stash, qPrintable(chat.vm->errorMessage()));
        QVERIFY(chat.repository.exists(monitorMark));
    }

    // A repository whose config names programs for its files' content: a
    // clean filter (the attribute names a driver with "." and "=" in its
    // name, and requires it), a process filter, an external diff and a
    // textconv. Listing, counting and previewing run none of them and still
    // count the lines; the commit runs the user's clean filter as git does.
    void readingTheRepositoryRunsNoFilterOrDiffProgram()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral(".gitattributes"),
                              "*.txt filter=ev.il=x diff=shown\n*.md filter=served diff=shown\n");
        chat.repository.write(QStringLiteral("A.txt"), "a\n");
        chat.repository.write(QStringLiteral("B.md"), "b\n");
        chat.repository.commitAll(QStringLiteral("start"));
        chat.repository.write(QStringLiteral("A.txt"), "a\na2\n");
        chat.repository.write(QStringLiteral("B.md"), "b\nb2\n");
        const auto program = [&](const QString &name, const QByteArray &body) {
            const QString path = QStringLiteral(".git/") + name;
            chat.repository.write(path, "#!/bin/sh\necho \"$0\" >> \"$(dirname \"$0\")/ran\"\n" + body);
            QFile::setPermissions(chat.repository.filePath(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            return chat.repository.filePath(path);
        };
        const auto config = [&](const QString &key, const QString &value) {
            chat.repository.git({QStringLiteral("config"), key, value});
        };
        config(QStringLiteral("filter.ev.il=x.clean"), program(QStringLiteral("clean"), "exec cat\n"));
        config(QStringLiteral("filter.ev.il=x.required"), QStringLiteral("true"));
        config(QStringLiteral("diff.external"), program(QStringLiteral("external"), "exit 0\n"));
        config(QStringLiteral("diff.shown.textconv"), program(QStringLiteral("textconv"), "exec cat \"$1\"\n"));
        const QString mark = QStringLiteral(".git/ran");
        // Plain git runs them.
        chat.repository.git({QStringLiteral("diff"), QStringLiteral("--numstat"), QStringLiteral("--"),
                             QStringLiteral("A.txt")});
        chat.repository.git({QStringLiteral("diff"), QStringLiteral("HEAD"), QStringLiteral("--"), QStringLiteral("B.md")});
        QVERIFY(chat.repository.read(mark).contains("clean"));
        QVERIFY(chat.repository.read(mark).contains("external"));
        QFile::remove(chat.repository.filePath(mark));
        config(QStringLiteral("filter.served.process"), program(QStringLiteral("process"), "exit 1\n"));

        test::runSync(chat.vm->git()->loadChanges());
        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        QCOMPARE(chat.listedPaths(), (QStringList{QStringLiteral("A.txt"), QStringLiteral("B.md")}));
        for (const GitFileChange &file : chat.vm->git()->changedFiles()) {
            QCOMPARE(file.additions, 1);
            const QList<DiffLine> lines = test::runSync(chat.vm->git()->loadDiffPreview(file)).lines;
            QVERIFY(!lines.isEmpty());
        }
        QVERIFY2(!chat.repository.exists(mark), chat.repository.read(mark).constData());

        chat.tick({QStringLiteral("A.txt")});
        chat.vm->git()->setCommitMessage(QStringLiteral("second"));
        test::runSync(chat.vm->git()->commit());
        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        QVERIFY(chat.repository.read(mark).contains("clean"));
    }

    // Closing the chat (or quitting) while git runs: the view model's going
    // ends the git child and whatever it started, and the commit's coroutine
    // finishes instead of waiting for ever.
    void goingEndsTheGitCommandInFlight()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral("A.swift"), "a\n");
        chat.repository.commitAll(QStringLiteral("start"));
        chat.repository.write(QStringLiteral("A.swift"), "b\n");
        test::runSync(chat.vm->git()->loadChanges());
        chat.tick({QStringLiteral("A.swift")});
        chat.vm->git()->setCommitMessage(QStringLiteral("slow"));
        // The commit runs the user's pre-commit hook; this one never ends.
        const QString pidFile = chat.repository.filePath(QStringLiteral(".git/hook.pid"));
        makeHook(chat.repository, "#!/bin/sh\necho $$ > \"$(git rev-parse --git-dir)/hook.pid.tmp\"\n"
                                  "mv \"$(git rev-parse --git-dir)/hook.pid.tmp\" \"$(git rev-parse --git-dir)/hook.pid\"\n"
                                  "exec sleep 600\n");

        const auto commit = [](ChatViewModel *vm) -> QCoro::Task<void> { co_await vm->git()->commit(); };
        spawn(commit(chat.vm.get()), QStringLiteral("slow git commit"));
        QVERIFY(test::spinUntil([&] { return QFileInfo::exists(pidFile); }, 20000));
        bool parsed = false;
        const pid_t hookPid = static_cast<pid_t>(chat.repository.read(QStringLiteral(".git/hook.pid")).trimmed().toInt(&parsed));
        QVERIFY(parsed && hookPid > 0);

        chat.vm.reset();
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        // Gone, or a zombie waiting for its new parent to reap it.
        const auto hookRuns = [hookPid] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(hookPid));
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray line = stat.readAll();
            const qsizetype state = line.lastIndexOf(')') + 2;
            return state < line.size() && line.at(state) != 'Z';
        };
        QVERIFY(test::spinUntil([&] { return !hookRuns(); }, 20000));
    }
};

} // namespace chat_git_test

TANDRO_TEST_MAIN(chat_git_test::ChatGitTest)
#include "tst_chat_git.moc"
