// The chat's git work over hostile repositories and names: a table of cases,
// each arranged with git, acted on through the view model and checked in git.
#include "chat/ChatGitFixture.h"
#include "support/TestMain.h"

#include <functional>

namespace chat_git_hostile_test {

using namespace tandro;
using namespace tandro::test::chat_git;

namespace {

// One hostile repository or name: arrange it with the fixture's git, act
// through the view model (as the dialogs do), then check what git holds.
struct HostileGitCase {
    QString name;
    // The steps return nothing because the QtTest check macros leave a function with a bare
    // return.
    std::function<void(GitChat &)> arrange;
    std::function<void(GitChat &)> act;
    std::function<void(GitChat &)> check;
};

// The stash takes every change of the project folder out of the working tree
// and "git stash pop" brings each back.
HostileGitCase stashCase(const QString &name, const QString &project)
{
    // The prefix is empty for the top folder and "App/" for a project in App, so the same steps
    // serve both.
    const QString at = project.isEmpty() ? QString() : project + u'/';
    return {name,
            [at, project](GitChat &chat) {
                chat.repository.write(at + QStringLiteral("A.swift"), "a\n");
                chat.repository.write(QStringLiteral("Outside.md"), "o\n");
                chat.repository.commitAll(QStringLiteral("start"));
                chat.repository.write(at + QStringLiteral("A.swift"), "a2\n");
                chat.repository.write(at + QStringLiteral("New.swift"), "n\n");
                // An untracked file two new folders down, and next to it a name that git would
                // read as a pattern, [1] matching just the digit 1.
                chat.repository.write(at + QStringLiteral("Deep/Er/C.swift"), "c\n");
                chat.repository.write(at + QStringLiteral("notes[1].md"), "x\n");
                // With the project below the top folder, a change outside it is added. The stash
                // must leave that one alone.
                if (!project.isEmpty()) {
                    chat.repository.write(QStringLiteral("Outside.md"), "o2\n");
                    chat.openProject(chat.repository.filePath(project));
                }
            },
            [](GitChat &chat) {
                const std::optional<GitStashOutcome> stash = test::runSync(chat.vm->git()->stashAllChanges());
                // The newest stash is always stash@{0}, so the outcome has to name the entry just
                // made. The optional is tested first, since it may hold nothing.
                QVERIFY2(stash && stash->stash.startsWith(QStringLiteral("stash@{0}")),
                         qPrintable(chat.vm->errorMessage()));
                QVERIFY(stash->failure.isEmpty() && stash->leftFiles.isEmpty());
            },
            [at, project](GitChat &chat) {
                QVERIFY(chat.vm->git()->changedFiles().isEmpty());
                for (const QString &file : {QStringLiteral("New.swift"), QStringLiteral("Deep/Er/C.swift"),
                                            QStringLiteral("notes[1].md")})
                    QVERIFY2(!chat.repository.exists(at + file), qPrintable(file));
                // The tracked file is back at its committed text, while the new files checked
                // above are gone from the folder.
                QCOMPARE(chat.repository.read(at + QStringLiteral("A.swift")), QByteArray("a\n"));
                // At the top folder nothing may remain, and below it just the change outside the
                // project.
                QCOMPARE(untrackedAndChanged(chat.repository),
                         project.isEmpty() ? QString() : QStringLiteral(" M Outside.md\n"));
                // Popping with plain git shows that the stash really holds the changes, the
                // untracked files included, and not merely that they left the folder.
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
                // The changes are listed before the repository is spoiled. When spoiling means
                // undoing the edit, a later listing would find no file to commit.
                test::runSync(chat.vm->git()->loadChanges());
                spoil(chat);
                chat.vm->git()->setCommitMessage(QStringLiteral("refused"));
                QVERIFY(!test::runSync(chat.vm->git()->commit()));
            },
            [alert](GitChat &chat) {
                QVERIFY(chat.vm->showErrorAlert());
                // Compares just the beginning, because git may follow these words with more, such
                // as the path of the lock file.
                QVERIFY2(chat.vm->errorMessage().startsWith(QStringLiteral("Failed to commit: Git command failed: ") + alert),
                         qPrintable(chat.vm->errorMessage()));
                // The one commit is the start made in the arrange step, so the refused one added
                // nothing.
                QCOMPARE(chat.repository.git({QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("HEAD")}),
                         QStringLiteral("1\n"));
            }};
}

// Builds the whole table anew on each call. Nothing touches a repository until a case's steps are
// run, so the data function can call this merely for the names.
QList<HostileGitCase> hostileGitCases()
{
    QList<HostileGitCase> cases;
    // Git obeys these variables over the folder it is started in, as happens to programs run from
    // a git hook. The list, the commit and the checkpoint must all stay with the project's
    // repository.
    cases.append(
        {QStringLiteral("GIT_DIR, GIT_WORK_TREE and GIT_INDEX_FILE name another repository"),
         [](GitChat &chat) {
             chat.repository.write(QStringLiteral("Base.swift"), "b\n");
             chat.repository.commitAll(QStringLiteral("start"));
             chat.repository.write(QStringLiteral("Mine.swift"), "m\n");
             chat.other.write(QStringLiteral("Theirs.swift"), "t\n");
             chat.other.commitAll(QStringLiteral("theirs"));
             // Each repository has one untracked file with its own name, so the listing tells
             // which of the two git looked at.
             chat.other.write(QStringLiteral("Stray.swift"), "s\n");
         },
         [](GitChat &chat) {
             // The guard lives until the end of this step, so the listing, the commit and the
             // checkpoint run under it, while the check step looks at both repositories after it
             // is gone.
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
             // The index is checked as well as the commit, since the third variable could have
             // sent the staging to the other repository's index.
             QCOMPARE(chat.repository.git({QStringLiteral("ls-files")}), QStringLiteral("Base.swift\nMine.swift\n"));
             QCOMPARE(chat.other.git({QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("HEAD")}),
                      QStringLiteral("1\n"));
             QCOMPARE(untrackedAndChanged(chat.other), QStringLiteral("?? Stray.swift\n"));
             QCOMPARE(chat.vm->checkpoints()->checkpoints().size(), 1);
             // The hash must be HEAD of the project's repository, after the commit made just
             // before. Git ends its answer with a line feed, which is trimmed for the comparison.
             QCOMPARE(chat.vm->checkpoints()->checkpoints().first().commitHash,
                      chat.repository.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).trimmed());
         }});
    cases.append(stashCase(QStringLiteral("Stash All at the top folder"), QString()));
    cases.append(stashCase(QStringLiteral("Stash All below the top folder"), QStringLiteral("App")));
    // Writing the committed text back leaves nothing to commit. Git says so on standard output and
    // not on standard error, and the alert has to carry those words all the same.
    cases.append(refusedCommitCase(
        QStringLiteral("git gives its reason on standard output (a reverted change)"),
        [](GitChat &chat) { chat.repository.write(QStringLiteral("A.swift"), "a\n"); },
        QStringLiteral("On branch main\nnothing to commit")));
    // The hook fails without a word, so neither output holds a reason and the alert falls back on
    // the exit code.
    cases.append(refusedCommitCase(QStringLiteral("git gives no reason"),
                                   [](GitChat &chat) { makeHook(chat.repository, "#!/bin/sh\nexit 1\n"); },
                                   QStringLiteral("git exited with code 1")));
    // Git takes its lock by creating this file and gives up if it is already there, even when it
    // is empty.
    cases.append(refusedCommitCase(
        QStringLiteral("a stale index.lock"),
        [](GitChat &chat) { chat.repository.write(QStringLiteral(".git/index.lock"), QByteArray()); },
        QStringLiteral("fatal: Unable to create")));
    cases.append({QStringLiteral("a name that is not UTF-8"),
                  [](GitChat &chat) {
                      chat.repository.write(QStringLiteral("Base.swift"), "b\n");
                      chat.repository.commitAll(QStringLiteral("start"));
                      // The bytes e9 and ff are not valid UTF-8 where they stand. A name made from
                      // a QString could not hold them, so the file is written by its raw bytes.
                      writeRawName(chat.repository.path(), "caf\xe9 \xff.swift", "one\ntwo\n");
                      chat.repository.write(QStringLiteral("Plain.swift"), "p\n");
                  },
                  [](GitChat &chat) {
                      test::runSync(chat.vm->git()->loadChanges());
                      // Each invalid byte shows as one replacement character. Plain.swift comes
                      // first because a capital P sorts before a small c.
                      QCOMPARE(chat.listedPaths(), (QStringList{QStringLiteral("Plain.swift"),
                                                                QStringLiteral("caf\uFFFD \uFFFD.swift")}));
                      // The shown name matches no file on disk, so counting lines here depends on
                      // the raw name having been kept.
                      QCOMPARE(chat.vm->git()->changedFiles().at(1).additions, 3);
                      // Ticks by the shown name, as a user would. The commit must find its way
                      // back to the original bytes.
                      chat.tick({QStringLiteral("caf\uFFFD \uFFFD.swift")});
                      chat.vm->git()->setCommitMessage(QStringLiteral("bytes"));
                      test::runSync(chat.vm->git()->commit());
                  },
                  [](GitChat &chat) {
                      QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
                      // Compared as bytes, since decoding would hide the difference. With -z git
                      // writes the name unquoted and ends it with a zero byte: twelve bytes of
                      // name and that one make 13. The length is given because a plain literal
                      // would stop at the zero.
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
                      // The two folders and their slashes take 502 characters and each file name
                      // 207 to 210, so a path is about 710 characters long and 3000 of them pass 2
                      // MB. Each single name stays below the 255 bytes that common file systems
                      // allow.
                      const QString folder = QString(250, u'a') + u'/' + QString(250, u'b') + u'/';
                      for (int i = 0; i < 3000; ++i)
                          chat.repository.write(folder + QString(200, u'c') + QString::number(i) + QStringLiteral(".swift"), "x\n");
                  },
                  [](GitChat &chat) {
                      test::runSync(chat.vm->git()->loadChanges());
                      QCOMPARE(chat.vm->git()->changedFiles().size(), 3000);
                      test::runSync(chat.vm->git()->stageChangedFiles());
                      QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
                      // Staging must not shorten the list: the files are still changes against
                      // HEAD, so all 3000 can still be committed.
                      QCOMPARE(chat.vm->git()->changedFiles().size(), 3000);
                      chat.vm->git()->setCommitMessage(QStringLiteral("generated"));
                      test::runSync(chat.vm->git()->commit());
                  },
                  [](GitChat &chat) {
                      QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
                      // There is one name to a line, so the line feeds count the files committed.
                      // A commit made in several parts would show fewer in HEAD.
                      QCOMPARE(committedNames(chat.repository).count(u'\n'), 3000);
                      QCOMPARE(untrackedAndChanged(chat.repository), QString());
                  }});
    // Git gives a leading colon in a path argument a special meaning, so the name is awkward for
    // git as well as for Qt.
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
                      // The preview has to read the new file's text by the same awkward name. The
                      // line feed at the end must not add an empty third line.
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
                      // Run directly, because it has to start in the nested folder and not at the
                      // top of the outer repository.
                      QProcess init;
                      init.setWorkingDirectory(chat.repository.filePath(QStringLiteral("nested")));
                      init.start(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q")});
                      QVERIFY(init.waitForFinished());
                  },
                  [](GitChat &chat) {
                      test::runSync(chat.vm->git()->loadChanges());
                      // Git does not look inside an untracked repository and names just its
                      // folder, with a slash at the end, so Inner.swift is not listed.
                      QCOMPARE(chat.listedPaths(), (QStringList{QStringLiteral("A.swift"), QStringLiteral("nested/")}));
                      const GitFileChange nested = chat.vm->git()->changedFiles().at(1);
                      QVERIFY(nested.isRepository);
                      // Left unticked from the start, so a commit of the default selection does
                      // not run into it.
                      QVERIFY(!nested.isSelected);
                      QCOMPARE(nested.additions, 0);
                      test::runSync(chat.vm->git()->stageChangedFiles());
                      QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
                      // Add All passes over the nested repository without an alert and still
                      // stages the ordinary file beside it.
                      QCOMPARE(chat.repository.git({QStringLiteral("diff"), QStringLiteral("--cached"),
                                                    QStringLiteral("--name-only")}),
                               QStringLiteral("A.swift\n"));
                      // Ticks the nested repository too, against the default, to reach the refusal
                      // that the check step expects.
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
                      // Had the folder been added, git would have recorded it as a link to a
                      // commit of the inner repository. No such entry may exist.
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
                      // Both branches changed the same line of A.swift, so the rebase has to stop,
                      // and a success here would mean there is no conflict to test.
                      QVERIFY(!chat.repository.tryGit({QStringLiteral("rebase"), QStringLiteral("-q"), QStringLiteral("main")}));
                  },
                  [](GitChat &chat) {
                      test::runSync(chat.vm->git()->loadChanges());
                      QCOMPARE(chat.listedPaths(), QStringList{QStringLiteral("A.swift")});
                      QCOMPARE(chat.vm->git()->changedFiles().first().status, GitStatus::conflicted);
                      // The result is not looked at here. The check step finds the file still
                      // unmerged, which it would not be had this staged it.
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
                      // During the rebase HEAD stands on main, which has "base" and "main". The
                      // commit from topic is not replayed yet, so a third one would be the refused
                      // commit.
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
                      // Git's newer defaults refuse to clone a submodule from a local path, so the
                      // file protocol is allowed for this one command.
                      chat.repository.git({QStringLiteral("-c"), QStringLiteral("protocol.file.allow=always"),
                                           QStringLiteral("submodule"), QStringLiteral("add"), QStringLiteral("-q"),
                                           chat.other.path(), QStringLiteral("Sub")});
                      chat.repository.commitAll(QStringLiteral("start"));
                      chat.repository.write(QStringLiteral("Sub/Theirs.swift"), "changed\n");
                      // Commits inside the submodule, which moves it past the commit the outer
                      // repository has recorded. The author is given on the command line because a
                      // clone does not take over its source's local settings.
                      chat.repository.git({QStringLiteral("-C"), QStringLiteral("Sub"), QStringLiteral("-c"),
                                           QStringLiteral("user.name=Dev"), QStringLiteral("-c"),
                                           QStringLiteral("user.email=dev@example.com"), QStringLiteral("commit"),
                                           QStringLiteral("-qam"), QStringLiteral("theirs 2")});
                      chat.repository.write(QStringLiteral("A.swift"), "a\n");
                  },
                  [](GitChat &chat) {
                      test::runSync(chat.vm->git()->loadChanges());
                      // Git reports changes to tracked paths before untracked files, so Sub comes
                      // ahead of A.swift despite the alphabet.
                      QCOMPARE(chat.listedPaths(), (QStringList{QStringLiteral("Sub"), QStringLiteral("A.swift")}));
                      const GitFileChange sub = chat.vm->git()->changedFiles().first();
                      QVERIFY(sub.isRepository);
                      QVERIFY(!sub.isSelected);
                      // The reason can be asked of the entry itself, before any commit is tried.
                      QCOMPARE(sub.uncommittableReason(),
                               QStringLiteral("Sub is a git repository of its own: commit its changes in that repository, "
                                              "not from here"));
                      test::runSync(chat.vm->git()->stageChangedFiles());
                  },
                  [](GitChat &chat) {
                      QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
                      // Had the submodule been staged, Sub would be listed here as well, with its
                      // new commit.
                      QCOMPARE(chat.repository.git({QStringLiteral("diff"), QStringLiteral("--cached"),
                                                    QStringLiteral("--name-only")}),
                               QStringLiteral("A.swift\n"));
                  }});
    // A line feed is a legal character in a Unix folder name. Paths read from git one to a line
    // would break in two here, as "a" and "b/App".
    cases.append(stashCase(QStringLiteral("Stash All below the top folder, a line feed in its name"),
                           QStringLiteral("a\nb/App")));
    // Makes a case in which creating a checkpoint must fail with exactly the given alert. Only the
    // project's state differs between the cases, so the arrange step is passed in.
    const auto refusedCheckpoint = [](const QString &name, std::function<void(GitChat &)> arrange, QString alert) {
        return HostileGitCase{name, std::move(arrange),
                              [](GitChat &chat) {
                                  chat.vm->checkpoints()->setName(QStringLiteral("nowhere"));
                                  QVERIFY(!test::runSync(chat.vm->checkpoints()->create()));
                              },
                              [alert](GitChat &chat) {
                                  QCOMPARE(chat.vm->errorMessage(), alert);
                                  QVERIFY(chat.vm->checkpoints()->checkpoints().isEmpty());
                                  // A refusal must leave no trace in the list, in the store or in
                                  // the analytics events. The name typed stays, so it need not be
                                  // entered again.
                                  QVERIFY(chat.storedCheckpoints().isEmpty());
                                  QCOMPARE(chat.vm->checkpoints()->name(), QStringLiteral("nowhere"));
                                  QVERIFY(chat.fixture.analytics->events.isEmpty());
                              }};
    };
    cases.append(refusedCheckpoint(
        QStringLiteral("a checkpoint outside a repository"),
        [](GitChat &chat) { chat.openProject(chat.plain.path()); },
        QStringLiteral("Cannot create a checkpoint: the project is not in a git repository")));
    // There is nothing to arrange: the repository is used as it comes, with no commit for a
    // checkpoint to point to.
    cases.append(refusedCheckpoint(QStringLiteral("a checkpoint before the first commit"), [](GitChat &) {},
                                   QStringLiteral("Cannot create a checkpoint: the repository has no commit yet")));
    cases.append({QStringLiteral("checkpoints under other spellings of the project folder"),
                  [](GitChat &chat) {
                      chat.repository.write(QStringLiteral("App/A.swift"), "a\n");
                      chat.repository.commitAll(QStringLiteral("start"));
                      // The link lies in the other repository's folder and leads to this one, so
                      // link/App reaches the same project by a wholly different path.
                      QVERIFY(QFile::link(chat.repository.path(), chat.other.filePath(QStringLiteral("link"))));
                      // The checkpoint itself is made under an odd spelling, so it can be found
                      // again only if paths are brought to one form.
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
                          // Emptied before each load, so an entry left from the previous spelling
                          // cannot pass for one that was found.
                          chat.vm->checkpoints()->setCheckpoints({});
                          test::runSync(chat.vm->checkpoints()->load());
                          QVERIFY2(chat.vm->checkpoints()->checkpoints().size() == 1, qPrintable(spelling));
                      }
                      // The top folder is a project of its own: a checkpoint made in App must not
                      // show there, although both lie in one repository.
                      chat.openProject(chat.repository.path());
                      test::runSync(chat.vm->checkpoints()->load());
                      QVERIFY(chat.vm->checkpoints()->checkpoints().isEmpty());
                  },
                  [](GitChat &chat) {
                      // The store holds the plain path, without the "/./" it was opened with.
                      QCOMPARE(chat.storedCheckpoints().first().projectPath,
                               chat.repository.filePath(QStringLiteral("App")));
                  }});
    // The three files start in three states: A.swift changed but not staged, C.swift staged and
    // New.swift untracked. All are ticked, so the commit has to touch the index for two of them
    // before the hook refuses.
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
                      // Each file is back in the state it started from. Had the index not been
                      // restored, A.swift would read "M " and New.swift "A ".
                      QCOMPARE(untrackedAndChanged(chat.repository),
                               QStringLiteral(" M A.swift\nM  C.swift\n?? New.swift\n"));
                  }});
    return cases;
}

} // namespace

class ChatGitHostileTest : public QObject {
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
        // Each row gets fresh repositories and a fresh view model, so no case depends on another
        // having run.
        GitChat chat;
        testCase.arrange(chat);
        // A failed check inside a step leaves just that step's function, so the failure has to be
        // asked for here. Otherwise the next step would run on a state that was never reached and
        // could index into an empty list.
        if (QTest::currentTestFailed())
            return;
        testCase.act(chat);
        if (QTest::currentTestFailed())
            return;
        testCase.check(chat);
    }
};

} // namespace chat_git_hostile_test

TANDRO_TEST_MAIN(chat_git_hostile_test::ChatGitHostileTest)
#include "tst_chat_git_hostile.moc"
