// The chat's git work through the view model: the changed files, commits,
// checkpoints, odd names, a project below the repository's root, what reading
// a repository runs, and going away while git runs.
#include "chat/ChatGitFixture.h"
#include "support/TestMain.h"

#include <QFileInfo>
#include <QSignalSpy>
#include "support/TestFolder.h"

namespace chat_git_test {

using namespace tandro;
using namespace tandro::test::chat_git;

// Tests that drive the chat's git objects against a real repository on disk and then ask git
// itself what happened, so a wrong list or commit can't hide behind the view model's own state.
// Each test builds its repository and chat as locals, so no state passes from one to the next. The
// usual path is to write files, run loadChanges(), tick paths, set a message, run commit(), then
// compare with git's output. Qt Test calls the private slots, and a slot ending in _data supplies
// the rows for the slot of the same name.
class ChatGitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Going from "one, two" to "one, TWO, three" removes one line and adds two, hence 2 additions
    // and 1 deletion for A.swift. The new file has a space in its name and no newline at its end,
    // and must still be listed under its plain name.
    void theChangedFilesAreListedWithTheirLineCounts()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral("A.swift"), "one\ntwo\n");
        chat.repository.commitAll(QStringLiteral("start"));
        chat.repository.write(QStringLiteral("A.swift"), "one\nTWO\nthree\n");
        chat.repository.write(QStringLiteral("New File.swift"), "a\nb\nc");
        test::runSync(chat.vm->git()->loadChanges());
        QCOMPARE(chat.listedPaths(), (QStringList{QStringLiteral("A.swift"), QStringLiteral("New File.swift")}));
        // The comparison of the paths has already shown that A.swift comes first, so first() is
        // the edited file and not the new one.
        const GitFileChange &edited = chat.vm->git()->changedFiles().first();
        QCOMPARE(edited.additions, 2);
        QCOMPARE(edited.deletions, 1);
        QVERIFY(!chat.vm->git()->isLoading());

        // A clean tree lists nothing and raises no alert.
        chat.repository.commitAll(QStringLiteral("more"));
        // The commit was made behind the view model's back, so the list only learns of the clean
        // tree by loading again.
        test::runSync(chat.vm->git()->loadChanges());
        QVERIFY(chat.vm->git()->changedFiles().isEmpty());
        QVERIFY(!chat.vm->showErrorAlert());
    }

    void aFolderOutsideAnyRepositoryListsNothing()
    {
        GitChat chat;
        tandro::test::TestFolder plain;
        chat.openProject(plain.path());
        // One made-up entry goes in first. Without it an empty list afterwards would prove
        // nothing, as the list may have been empty all along; with it, loadChanges() has to clear
        // the stale entry.
        chat.vm->git()->setChangedFiles({GitFileChange{}});
        test::runSync(chat.vm->git()->loadChanges());
        QVERIFY(chat.vm->git()->changedFiles().isEmpty());
        QVERIFY(!chat.vm->git()->isLoading());
        QVERIFY(!chat.vm->showErrorAlert());
    }

    // A repository git refuses for its owner: its own words, not "Not a git repository".
    void aRepositoryOfAnotherOwnerShowsGitsWords()
    {
        // Only root may give a file to another user, so without root the refusal can't be set up
        // and the test is skipped instead of failing.
        if (::geteuid() != 0)
            QSKIP("giving the repository to another user needs root");
        GitChat chat;
        chat.repository.write(QStringLiteral("A.swift"), "a\n");
        chat.repository.commitAll(QStringLiteral("start"));
        const QByteArray top = QFile::encodeName(chat.repository.path());
        // Git compares the owner of the repository with the user running it. Both the work tree
        // and its .git folder change hands, so neither still belongs to this process.
        QCOMPARE(::chown(top.constData(), 65534, 65534), 0);
        QCOMPARE(::chown((top + "/.git").constData(), 65534, 65534), 0);
        test::runSync(chat.vm->git()->loadChanges());
        // The error is copied out and the ownership given back before anything is asserted about
        // it. A failing QVERIFY returns from the test at once, so an earlier check would leave the
        // folder with the other owner.
        const QString error = chat.vm->git()->loadError();
        QCOMPARE(::chown(top.constData(), 0, 0), 0);
        QCOMPARE(::chown((top + "/.git").constData(), 0, 0), 0);
        QVERIFY2(error.contains(QStringLiteral("detected dubious ownership in repository")), qPrintable(error));
        QVERIFY(chat.vm->git()->changedFiles().isEmpty());
    }

    // Four files cover the cases side by side: A is modified and ticked, B modified and unticked,
    // C staged but unticked, D new and ticked. The commit must hold A and D alone, and C must
    // still be staged afterwards.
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
        // D.swift is unknown to git at this point, so the commit has to take in an untracked file
        // as well as a modified one.
        chat.tick({QStringLiteral("A.swift"), QStringLiteral("D.swift")});
        // A shell would expand $HOME, run date and treat the text after the semicolon as a
        // command. The message has to reach git as one untouched argument or input, including its
        // quotes, backslash and line break.
        const QString message = QStringLiteral("Fix \"quotes\" $HOME `date` \\ back\nsecond line; rm -rf x");
        chat.vm->git()->setCommitMessage(message);
        QVERIFY(test::runSync(chat.vm->git()->commit()));

        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        // The stored message ends with a newline of its own and log adds another after the entry,
        // which is why two newlines follow the typed text.
        QCOMPARE(chat.repository.git({QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%B")}),
                 message + QStringLiteral("\n\n"));
        QCOMPARE(chat.repository.git({QStringLiteral("show"), QStringLiteral("--name-only"),
                                      QStringLiteral("--format="), QStringLiteral("HEAD")}),
                 QStringLiteral("A.swift\nD.swift\n"));
        // The index against HEAD: C.swift is still there, and A.swift and D.swift are not, since
        // index and HEAD agree on them after the commit.
        QCOMPARE(chat.repository.git({QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--name-only")}),
                 QStringLiteral("C.swift\n"));
        QCOMPARE(chat.vm->git()->commitMessage(), QString());
        // The list is emptied, not refreshed: B.swift and C.swift still differ from HEAD here and
        // would show up again after the next loadChanges().
        QVERIFY(chat.vm->git()->changedFiles().isEmpty());
    }

    // A rename is one entry in the list but two paths to git, the removal of the old name and the
    // addition of the new one. Committing the new path alone would leave both names in HEAD.
    void aTickedRenameCommitsBothItsSides()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral("Old Name.swift"), "struct A {}\n");
        chat.repository.write(QStringLiteral("Other.swift"), "struct B {}\n");
        chat.repository.commitAll(QStringLiteral("start"));
        chat.repository.git({QStringLiteral("mv"), QStringLiteral("Old Name.swift"), QStringLiteral("New Name.swift")});
        chat.repository.write(QStringLiteral("Other.swift"), "struct B2 {}\n");
        test::runSync(chat.vm->git()->loadChanges());
        // The entry is ticked by its displayed form, "old -> new", so the commit has to get the
        // two real paths from the entry and not pass this text to git.
        chat.tick({QStringLiteral("Old Name.swift -> New Name.swift")});
        chat.vm->git()->setCommitMessage(QStringLiteral("rename"));
        test::runSync(chat.vm->git()->commit());
        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        // The whole tree is listed, not just the files changed by the commit, because a forgotten
        // removal shows only as "Old Name.swift" still being present.
        QCOMPARE(chat.repository.git({QStringLiteral("ls-tree"), QStringLiteral("--name-only"), QStringLiteral("HEAD")}),
                 QStringLiteral("New Name.swift\nOther.swift\n"));
        // A blank first column and an M in the second mean modified in the folder but not staged.
        // The unticked file was left out of the commit and out of the index, and nothing of the
        // rename is left over.
        QCOMPARE(chat.repository.git({QStringLiteral("status"), QStringLiteral("--porcelain")}),
                 QStringLiteral(" M Other.swift\n"));
    }

    // The first row has both faults, no message and no ticked file, and expects the message alert.
    // It thereby fixes the order of the two checks; the second row has a message and so reaches
    // the check for files.
    void aCommitThatCannotStartExplainsWhy_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("ticked");
        QTest::addColumn<QString>("alert");
        QTest::newRow("empty message first") << QString() << QStringList() << QStringLiteral("Commit message cannot be empty");
        QTest::newRow("no file ticked") << QStringLiteral("msg") << QStringList()
                                        << QStringLiteral("Please select at least one file to commit");
    }
    // The repository has a file but no commit, so HEAD names nothing and rev-parse must fail. If
    // it succeeded, a commit would have been made in spite of the alert. The list must also keep
    // its one entry, so the user can correct the fault and try again.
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
        // The git service is the only one set, so this test also shows that loading and committing
        // get by without the others.
        services.gitService = std::make_shared<GitService>();
        // The callback holds a reference to the repository and gives its path as the project
        // folder. The repository is declared before git and so outlives it; swapping the two would
        // leave the callback with a dangling reference.
        ChatGit git(services, [&repository] { return std::optional<QString>(repository.path()); });
        QStringList failures;
        // The texts are collected in the order they arrive, so one comparison further down covers
        // both what was reported and which refusal came first.
        connect(&git, &ChatGit::failed, this, [&failures](const QString &text) { failures.append(text); });
        repository.write(QStringLiteral("A.swift"), "a\n");
        test::runSync(git.loadChanges());
        QCOMPARE(git.changedFiles().size(), 1);

        // No message has been set yet, so this attempt fails on the message whatever is ticked.
        QVERIFY(!test::runSync(git.commit()));
        git.setCommitMessage(QStringLiteral("first"));
        // changedFiles() is copied, the copy edited and handed back through setChangedFiles();
        // changing the copy alone would not untick anything in git. With a message now set, the
        // missing tick is the one reason left to refuse.
        QList<GitFileChange> files = git.changedFiles();
        files.first().isSelected = false;
        git.setChangedFiles(files);
        QVERIFY(!test::runSync(git.commit()));
        QCOMPARE(failures, (QStringList{QStringLiteral("Commit message cannot be empty"),
                                        QStringLiteral("Please select at least one file to commit")}));
        QVERIFY(!repository.tryGit({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}));
        // A refused commit must not leave a confirmation behind.
        QVERIFY(git.lastCommit().isEmpty());

        // The message is not set again: the refused attempt has to have kept "first", which the
        // log then shows as the subject of the commit.
        files.first().isSelected = true;
        git.setChangedFiles(files);
        QVERIFY(test::runSync(git.commit()));
        // Still the two earlier refusals, so the commit that succeeded reported no failure.
        QCOMPARE(failures.size(), 2);
        QVERIFY(git.commitMessage().isEmpty());
        QVERIFY(git.changedFiles().isEmpty());
        QCOMPARE(repository.git({QStringLiteral("log"), QStringLiteral("--format=%s")}), QStringLiteral("first\n"));
        // The commit made is confirmed by its short hash until the list loads again.
        const QString hash = repository.git({QStringLiteral("rev-parse"), QStringLiteral("--short"), QStringLiteral("HEAD")});
        // Git ends the hash with a newline, which is trimmed before comparing with the one-line
        // confirmation.
        QCOMPARE(git.lastCommit(), QStringLiteral("Committed ") + hash.trimmed());
        test::runSync(git.loadChanges());
        QVERIFY(git.lastCommit().isEmpty());
    }

    // The pre-commit hook prints to its error output and exits with 1, which makes git abandon the
    // commit. The alert must carry the hook's own words after the fixed prefix, because they are
    // what tells the user the cause.
    void aGitFailureIsShownAsAFailure()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral("A.swift"), "a\n");
        chat.repository.write(QStringLiteral(".git/hooks/pre-commit"), "#!/bin/sh\necho 'hook says no' >&2\nexit 1\n");
        // Git passes over a hook that isn't executable, and the commit would then succeed and the
        // test fail for the wrong reason.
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
        // Unlike after a successful commit, the message and the list stay, so the user can fix the
        // cause and commit again without typing it all anew.
        QCOMPARE(chat.vm->git()->commitMessage(), QStringLiteral("first"));
        QCOMPARE(chat.vm->git()->changedFiles().size(), 1);
    }

    // Takes one checkpoint through its whole life. It is made at v1, the branch then moves on to
    // v2, the restore must bring v1 back without touching main, and the removal must still hold
    // after loading again.
    void aCheckpointIsCreatedListedRestoredAndDeleted()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral("A.swift"), "v1\n");
        chat.repository.commitAll(QStringLiteral("v1"));
        const QString v1 = chat.repository.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).trimmed();

        // Capitals, a space and a slash are put in the name on purpose: the branch made on
        // restoring has to turn them into something tidy.
        chat.vm->checkpoints()->setName(QStringLiteral("UI Rework/Phase 1"));
        chat.vm->checkpoints()->setDescription(QStringLiteral("before the rework"));
        QVERIFY(test::runSync(chat.vm->checkpoints()->create()));
        QCOMPARE(chat.vm->checkpoints()->checkpoints().size(), 1);
        // Kept as a copy, because the list it comes from is emptied below, and the loaded
        // checkpoint is compared with it field for field.
        const ChatViewModel::Checkpoint created = chat.vm->checkpoints()->checkpoints().first();
        QCOMPARE(created.branch, QStringLiteral("main"));
        QCOMPARE(created.commitHash, v1);
        QCOMPARE(created.description, QStringLiteral("before the rework"));
        QCOMPARE(chat.vm->checkpoints()->name(), QString());
        QCOMPARE(chat.fixture.analytics->events, QStringList{QStringLiteral("checkpoint_created 1 commit")});

        // A second commit gives the restore something to undo; without it, the content of A.swift
        // would be "v1" whether the restore worked or not.
        chat.repository.write(QStringLiteral("A.swift"), "v2\n");
        chat.repository.commitAll(QStringLiteral("v2"));
        const QString v2 = chat.repository.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).trimmed();

        // The list in memory is emptied first, so the checkpoint found after load() must come from
        // where create() stored it.
        chat.vm->checkpoints()->setCheckpoints({});
        test::runSync(chat.vm->checkpoints()->load());
        QCOMPARE(chat.vm->checkpoints()->checkpoints(), QList<ChatViewModel::Checkpoint>{created});

        // The clock is the fixture's and moves only when told to, so the age reported on restoring
        // is exactly 90 seconds.
        chat.fixture.clock.advance(std::chrono::seconds(90));
        test::runSync(chat.vm->checkpoints()->restore(created.id));
        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        // The branch name is the checkpoint's name in lower case with the slash and the spaces
        // turned to hyphens, "UI Rework/Phase 1" becoming "ui-rework-phase-1", followed by the
        // time in seconds. As the clock stands still, the test can work out the same number.
        const QString branch =
            QStringLiteral("checkpoint/ui-rework-phase-1-%1").arg(chat.fixture.clock.now().toSecsSinceEpoch());
        // With a detached HEAD this command would print just "HEAD", so the comparison also proves
        // that the restore ends on a real branch.
        QCOMPARE(chat.repository.git({QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")})
                     .trimmed(),
                 branch);
        QCOMPARE(chat.repository.read(QStringLiteral("A.swift")), QByteArray("v1\n"));
        // main still points at v2: the restore works on a branch of its own, and commits made
        // after the checkpoint stay reachable.
        QCOMPARE(chat.repository.git({QStringLiteral("rev-parse"), QStringLiteral("main")}).trimmed(), v2);
        QCOMPARE(chat.fixture.analytics->events.last(), QStringLiteral("checkpoint_restored 90"));
        // Restoring does not use the checkpoint up; it can be restored again.
        QCOMPARE(chat.vm->checkpoints()->checkpoints().size(), 1);

        test::runSync(chat.vm->checkpoints()->remove(created.id));
        QVERIFY(chat.vm->checkpoints()->checkpoints().isEmpty());
        // Loading again shows that the removal reached the stored checkpoints and not just the
        // list in memory.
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
        // Switching branches in git overwrites ignored files by default, so a plain switch to the
        // checkpoint would replace the real .env with the committed template. The steps below
        // build exactly that clash.
        GitChat chat;
        chat.repository.write(QStringLiteral(".env"), "KEY=template\n");
        chat.repository.commitAll(QStringLiteral("template"));
        chat.vm->checkpoints()->setName(QStringLiteral("before secrets"));
        test::runSync(chat.vm->checkpoints()->create());
        QCOMPARE(chat.vm->checkpoints()->checkpoints().size(), 1);
        // With --cached the file leaves the index but stays in the folder. Together with the
        // .gitignore written next, that turns .env from a tracked file into an ignored one.
        chat.repository.git({QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("--cached"), QStringLiteral(".env")});
        chat.repository.write(QStringLiteral(".gitignore"), ".env\n");
        chat.repository.commitAll(QStringLiteral("ignore .env"));
        // The content must differ from the template, or an overwritten file would look the same as
        // one left alone.
        chat.repository.write(QStringLiteral(".env"), "KEY=real secret\n");
        // HEAD and the branch list are noted before the restore. The list marks the current branch
        // with a star, so comparing it later catches a switch of branch as well as a checkpoint
        // branch left behind by the refused restore.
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
        // A refused restore must not be counted as one that happened.
        QVERIFY(chat.fixture.analytics->events.filter(QStringLiteral("checkpoint_restored")).isEmpty());
    }

    // Names whose characters git would read as wildcards or options name that
    // one file in every call: the unticked look-alike is neither committed nor staged.
    void oddNamesCommitOnlyThemselves_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("lookAlike");
        QTest::addColumn<bool>("tracked");
        // Each name comes with a file that a careless call would hit instead. Read as a pattern,
        // "notes[1].md" matches "notes1.md" and not itself, and "a*.swift" matches "ab.swift" as
        // well. "-rf" looks like options, "with space.swift" falls apart at its space, and git by
        // default prints the last name with escapes.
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
            // Each pair runs twice, since modified and new files are counted, previewed and
            // committed by different means: 8 pairs give 16 rows.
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
        // Keeps the first commit from being empty. In the untracked rows neither odd file exists
        // yet, and git refuses to commit nothing.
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
        // This must hold before the search below, whose result is dereferenced without a check for
        // the end of the list.
        QVERIFY(chat.listedPaths().contains(name));
        // Taken as a copy, so it stays valid for the preview whatever happens to the list.
        const GitFileChange odd = *std::find_if(chat.vm->git()->changedFiles().cbegin(), chat.vm->git()->changedFiles().cend(),
                                                [&](const GitFileChange &file) { return file.path == name; });
        QCOMPARE(odd.additions, tracked ? 2 : 3); // a new file counts the pieces at its newlines
        // In the tracked rows "v1" gives way to "v2" and "more": one line removed, two added. A
        // new file has nothing to remove.
        QCOMPARE(odd.deletions, tracked ? 1 : 0);
        QStringList previewLines;
        for (const DiffLine &line : test::runSync(chat.vm->git()->loadDiffPreview(odd)).lines)
            previewLines.append(line.content);
        // The preview of a modified file shows the removed line before the added ones. For a new
        // file it holds the two real lines, while the count of 3 above includes the empty piece
        // after the last newline.
        QCOMPARE(previewLines, tracked ? (QStringList{QStringLiteral("v1"), QStringLiteral("v2"), QStringLiteral("more")})
                                       : (QStringList{QStringLiteral("v2"), QStringLiteral("more")}));

        chat.tick({name});
        chat.vm->git()->setCommitMessage(QStringLiteral("only the odd one"));
        test::runSync(chat.vm->git()->commit());
        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        // Without core.quotepath=off git would print the bytes of the non-ASCII name as escapes,
        // and the comparison with the plain name would fail.
        QCOMPARE(chat.repository.git({QStringLiteral("-c"), QStringLiteral("core.quotepath=off"), QStringLiteral("show"),
                                      QStringLiteral("--name-only"), QStringLiteral("--format="), QStringLiteral("HEAD")}),
                 name + u'\n');
        // The user's index is as it was: the look-alike is not staged.
        QCOMPARE(chat.repository.git({QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--name-only")}),
                 QString());
        // The look-alike must be the sole file left, in the state it had before. With -z names
        // come unquoted and end in a zero byte; with -uall files inside a new folder are listed
        // one by one, so the row gives "Dir x/f.swift" and not just "Dir x/".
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
        // Three lines without a newline at the end, so the count of pieces and the count of lines
        // are both 3.
        chat.repository.write(QStringLiteral("App/New Dir/N.swift"), "1\n2\n3");
        chat.repository.write(QStringLiteral("Other/B.swift"), "b2\n");
        chat.repository.write(QStringLiteral("Other/X.swift"), "x\n");
        chat.repository.write(QStringLiteral("Root.md"), "r2\n");
        // A file named like the project folder's prefix is not part of it.
        chat.repository.write(QStringLiteral("AppX.swift"), "x\n");
        // The project is opened only now, after the files are written. Git's root stays one level
        // up, which is why the listed paths still begin with "App/".
        chat.openProject(chat.repository.filePath(QStringLiteral("App")));

        test::runSync(chat.vm->git()->loadChanges());
        QVERIFY2(chat.vm->git()->loadError().isEmpty(), qPrintable(chat.vm->git()->loadError()));
        QCOMPARE(chat.listedPaths(), (QStringList{QStringLiteral("App/A.swift"), QStringLiteral("App/New Dir/N.swift")}));
        // "a, b" became "a, B, c", so two lines were added and one removed.
        QCOMPARE(chat.vm->git()->changedFiles().at(0).additions, 2);
        QCOMPARE(chat.vm->git()->changedFiles().at(0).deletions, 1);
        QCOMPARE(chat.vm->git()->changedFiles().at(1).additions, 3);

        // Gives git's view of all that lies outside App/, asked afresh at each call. An entry is
        // two state letters, a space and the path, so mid(3) leaves the path. The slash in "App/"
        // keeps AppX.swift in the result. Staging or committing one of these files would change
        // its letters or drop its entry, so comparing with the first result shows any reach beyond
        // the project.
        const auto statusOutsideApp = [&] {
            QStringList lines = chat.repository.git({QStringLiteral("status"), QStringLiteral("--porcelain"),
                                                     QStringLiteral("-z"), QStringLiteral("-uall")})
                                    .split(QChar(u'\0'), Qt::SkipEmptyParts);
            lines.removeIf([](const QString &line) { return line.mid(3).startsWith(QStringLiteral("App/")); });
            std::sort(lines.begin(), lines.end());
            return lines.join(u'\n') + u'\n';
        };
        // The expected text is spelled out once, so the later comparisons with it can't pass on an
        // empty result. After sorting, the modified files come before the untracked ones, since a
        // space sorts before a question mark.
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
        // Add All has also staged N.swift, which is not ticked here. It must stay out of the
        // commit even though the index holds it.
        chat.vm->git()->setCommitMessage(QStringLiteral("app only"));
        test::runSync(chat.vm->git()->commit());
        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        QCOMPARE(chat.repository.git({QStringLiteral("show"), QStringLiteral("--name-only"), QStringLiteral("--format="),
                                      QStringLiteral("HEAD")}),
                 QStringLiteral("App/A.swift\n"));
        QCOMPARE(statusOutsideApp(), before);

        // The stash takes the project's files and leaves the others.
        const std::optional<GitStashOutcome> stash = test::runSync(chat.vm->git()->stashAllChanges());
        // The outcome is optional and is tested before use. A.swift has just been committed, so
        // N.swift, new and staged, is what the stash has to take.
        QVERIFY2(stash && !stash->stash.isEmpty(), qPrintable(chat.vm->errorMessage()));
        QVERIFY(stash->leftFiles.isEmpty());
        // Checked on disk, because an empty list alone would not show that the new file was really
        // put away.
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
        // The script notes its arguments in a file beside itself, so a later check can tell that
        // it ran and how it was called. Its exit code of 1 tells git that it has no answer, and
        // git then examines the files itself.
        chat.repository.write(QStringLiteral(".git/monitor"),
                              "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/monitor-ran\"\nexit 1\n");
        QFile::setPermissions(chat.repository.filePath(QStringLiteral(".git/monitor")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        chat.repository.git({QStringLiteral("config"), QStringLiteral("core.fsmonitor"),
                             chat.repository.filePath(QStringLiteral(".git/monitor"))});
        // Plain git starts it.
        chat.repository.git({QStringLiteral("status")});
        QVERIFY(chat.repository.exists(monitorMark));
        // The mark goes away again, so that one found later can only come from the view model's
        // calls.
        QFile::remove(chat.repository.filePath(monitorMark));

        test::runSync(chat.vm->git()->loadChanges());
        QCOMPARE(chat.listedPaths(), (QStringList{QStringLiteral("A.swift"), QStringLiteral("New.swift")}));
        QCOMPARE(chat.vm->git()->changedFiles().first().additions, 1);
        // One file is modified and the other new, so the preview is tried on both kinds.
        for (const GitFileChange &file : chat.vm->git()->changedFiles())
            QVERIFY(!test::runSync(chat.vm->git()->loadDiffPreview(file)).lines.isEmpty());
        // Creating a checkpoint needs the current branch and commit from git, so it counts among
        // the reads that must not start the monitor.
        chat.vm->checkpoints()->setName(QStringLiteral("before"));
        test::runSync(chat.vm->checkpoints()->create());
        test::runSync(chat.vm->checkpoints()->load());
        QCOMPARE(chat.vm->checkpoints()->checkpoints().size(), 1);
        // On failure the mark's content is printed, which shows the arguments of each run of the
        // monitor.
        QVERIFY2(!chat.repository.exists(monitorMark), chat.repository.read(monitorMark).constData());

        const QString hookMark = QStringLiteral(".git/pre-commit-ran");
        makeHook(chat.repository, "#!/bin/sh\ntouch \"$(git rev-parse --git-dir)/pre-commit-ran\"\n");
        chat.tick({QStringLiteral("A.swift")});
        chat.vm->git()->setCommitMessage(QStringLiteral("second"));
        test::runSync(chat.vm->git()->commit());
        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        QVERIFY(chat.repository.exists(hookMark));
        // The commit may have started the monitor as well. Removing the mark ties the last check
        // to the stash alone, which still has New.swift to take.
        QFile::remove(chat.repository.filePath(monitorMark));
        const std::optional<GitStashOutcome> stash = test::runSync(chat.vm->git()->stashAllChanges());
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
        // The driver's name "ev.il=x" is awkward on purpose. Git finds it between the first and
        // the last dot of "filter.ev.il=x.clean", but a setting passed as -c key=value is cut at
        // its first "=", so that form can't name this driver.
        GitChat chat;
        chat.repository.write(QStringLiteral(".gitattributes"),
                              "*.txt filter=ev.il=x diff=shown\n*.md filter=served diff=shown\n");
        chat.repository.write(QStringLiteral("A.txt"), "a\n");
        chat.repository.write(QStringLiteral("B.md"), "b\n");
        // The programs are configured after this commit, so the first versions are stored without
        // running any of them.
        chat.repository.commitAll(QStringLiteral("start"));
        chat.repository.write(QStringLiteral("A.txt"), "a\na2\n");
        chat.repository.write(QStringLiteral("B.md"), "b\nb2\n");
        // Writes an executable script into .git that adds its own path to the file "ran" and then
        // does the body's work. It returns the full path for use in the config. As all the scripts
        // write to the same file, one look at it tells which of them were started.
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
        // A required filter that can't run is an error to git, not a reason to pass the content
        // through. Merely blanking the clean command would therefore make reading A.txt fail.
        config(QStringLiteral("filter.ev.il=x.required"), QStringLiteral("true"));
        // This program prints nothing, so if a preview did go through it, the preview would have
        // no lines.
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
        // Set only after the two plain git calls: the script quits without serving git, and the
        // diff of B.md would otherwise have met it.
        config(QStringLiteral("filter.served.process"), program(QStringLiteral("process"), "exit 1\n"));

        test::runSync(chat.vm->git()->loadChanges());
        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        QCOMPARE(chat.listedPaths(), (QStringList{QStringLiteral("A.txt"), QStringLiteral("B.md")}));
        for (const GitFileChange &file : chat.vm->git()->changedFiles()) {
            // Both files grew by one line, so a count of 1 shows that the lines are still counted
            // with the programs left out.
            QCOMPARE(file.additions, 1);
            const QList<DiffLine> lines = test::runSync(chat.vm->git()->loadDiffPreview(file)).lines;
            QVERIFY(!lines.isEmpty());
        }
        // On failure this prints the paths of the scripts that were started.
        QVERIFY2(!chat.repository.exists(mark), chat.repository.read(mark).constData());

        // Ticking A.txt alone makes the commit depend on the clean filter, which passes the
        // content through unchanged and leaves its mark.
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
        // The id goes to a temporary name first and is then moved, so the test can't find the file
        // while it is still empty. exec puts sleep in the place of the shell under the same id, so
        // the noted id is that of the process that lingers.
        makeHook(chat.repository, "#!/bin/sh\necho $$ > \"$(git rev-parse --git-dir)/hook.pid.tmp\"\n"
                                  "mv \"$(git rev-parse --git-dir)/hook.pid.tmp\" \"$(git rev-parse --git-dir)/hook.pid\"\n"
                                  "exec sleep 600\n");

        // The view model is passed as a parameter because the coroutine keeps its own copy of
        // parameters, while captures would live in the lambda. The view model is destroyed while
        // this waits, so nothing may use vm after the co_await.
        const auto commit = [](ChatViewModel *vm) -> QCoro::Task<void> { co_await vm->git()->commit(); };
        // Started without waiting for its end: the hook sleeps, and the test has to go on to
        // destroy the view model meanwhile.
        spawn(commit(chat.vm.get()), QStringLiteral("slow git commit"));
        QVERIFY(test::spinUntil([&] { return QFileInfo::exists(pidFile); }, 20000));
        bool parsed = false;
        const pid_t hookPid = static_cast<pid_t>(chat.repository.read(QStringLiteral(".git/hook.pid")).trimmed().toInt(&parsed));
        // A failed conversion gives 0, and with no real id the check at the end would look at the
        // wrong process or none.
        QVERIFY(parsed && hookPid > 0);

        // The step under test. Destroying the view model has to stop git and the hook, and the
        // wait that follows succeeds only if the commit's coroutine comes to its end too.
        chat.vm.reset();
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        // Gone, or a zombie waiting for its new parent to reap it.
        const auto hookRuns = [hookPid] {
            // The entry under /proc disappears once the process has been reaped, so a file that
            // can't be opened means it is gone.
            QFile stat(QStringLiteral("/proc/%1/stat").arg(hookPid));
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray line = stat.readAll();
            // The state letter stands two places after the bracket that closes the program's name.
            // In "4242 (sleep) S 1" the bracket is at 11 and the S at 13. The last bracket is
            // searched for, since a name may itself contain brackets or spaces.
            const qsizetype state = line.lastIndexOf(')') + 2;
            // The length is checked first, so an empty read counts as not running instead of
            // reading past the end.
            return state < line.size() && line.at(state) != 'Z';
        };
        // Ending a process takes effect a little later, so the state is polled instead of being
        // checked once.
        QVERIFY(test::spinUntil([&] { return !hookRuns(); }, 20000));
    }
};

} // namespace chat_git_test

// The class with Q_OBJECT is declared in this .cpp and not in a header, so moc's output has to be
// included here, after the class, for its slots to be found.
TANDRO_TEST_MAIN(chat_git_test::ChatGitTest)
#include "tst_chat_git.moc"
