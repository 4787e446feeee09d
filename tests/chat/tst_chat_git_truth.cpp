// What the user sees is what git gets: a commit takes what the dialog shows
// (a partly staged file as staged), previews of names that are not UTF-8,
// stashes and checkpoint restores that say what git did or could not do,
// and reads that check no signature. Against real git.
#include "chat/ChatGitFixture.h"
#include "chat/UnremovableFolder.h"
#include "support/TestMain.h"

#include <QSignalSpy>

namespace chat_git_truth_test {

using namespace tandro;
using namespace tandro::test::chat_git;

namespace {

const QByteArray tenLines("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
const QByteArray stagedText("one\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
const QByteArray onDisk("one\n2\n3\n4\n5\n6\n7\n8\n9\nDEBUG password=hunter2\n");

// The result of tryGit is dropped, so a failed show reaches the caller only through the text it
// compares. Besides a commit, the revision can name a file's content: "HEAD:f.txt" is the
// committed text and ":g.txt" the staged one.
QString show(const test::ChatTestRepository &repository, const QString &revision)
{
    QString output;
    repository.tryGit({QStringLiteral("show"), revision}, &output);
    return output;
}

// f.txt with its first line changed and staged, and its last line changed
// after that and not staged.
void stagePartly(const test::ChatTestRepository &repository)
{
    // The add has to lie between the two writes: git stages the content it finds at that moment,
    // so the second write changes the disk and leaves the index alone.
    repository.write(QStringLiteral("f.txt"), stagedText);
    repository.git({QStringLiteral("add"), QStringLiteral("f.txt")});
    repository.write(QStringLiteral("f.txt"), onDisk);
}

// The preview's lines as "+text", "-text" or " text".
QStringList previewLines(const GitDiffPreview &preview)
{
    QStringList lines;
    // A line that is neither added nor removed gets a space, whatever other type it has.
    for (const DiffLine &line : preview.lines)
        lines.append((line.type == DiffLineType::added ? u'+' : line.type == DiffLineType::removed ? u'-' : u' ') +
                     line.content);
    return lines;
}

// Hands out a pointer into the change list, or null when the path is not listed. It must be looked
// up after loadChanges and not be kept across another load, which may replace the entries.
const GitFileChange *listed(const GitChat &chat, const QString &path)
{
    for (const GitFileChange &file : chat.vm->git()->changedFiles())
        if (file.path == path)
            return &file;
    return nullptr;
}

// The first commit ("start", f.txt "base"), with the checkpoint "start" at it.
QUuid checkpointAtStart(GitChat &chat)
{
    // The commit comes first because the checkpoint is to stand at it, and the name is set before
    // create, which takes no name itself.
    chat.repository.write(QStringLiteral("f.txt"), "base\n");
    chat.repository.commitAll(QStringLiteral("start"));
    chat.vm->checkpoints()->setName(QStringLiteral("start"));
    // QVERIFY returns without a value, which a function returning a QUuid cannot do, so a failed
    // setup ends the test program here.
    if (!test::runSync(chat.vm->checkpoints()->create()))
        qFatal("checkpoint not created");
    return chat.vm->checkpoints()->checkpoints().first().id;
}

// One line for each branch under checkpoint/. The restore tests read an empty answer as a sign
// that a restore stopped before it made its branch.
QString checkpointBranches(const GitChat &chat)
{
    return chat.repository.git({QStringLiteral("branch"), QStringLiteral("--list"), QStringLiteral("checkpoint/*")});
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// one of the same name. Each test builds a GitChat of its own, so no test depends on what another
// left behind.
class ChatGitTruthTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A partly staged file is listed with its staged counts, previewed as
    // staged and committed as staged; its unstaged change stays unstaged,
    // and a staged file not ticked stays staged.
    void aCommitTakesWhatTheDialogShows_data()
    {
        QTest::addColumn<bool>("otherStaged");
        QTest::addColumn<bool>("firstCommit");
        QTest::newRow("partly staged file alone") << false << false;
        QTest::newRow("beside a staged file not ticked") << true << false;
        QTest::newRow("before the first commit") << false << true;
    }
    void aCommitTakesWhatTheDialogShows()
    {
        QFETCH(bool, otherStaged);
        QFETCH(bool, firstCommit);
        GitChat chat;
        // Skipping this leaves the repository without a HEAD, so the staged f.txt has nothing to
        // be compared with and counts as a new file.
        if (!firstCommit) {
            chat.repository.write(QStringLiteral("f.txt"), tenLines);
            chat.repository.write(QStringLiteral("g.txt"), "g\n");
            chat.repository.commitAll(QStringLiteral("start"));
        }
        stagePartly(chat.repository);
        if (otherStaged) {
            chat.repository.write(QStringLiteral("g.txt"), "g2\n");
            chat.repository.git({QStringLiteral("add"), QStringLiteral("g.txt")});
        }
        test::runSync(chat.vm->git()->loadChanges());
        const GitFileChange *file = listed(chat, QStringLiteral("f.txt"));
        QVERIFY(file);
        QVERIFY(file->isPartlyStaged && file->isStaged);
        // Against the commit, the staged text replaces "1" with "one": one line added, one
        // deleted. Counting the disk text would give two of each. With no commit all 10 staged
        // lines are additions; the disk text has 10 lines as well, so in that row it is the
        // preview check below that tells the two apart.
        QCOMPARE(file->additions, firstCommit ? 10 : 1);
        QCOMPARE(file->deletions, firstCommit ? 0 : 1);
        const QStringList preview = previewLines(test::runSync(chat.vm->git()->loadDiffPreview(*file)));
        QVERIFY2(preview.contains(QStringLiteral("+one")), qPrintable(preview.join(u'|')));
        QVERIFY2(!preview.join(u'|').contains(QStringLiteral("DEBUG")), qPrintable(preview.join(u'|')));

        // g.txt is left unticked even where it is staged, so the commit has to pass over something
        // already in the index.
        chat.tick({QStringLiteral("f.txt")});
        chat.vm->git()->setCommitMessage(QStringLiteral("staged part"));
        QVERIFY(test::runSync(chat.vm->git()->commit()));
        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        QCOMPARE(show(chat.repository, QStringLiteral("HEAD:f.txt")).toUtf8(), stagedText);
        QCOMPARE(committedNames(chat.repository), QStringLiteral("f.txt\n"));
        QCOMPARE(chat.repository.read(QStringLiteral("f.txt")), onDisk);
        // In git's short status the first column compares the index with HEAD and the second the
        // disk with the index. " M f.txt" means the staged part is committed and the disk change
        // is still unstaged; "M  g.txt" means g.txt is still staged.
        QCOMPARE(untrackedAndChanged(chat.repository),
                 otherStaged ? QStringLiteral(" M f.txt\nM  g.txt\n") : QStringLiteral(" M f.txt\n"));
        if (otherStaged)
            QCOMPARE(show(chat.repository, QStringLiteral(":g.txt")), QStringLiteral("g2\n"));
    }

    // While a merge is under way its commit must take every staged file: a
    // commit of some is refused with git's reason, and one of all concludes it.
    void aPartialCommitDuringAMergeIsRefused()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral("a.txt"), "a\n");
        chat.repository.write(QStringLiteral("b.txt"), "b\n");
        chat.repository.commitAll(QStringLiteral("start"));
        chat.repository.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("side")});
        chat.repository.write(QStringLiteral("a.txt"), "a side\n");
        chat.repository.commitAll(QStringLiteral("side"));
        // main gets no commit of its own after "start", so a plain merge would just move it
        // forward to side. --no-ff forces a real merge, and --no-commit stops it before its
        // commit, with a.txt staged and MERGE_HEAD set.
        chat.repository.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("main")});
        chat.repository.git({QStringLiteral("merge"), QStringLiteral("-q"), QStringLiteral("--no-ff"),
                             QStringLiteral("--no-commit"), QStringLiteral("side")});
        // The index now holds a.txt from the merge and b.txt from the user, so ticking b.txt alone
        // asks for a partial commit.
        chat.repository.write(QStringLiteral("b.txt"), "b mine\n");
        chat.repository.git({QStringLiteral("add"), QStringLiteral("b.txt")});
        test::runSync(chat.vm->git()->loadChanges());
        chat.tick({QStringLiteral("b.txt")});
        chat.vm->git()->setCommitMessage(QStringLiteral("some"));
        QVERIFY(!test::runSync(chat.vm->git()->commit()));
        QVERIFY2(chat.vm->errorMessage().contains(QStringLiteral("cannot do a partial commit during a merge")),
                 qPrintable(chat.vm->errorMessage()));
        // MERGE_HEAD exists while the merge is open. Finding it shows that the refused commit did
        // not end or abandon the merge.
        QVERIFY(chat.repository.tryGit({QStringLiteral("rev-parse"), QStringLiteral("-q"), QStringLiteral("--verify"),
                                        QStringLiteral("MERGE_HEAD")}));

        chat.tickAll();
        QVERIFY(test::runSync(chat.vm->git()->commit()));
        // The output is the commit's id followed by the ids of its parents. Three words mean two
        // parents, hence a merge commit; an ordinary commit would give two.
        QCOMPARE(chat.repository.git({QStringLiteral("rev-list"), QStringLiteral("--parents"), QStringLiteral("-n1"),
                                      QStringLiteral("HEAD")})
                     .split(u' ')
                     .size(),
                 3);
    }

    // Two names that are not UTF-8 and differ in that byte only: each
    // preview shows its own change.
    void aNameThatIsNotUtf8HasItsPreview()
    {
        GitChat chat;
        // A lone byte e9 or e8 before a dot is not valid UTF-8. Decoded to text, both names can
        // come out the same, with a replacement character in that place, so a preview that went by
        // the decoded name could show the wrong file.
        writeRawName(chat.repository.path(), "caf\xe9.txt", "first\n");
        writeRawName(chat.repository.path(), "caf\xe8.txt", "second\n");
        chat.repository.commitAll(QStringLiteral("start"));
        writeRawName(chat.repository.path(), "caf\xe9.txt", "first changed\n");
        writeRawName(chat.repository.path(), "caf\xe8.txt", "second changed\n");
        test::runSync(chat.vm->git()->loadChanges());
        QCOMPARE(chat.vm->git()->changedFiles().size(), 2);
        for (const GitFileChange &file : chat.vm->git()->changedFiles()) {
            // gitPath is compared as raw bytes, which is what still tells the two files apart.
            const QByteArray word = file.gitPath == "caf\xe9.txt" ? "first" : "second";
            const QStringList preview = previewLines(test::runSync(chat.vm->git()->loadDiffPreview(file)));
            // The whole preview must match, so a line from the other file would fail too: for the
            // e9 name it is "-first" and "+first changed", nothing else.
            QCOMPARE(preview, (QStringList{u'-' + QString::fromLatin1(word), u'+' + QString::fromLatin1(word + " changed")}));
        }
    }

    // A lock another git left stops the stash without a word from git: the
    // failure names the lock, and the list is read again.
    void aStaleLockIsNamed()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral("a.txt"), "a\n");
        chat.repository.commitAll(QStringLiteral("start"));
        chat.repository.write(QStringLiteral("a.txt"), "a2\n");
        // Git creates this file before it writes the index and gives up if it is already there, so
        // an empty file is enough to block the stash.
        chat.repository.write(QStringLiteral(".git/index.lock"), "");
        // Connected just before the stash, so that whatever it records comes from the stash call
        // and the reload that follows it.
        QSignalSpy reloaded(chat.vm->git(), &ChatGit::isLoadingChanged);
        QVERIFY(!test::runSync(chat.vm->git()->stashAllChanges()));
        const QString failure = chat.vm->errorMessage();
        QVERIFY2(failure.startsWith(QStringLiteral("Failed to stash: ")) &&
                     failure.contains(chat.repository.filePath(QStringLiteral(".git/index.lock")) +
                                      QStringLiteral("': File exists.")),
                 qPrintable(failure));
        QVERIFY(!reloaded.isEmpty());
        // This test never calls loadChanges itself, so the entry comes from the reading done after
        // the failure, and it shows a.txt still changed.
        QCOMPARE(chat.listedPaths(), QStringList{QStringLiteral("a.txt")});
    }

    // Git makes the stash and then cannot take a file out of the working
    // tree: the stash, what it holds and what stayed are all told.
    void aHalfDoneStashSaysWhatHappened()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral("a.txt"), "a\n");
        chat.repository.commitAll(QStringLiteral("start"));
        // One tracked change and two untracked files. Git can delete z.txt but not the file in the
        // folder blocked below, which makes the stash stop halfway.
        chat.repository.write(QStringLiteral("a.txt"), "a2\n");
        chat.repository.write(QStringLiteral("z.txt"), "z\n");
        chat.repository.write(QStringLiteral("kept/u.txt"), "u\n");
        test::UnremovableFolder kept(chat.repository.filePath(QStringLiteral("kept")));
        // If the folder cannot be blocked, the stash would simply succeed and the checks for files
        // left behind would fail for no good reason.
        if (!kept.isValid())
            QSKIP("no folder can be made unremovable here");
        const std::optional<GitStashOutcome> outcome = test::runSync(chat.vm->git()->stashAllChanges());
        // Released ahead of the checks, because a failing check leaves the function at once.
        kept.release();
        // A stash that was made but not fully cleaned up still gives an outcome; its failure
        // member carries what went wrong.
        QVERIFY2(outcome, qPrintable(chat.vm->errorMessage()));
        QVERIFY(outcome->stash.startsWith(QStringLiteral("stash@{0}: ")));
        // The comparison includes the order, by path, and covers the untracked files as well as
        // the tracked one.
        QCOMPARE(outcome->heldFiles, (QStringList{QStringLiteral("a.txt"), QStringLiteral("kept/u.txt"),
                                                  QStringLiteral("z.txt")}));
        QVERIFY2(outcome->leftFiles.contains(QStringLiteral("kept/u.txt")), qPrintable(outcome->leftFiles.join(u',')));
        // z.txt could be deleted, so it must not be reported as left just because another file
        // was.
        QVERIFY(!outcome->leftFiles.contains(QStringLiteral("z.txt")));
        QVERIFY2(outcome->failure.contains(QStringLiteral("kept/u.txt")), qPrintable(outcome->failure));
        const QString report = ChatGit::stashReportText(*outcome);
        QVERIFY2(report.contains(QStringLiteral("Git could not take")) && report.contains(QStringLiteral("kept/u.txt")) &&
                     report.contains(QStringLiteral("Git said: ")),
                 qPrintable(report));
        // The list shows what is left.
        QVERIFY(chat.listedPaths().contains(QStringLiteral("kept/u.txt")));
        QVERIFY(!chat.listedPaths().contains(QStringLiteral("z.txt")));
    }

    // A repository that asks for signatures to be shown names a program to
    // check them: the chat's reads (the list, the stash's look at its list,
    // the checkpoints) never start it; plain git does.
    void readsCheckNoSignature()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral("a.txt"), "a\n");
        chat.repository.commitAll(QStringLiteral("start"));
        const QString marker = chat.plain.filePath(QStringLiteral("gpg-ran"));
        const QString program = chat.plain.filePath(QStringLiteral("gpg"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Each start adds a line to the marker file, so its mere existence proves that git ran the
        // program. The path is quoted for the shell because it may contain spaces.
        script.write("#!/bin/sh\necho ran >> '" + QFile::encodeName(marker) + "'\nexit 1\n");
        script.close();
        // Without the execute permission git could not start the script, and the marker would be
        // missing for the wrong reason.
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        chat.repository.git({QStringLiteral("config"), QStringLiteral("log.showSignature"), QStringLiteral("true")});
        chat.repository.git({QStringLiteral("config"), QStringLiteral("gpg.program"), program});
        // A stash entry whose commit carries a signature.
        const QString tree = chat.repository.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD^{tree}")}).trimmed();
        const QString parent = chat.repository.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).trimmed();
        // A commit object written by hand. The signature's further lines start with a space, which
        // makes them part of the gpgsig header, even the blank one; the first truly empty line
        // ends the headers, and "signed" is the message.
        chat.repository.write(QStringLiteral(".git/signed"),
                              "tree " + tree.toUtf8() + "\nparent " + parent.toUtf8() +
                                  "\nauthor a <a@b> 1700000000 +0000\ncommitter a <a@b> 1700000000 +0000\n"
                                  "gpgsig -----BEGIN PGP SIGNATURE-----\n \n AAAA\n -----END PGP SIGNATURE-----\n\nsigned\n");
        // -w stores the object in the repository, not just computes its id, so that a ref can
        // point to it.
        const QString signedCommit = chat.repository.git({QStringLiteral("hash-object"), QStringLiteral("-t"),
                                                          QStringLiteral("commit"), QStringLiteral("-w"),
                                                          QStringLiteral(".git/signed")})
                                         .trimmed();
        // git stash list reads the reflog of refs/stash, so the ref alone would list nothing. The
        // -m text is what the list shows for the entry.
        chat.repository.git({QStringLiteral("update-ref"), QStringLiteral("--create-reflog"), QStringLiteral("-m"),
                             QStringLiteral("On main: signed"), QStringLiteral("refs/stash"), signedCommit});
        // Gives stashAllChanges something to stash; its entry then goes on top of the signed one.
        chat.repository.write(QStringLiteral("a.txt"), "a2\n");

        test::runSync(chat.vm->git()->loadChanges());
        QVERIFY(test::runSync(chat.vm->git()->stashAllChanges()));
        chat.vm->checkpoints()->setName(QStringLiteral("look"));
        test::runSync(chat.vm->checkpoints()->create());
        test::runSync(chat.vm->checkpoints()->load());
        QVERIFY2(!QFileInfo::exists(marker), "a read checked a signature");
        // The counter-check: plain git, reading the same list with the same settings, does start
        // the program. Without it a setup that never triggers the program would pass as well.
        chat.repository.git({QStringLiteral("stash"), QStringLiteral("list")});
        QVERIFY(QFileInfo::exists(marker));
    }

    // A restore from a detached HEAD whose commits no branch holds waits for
    // the user, naming them; Cancel leaves everything, Restore Anyway goes on.
    void aRestoreThatWouldOrphanCommitsWarnsFirst()
    {
        GitChat chat;
        const QUuid start = checkpointAtStart(chat);
        chat.repository.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--detach")});
        chat.repository.write(QStringLiteral("f.txt"), "tried\n");
        chat.repository.commitAll(QStringLiteral("try it"));
        // The warning names commits by their short id, so the expected text is built from the same
        // form.
        const QString orphan = chat.repository.git({QStringLiteral("rev-parse"), QStringLiteral("--short"),
                                                    QStringLiteral("HEAD")})
                                   .trimmed();
        QSignalSpy restored(chat.vm->checkpoints(), &ChatCheckpoints::restored);

        test::runSync(chat.vm->checkpoints()->restore(start));
        QCOMPARE(chat.vm->checkpoints()->restoreWarning(),
                 QStringLiteral("1 commit on a detached HEAD will be left on no branch: ") + orphan +
                     QStringLiteral(" try it"));
        // No checkpoint branch yet: the restore stopped to ask before it changed anything.
        QCOMPARE(checkpointBranches(chat), QString());
        chat.vm->checkpoints()->cancelRestore();
        QVERIFY(chat.vm->checkpoints()->restoreWarning().isEmpty());
        QCOMPARE(chat.repository.read(QStringLiteral("f.txt")), QByteArray("tried\n"));

        // Cancelling does not count as an answer for later, so the same restore has to warn again.
        test::runSync(chat.vm->checkpoints()->restore(start));
        QVERIFY(!chat.vm->checkpoints()->restoreWarning().isEmpty());
        test::runSync(chat.vm->checkpoints()->confirmRestore());
        QVERIFY(chat.vm->checkpoints()->restoreWarning().isEmpty());
        // The spy has been listening since before the first attempt, so one signal means that
        // neither the cancelled restore nor the waiting one reported itself done.
        QCOMPARE(restored.size(), 1);
        QVERIFY(checkpointBranches(chat).contains(QStringLiteral("checkpoint/start-")));
        QCOMPARE(chat.repository.read(QStringLiteral("f.txt")), QByteArray("base\n"));

        // On a branch nothing is asked.
        test::runSync(chat.vm->checkpoints()->restore(start));
        // HEAD is now on the branch the first restore made, so its commits are held and the
        // restore runs straight through.
        QVERIFY(chat.vm->checkpoints()->restoreWarning().isEmpty());
        QCOMPARE(restored.size(), 2);
    }

    // A restore while git is stopped in a rebase, merge or cherry-pick is
    // refused with the reason; nothing moves.
    void aRestoreDuringAnOperationIsRefused_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("reason");
        QTest::newRow("rebase") << QStringLiteral("rebase") << QStringLiteral("A rebase is under way");
        QTest::newRow("merge") << QStringLiteral("merge") << QStringLiteral("A merge is under way");
        QTest::newRow("cherry-pick") << QStringLiteral("cherry-pick") << QStringLiteral("A cherry-pick is under way");
    }
    void aRestoreDuringAnOperationIsRefused()
    {
        QFETCH(QString, command);
        QFETCH(QString, reason);
        GitChat chat;
        const QUuid start = checkpointAtStart(chat);
        chat.repository.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("side")});
        chat.repository.write(QStringLiteral("f.txt"), "side\n");
        chat.repository.commitAll(QStringLiteral("side"));
        chat.repository.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("main")});
        chat.repository.write(QStringLiteral("f.txt"), "main\n");
        chat.repository.commitAll(QStringLiteral("main"));
        // Both branches changed the single line of f.txt from "base", so each of the three
        // commands stops on a conflict and fails, leaving its operation open.
        QVERIFY(!chat.repository.tryGit({command, QStringLiteral("side")}));
        // Read after the command has stopped, because a rebase has already moved HEAD to side by
        // then. An id taken earlier would differ even if the restore did nothing.
        const QString head = chat.repository.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")});

        test::runSync(chat.vm->checkpoints()->restore(start));
        QVERIFY2(chat.vm->errorMessage().startsWith(QStringLiteral("Cannot restore the checkpoint: ") + reason),
                 qPrintable(chat.vm->errorMessage()));
        QCOMPARE(checkpointBranches(chat), QString());
        QCOMPARE(chat.repository.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}), head);
    }

    // Git switches to the checkpoint's branch but cannot replace a file: the
    // restore says which stayed, in git's words.
    void aRestoreGitCouldNotCompleteNamesTheFilesLeft()
    {
        GitChat chat;
        // Written before checkpointAtStart, whose commit takes it in along with f.txt. The
        // checkpoint therefore holds "1" and the later commit "2".
        chat.repository.write(QStringLiteral("d/x.txt"), "1\n");
        const QUuid start = checkpointAtStart(chat);
        chat.repository.write(QStringLiteral("d/x.txt"), "2\n");
        chat.repository.commitAll(QStringLiteral("second"));
        // Blocked only after the second commit, since the setup still has to write into the
        // folder.
        test::UnremovableFolder folder(chat.repository.filePath(QStringLiteral("d")));
        if (!folder.isValid())
            QSKIP("no folder can be made unremovable here");
        QSignalSpy restored(chat.vm->checkpoints(), &ChatCheckpoints::restored);
        QSignalSpy moved(chat.vm->checkpoints(), &ChatCheckpoints::checkedOut);
        test::runSync(chat.vm->checkpoints()->restore(start));
        folder.release();
        // The two signals tell the stages apart: checkedOut comes once git has switched, while
        // restored, checked below, must not come when a file stayed behind.
        QCOMPARE(moved.size(), 1);
        const QString message = chat.vm->errorMessage();
        QVERIFY2(message.contains(QStringLiteral("these stayed as they were: d/x.txt")) &&
                     message.contains(QStringLiteral("unable to unlink old 'd/x.txt'")),
                 qPrintable(message));
        QVERIFY(restored.isEmpty());
        QCOMPARE(chat.repository.read(QStringLiteral("d/x.txt")), QByteArray("2\n"));
    }
};

} // namespace chat_git_truth_test

TANDRO_TEST_MAIN(chat_git_truth_test::ChatGitTruthTest)
#include "tst_chat_git_truth.moc"
