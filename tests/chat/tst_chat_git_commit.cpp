// Committing from the commit dialog's view model against a real repository:
// exactly the ticked files go in, as staged, however the index stood before, and Cancel
// ends git's work and puts the index back.
#include "chat/ChatViewModel.h"

#include "apply/GitService.h"
#include "chat/ChatTestRepository.h"
#include "support/ChatFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>

namespace chat_git_commit_test {

using namespace tandro;

namespace {

// Ties a view model with a real git service to a repository on disk, so that a test acts through
// the view model and reads the result back with git itself. The view model is declared last and is
// therefore destroyed first, while the fixture and the repository still exist.
struct CommitChat {
    test::ChatFixture fixture;
    test::ChatTestRepository repository;
    std::unique_ptr<ChatViewModel> vm;

    CommitChat()
    {
        // The project path is set before the view model is built, so it can never see a context
        // without the repository.
        CodeContext context;
        context.projectPath = repository.path();
        fixture.observer->context = context;
        ChatServices services = fixture.services();
        // Replaces whatever git service the fixture handed out, because these tests need real
        // commits.
        services.gitService = std::make_shared<GitService>();
        vm = std::make_unique<ChatViewModel>(std::move(services));
        test::ChatFixture::settle();
    }
    // Lists the changes and ticks only these paths.
    void tick(const QStringList &paths)
    {
        test::runSync(vm->git()->loadChanges());
        QList<GitFileChange> files = vm->git()->changedFiles();
        // Writes the tick both ways, so a file ticked by default is cleared when it is not named.
        // A path that is not in the list is passed over without an error.
        for (GitFileChange &file : files)
            file.isSelected = paths.contains(file.path);
        // The loop changed a local copy of the list, so the ticks count only once it is handed
        // back.
        vm->git()->setChangedFiles(files);
    }
    // Gives the names in HEAD one to a line, in git's path order. Without renames detected, a
    // moved file shows as both its old and its new name, and the empty format drops the commit's
    // header.
    QString committed() const
    {
        return repository.git({QStringLiteral("-c"), QStringLiteral("core.quotepath=off"), QStringLiteral("show"),
                               QStringLiteral("--name-only"), QStringLiteral("--no-renames"), QStringLiteral("--format="),
                               QStringLiteral("HEAD")});
    }
    // Lists each untracked file by itself, where git would otherwise name just the folder that
    // holds it.
    QString status() const
    {
        return repository.git({QStringLiteral("-c"), QStringLiteral("core.quotepath=off"), QStringLiteral("status"),
                               QStringLiteral("--porcelain"), QStringLiteral("-uall")});
    }
};

struct CommitCase {
    QString name;
    // Runs after the first commit, so Base.swift and Other.swift are already tracked.
    std::function<void(CommitChat &)> arrange;
    QStringList ticked;
    // What the new commit holds, and what git status shows after it.
    QString committed;
    // In git's short form the first column compares the index with HEAD, the second the working
    // tree with the index.
    QString statusAfter;
    // A file whose committed text is checked, and that text.
    QString checkedFile;
    QByteArray checkedText;
};

QList<CommitCase> commitCases()
{
    return {
        {QStringLiteral("new files whose names look like patterns or options"),
         [](CommitChat &chat) {
             // Read as a pattern, *.txt would take in all five files and [ab].txt would match
             // a.txt and b.txt, while -n.txt could pass for an option. The two plain files are
             // there to be caught by such a mistake and must stay untracked.
             for (const char *name : {"*.txt", "[ab].txt", "a.txt", "-n.txt", "b.txt"})
                 chat.repository.write(QString::fromLatin1(name), QByteArray(name) + '\n');
         },
         {QStringLiteral("*.txt"), QStringLiteral("[ab].txt"), QStringLiteral("-n.txt")},
         QStringLiteral("*.txt\n-n.txt\n[ab].txt\n"),
         QStringLiteral("?? a.txt\n?? b.txt\n"),
         {},
         {}},
        {QStringLiteral("a file the user staged and did not tick stays staged"),
         [](CommitChat &chat) {
             chat.repository.write(QStringLiteral("Mine.swift"), "mine\n");
             chat.repository.git({QStringLiteral("add"), QStringLiteral("Mine.swift")});
             chat.repository.write(QStringLiteral("Theirs.swift"), "theirs\n");
         },
         {QStringLiteral("Theirs.swift")},
         QStringLiteral("Theirs.swift\n"),
         QStringLiteral("A  Mine.swift\n"),
         {},
         {}},
        {QStringLiteral("a ticked file edited after it was staged goes in as staged, its edit stays"),
         [](CommitChat &chat) {
             // Three texts are in play: "base" in HEAD, "staged" in the index and "on disk" in the
             // folder. The commit must take the second, which leaves the index equal to HEAD and
             // the third as an unstaged change, " M".
             chat.repository.write(QStringLiteral("Base.swift"), "staged\n");
             chat.repository.git({QStringLiteral("add"), QStringLiteral("Base.swift")});
             chat.repository.write(QStringLiteral("Base.swift"), "on disk\n");
         },
         {QStringLiteral("Base.swift")},
         QStringLiteral("Base.swift\n"),
         QStringLiteral(" M Base.swift\n"),
         QStringLiteral("Base.swift"),
         "staged\n"},
        {QStringLiteral("a removed and a renamed file"),
         [](CommitChat &chat) {
             // Both commands stage their own work. The rename is ticked as one entry, "Other.swift
             // -> Moved.swift", yet the commit must hold both of its sides.
             chat.repository.git({QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("Base.swift")});
             chat.repository.git({QStringLiteral("mv"), QStringLiteral("Other.swift"), QStringLiteral("Moved.swift")});
         },
         {QStringLiteral("Base.swift"), QStringLiteral("Other.swift -> Moved.swift")},
         QStringLiteral("Base.swift\nMoved.swift\nOther.swift\n"),
         QString(),
         {},
         {}},
    };
}

} // namespace

class ChatGitCommitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void commitsExactlyTheTickedFiles_data()
    {
        // The row carries just a position in the list, and the test builds the list again to find
        // its case, so the order must be the same on each call.
        QTest::addColumn<int>("index");
        const QList<CommitCase> cases = commitCases();
        for (int i = 0; i < cases.size(); ++i)
            QTest::newRow(qPrintable(cases.at(i).name)) << i;
    }
    void commitsExactlyTheTickedFiles()
    {
        QFETCH(int, index);
        const CommitCase testCase = commitCases().at(index);
        CommitChat chat;
        chat.repository.write(QStringLiteral("Base.swift"), "base\n");
        chat.repository.write(QStringLiteral("Other.swift"), "other\n");
        chat.repository.git({QStringLiteral("add"), QStringLiteral(".")});
        chat.repository.git({QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("start")});
        testCase.arrange(chat);

        chat.tick(testCase.ticked);
        chat.vm->git()->setCommitMessage(QStringLiteral("ticked"));
        QVERIFY(test::runSync(chat.vm->git()->commit()));
        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        QCOMPARE(chat.committed(), testCase.committed);
        QCOMPARE(chat.status(), testCase.statusAfter);
        // Reads the text from the commit and not from the folder, where it may differ. Cases
        // without a checked file skip this.
        if (!testCase.checkedFile.isEmpty())
            QCOMPARE(chat.repository.git({QStringLiteral("show"), QStringLiteral("HEAD:") + testCase.checkedFile}).toUtf8(),
                     testCase.checkedText);
    }

    // Cancel while the user's pre-commit hook runs: the hook and git end, no
    // commit is made, nothing is reported as failed, and the new files are
    // untracked again. With a staged file left out, the commit runs on a
    // copy of the index, which goes too.
    void cancelEndsGitAndPutsTheIndexBack_data()
    {
        QTest::addColumn<bool>("otherStaged");
        QTest::newRow("the index is the commit") << false;
        QTest::newRow("a staged file left out") << true;
    }
    void cancelEndsGitAndPutsTheIndexBack()
    {
        QFETCH(bool, otherStaged);
        CommitChat chat;
        chat.repository.write(QStringLiteral("Base.swift"), "base\n");
        chat.repository.git({QStringLiteral("add"), QStringLiteral(".")});
        chat.repository.git({QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("start")});
        // This change is staged but never ticked, so it must be kept out of the commit and still
        // be staged after the cancel.
        if (otherStaged) {
            chat.repository.write(QStringLiteral("Base.swift"), "mine\n");
            chat.repository.git({QStringLiteral("add"), QStringLiteral("Base.swift")});
        }
        // Inside .git the marker file cannot show up in git status and upset the comparison below.
        const QString started = chat.repository.filePath(QStringLiteral(".git/hook-started"));
        // The shell writes its own process id and then becomes sleep through exec, so the id noted
        // is that of the process that keeps git waiting.
        chat.repository.write(QStringLiteral(".git/hooks/pre-commit"),
                              "#!/bin/sh\necho $$ > '" + started.toUtf8() + "'\nexec sleep 120\n");
        // Git passes over a hook that is not executable, and the commit would then finish before
        // it could be cancelled.
        QFile::setPermissions(chat.repository.filePath(QStringLiteral(".git/hooks/pre-commit")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        chat.repository.write(QStringLiteral("New.swift"), "new\n");
        chat.tick({QStringLiteral("New.swift")});
        chat.vm->git()->setCommitMessage(QStringLiteral("cancelled"));

        QCoro::Task<bool> committing = chat.vm->git()->commit();
        // Waits for content, not just for the file, since the shell creates it empty before echo
        // writes the id.
        QTRY_VERIFY_WITH_TIMEOUT(QFile(started).size() > 0, 30000);
        QFile pidFile(started);
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const pid_t hook = pid_t(pidFile.readAll().trimmed().toLongLong());
        // Text that is no number turns into 0, and kill with 0 would probe the test's own process
        // group, which always exists.
        QVERIFY(hook > 0);
        chat.vm->git()->cancelCommit();
        QVERIFY(!test::runSync(std::move(committing)));

        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        // Signal 0 sends nothing and only asks whether the process exists. It is polled because
        // the hook may take a moment to go.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(hook, 0) != 0, 10000);
        QCOMPARE(chat.repository.git({QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("HEAD")}),
                 QStringLiteral("1\n"));
        QCOMPARE(chat.status(), otherStaged ? QStringLiteral("M  Base.swift\n?? New.swift\n") : QStringLiteral("?? New.swift\n"));
        // The pattern would also find index.lock or a copy whose name starts with index, so this
        // shows that neither was left in .git.
        QCOMPARE(QDir(chat.repository.filePath(QStringLiteral(".git"))).entryList({QStringLiteral("index*")}, QDir::Files),
                 QStringList{QStringLiteral("index")});
    }
};

} // namespace chat_git_commit_test

TANDRO_TEST_MAIN(chat_git_commit_test::ChatGitCommitTest)
#include "tst_chat_git_commit.moc"
