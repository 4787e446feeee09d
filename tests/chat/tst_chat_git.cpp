#include "chat/ChatViewModel.h"

#include "apply/GitService.h"
#include "chat/ChatTestRepository.h"
#include "store/CheckpointRepository.h"
#include "support/ChatFixture.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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
        QList<GitFileChange> files = vm->changedFiles();
        for (GitFileChange &file : files)
            file.isSelected = paths.contains(file.path);
        vm->setChangedFiles(files);
    }
    QStringList listedPaths() const
    {
        QStringList paths;
        for (const GitFileChange &file : vm->changedFiles())
            paths.append(file.path);
        return paths;
    }
};

} // namespace

class ChatGitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theChangedFilesAreListedWithTheirLineCounts()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral("A.swift"), "one\ntwo\n");
        chat.repository.commitAll(QStringLiteral("start"));
        chat.repository.write(QStringLiteral("A.swift"), "one\nTWO\nthree\n");
        chat.repository.write(QStringLiteral("New File.swift"), "a\nb\nc");
        test::runSync(chat.vm->loadGitChanges());
        QCOMPARE(chat.listedPaths(), (QStringList{QStringLiteral("A.swift"), QStringLiteral("New File.swift")}));
        const GitFileChange &edited = chat.vm->changedFiles().first();
        QCOMPARE(edited.additions, 2);
        QCOMPARE(edited.deletions, 1);
        QVERIFY(!chat.vm->isLoadingGitChanges());

        // A clean tree lists nothing and raises no alert.
        chat.repository.commitAll(QStringLiteral("more"));
        test::runSync(chat.vm->loadGitChanges());
        QVERIFY(chat.vm->changedFiles().isEmpty());
        QVERIFY(!chat.vm->showErrorAlert());
    }

    void aFolderOutsideAnyRepositoryListsNothing()
    {
        GitChat chat;
        QTemporaryDir plain;
        chat.openProject(plain.path());
        chat.vm->setChangedFiles({GitFileChange{}});
        test::runSync(chat.vm->loadGitChanges());
        QVERIFY(chat.vm->changedFiles().isEmpty());
        QVERIFY(!chat.vm->isLoadingGitChanges());
        QVERIFY(!chat.vm->showErrorAlert());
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
        test::runSync(chat.vm->loadGitChanges());
        chat.tick({QStringLiteral("A.swift"), QStringLiteral("D.swift")});
        const QString message = QStringLiteral("Fix \"quotes\" $HOME `date` \\ back\nsecond line; rm -rf x");
        chat.vm->setCommitMessage(message);
        chat.vm->setShowCommitDialog(true);

        test::runSync(chat.vm->commitChanges());

        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        QCOMPARE(chat.repository.git({QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%B")}),
                 message + QStringLiteral("\n\n"));
        QCOMPARE(chat.repository.git({QStringLiteral("show"), QStringLiteral("--name-only"),
                                      QStringLiteral("--format="), QStringLiteral("HEAD")}),
                 QStringLiteral("A.swift\nD.swift\n"));
        QCOMPARE(chat.repository.git({QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--name-only")}),
                 QStringLiteral("C.swift\n"));
        QVERIFY(!chat.vm->showCommitDialog());
        QCOMPARE(chat.vm->commitMessage(), QString());
        QVERIFY(chat.vm->changedFiles().isEmpty());
    }

    void aTickedRenameCommitsBothItsSides()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral("Old Name.swift"), "struct A {}\n");
        chat.repository.write(QStringLiteral("Other.swift"), "struct B {}\n");
        chat.repository.commitAll(QStringLiteral("start"));
        chat.repository.git({QStringLiteral("mv"), QStringLiteral("Old Name.swift"), QStringLiteral("New Name.swift")});
        chat.repository.write(QStringLiteral("Other.swift"), "struct B2 {}\n");
        test::runSync(chat.vm->loadGitChanges());
        chat.tick({QStringLiteral("Old Name.swift -> New Name.swift")});
        chat.vm->setCommitMessage(QStringLiteral("rename"));
        test::runSync(chat.vm->commitChanges());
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
        test::runSync(chat.vm->loadGitChanges());
        chat.tick(ticked);
        chat.vm->setCommitMessage(message);
        test::runSync(chat.vm->commitChanges());
        QCOMPARE(chat.vm->errorMessage(), alert);
        QCOMPARE(chat.vm->changedFiles().size(), 1);
        QVERIFY(!chat.repository.tryGit({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}));
    }

    void aGitFailureIsShownAsAFailure()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral("A.swift"), "a\n");
        chat.repository.write(QStringLiteral(".git/hooks/pre-commit"), "#!/bin/sh\necho 'hook says no' >&2\nexit 1\n");
        QFile::setPermissions(chat.repository.filePath(QStringLiteral(".git/hooks/pre-commit")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        test::runSync(chat.vm->loadGitChanges());
        chat.tick({QStringLiteral("A.swift")});
        chat.vm->setCommitMessage(QStringLiteral("first"));
        chat.vm->setShowCommitDialog(true);
        test::runSync(chat.vm->commitChanges());
        QVERIFY(chat.vm->showErrorAlert());
        QVERIFY2(chat.vm->errorMessage().startsWith(QStringLiteral("Failed to commit: Git command failed: ")),
                 qPrintable(chat.vm->errorMessage()));
        QVERIFY(chat.vm->errorMessage().contains(QStringLiteral("hook says no")));
        QVERIFY(chat.vm->showCommitDialog());
        QCOMPARE(chat.vm->commitMessage(), QStringLiteral("first"));
        QCOMPARE(chat.vm->changedFiles().size(), 1);
    }

    void aCheckpointIsCreatedListedRestoredAndDeleted()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral("A.swift"), "v1\n");
        chat.repository.commitAll(QStringLiteral("v1"));
        const QString v1 = chat.repository.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).trimmed();

        chat.vm->setCheckpointName(QStringLiteral("UI Rework/Phase 1"));
        chat.vm->setCheckpointDescription(QStringLiteral("before the rework"));
        chat.vm->setShowCreateCheckpoint(true);
        test::runSync(chat.vm->createCheckpoint());
        QCOMPARE(chat.vm->checkpoints().size(), 1);
        const ChatViewModel::Checkpoint created = chat.vm->checkpoints().first();
        QCOMPARE(created.branch, QStringLiteral("main"));
        QCOMPARE(created.commitHash, v1);
        QCOMPARE(created.description, QStringLiteral("before the rework"));
        QCOMPARE(chat.vm->checkpointName(), QString());
        QVERIFY(!chat.vm->showCreateCheckpoint());
        QCOMPARE(chat.fixture.analytics->events, QStringList{QStringLiteral("checkpoint_created 1 commit")});

        chat.repository.write(QStringLiteral("A.swift"), "v2\n");
        chat.repository.commitAll(QStringLiteral("v2"));
        const QString v2 = chat.repository.git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).trimmed();

        chat.vm->setCheckpoints({});
        test::runSync(chat.vm->loadCheckpoints());
        QCOMPARE(chat.vm->checkpoints(), QList<ChatViewModel::Checkpoint>{created});

        chat.fixture.clock.advance(std::chrono::seconds(90));
        test::runSync(chat.vm->restoreCheckpoint(created.id));
        QVERIFY2(!chat.vm->showErrorAlert(), qPrintable(chat.vm->errorMessage()));
        const QString branch =
            QStringLiteral("checkpoint/ui-rework-phase-1-%1").arg(chat.fixture.clock.now().toSecsSinceEpoch());
        QCOMPARE(chat.repository.git({QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")})
                     .trimmed(),
                 branch);
        QCOMPARE(chat.repository.read(QStringLiteral("A.swift")), QByteArray("v1\n"));
        QCOMPARE(chat.repository.git({QStringLiteral("rev-parse"), QStringLiteral("main")}).trimmed(), v2);
        QCOMPARE(chat.fixture.analytics->events.last(), QStringLiteral("checkpoint_restored 90"));
        QCOMPARE(chat.vm->checkpoints().size(), 1);

        test::runSync(chat.vm->deleteCheckpoint(created.id));
        QVERIFY(chat.vm->checkpoints().isEmpty());
        test::runSync(chat.vm->loadCheckpoints());
        QVERIFY(chat.vm->checkpoints().isEmpty());
    }

    void aNameGitRefusesCreatesNoBranch()
    {
        GitChat chat;
        chat.repository.write(QStringLiteral("A.swift"), "v1\n");
        chat.repository.commitAll(QStringLiteral("v1"));
        chat.vm->setCheckpointName(QStringLiteral("bad..name~^:"));
        test::runSync(chat.vm->createCheckpoint());
        const QUuid id = chat.vm->checkpoints().first().id;
        test::runSync(chat.vm->restoreCheckpoint(id));
        QVERIFY(chat.vm->showErrorAlert());
        QVERIFY2(chat.vm->errorMessage().startsWith(QStringLiteral("Failed to restore: Git command failed: ")),
                 qPrintable(chat.vm->errorMessage()));
        QCOMPARE(chat.repository.git({QStringLiteral("branch"), QStringLiteral("--format=%(refname:short)")}),
                 QStringLiteral("main\n"));
    }

    // A stored hash reaches git only as a plain hexadecimal object name.
    void aMalformedCommitHashIsRefused_data()
    {
        QTest::addColumn<QString>("hash");
        QTest::newRow("option") << QStringLiteral("--orphan=evil");
        QTest::newRow("too short") << QStringLiteral("abc");
        QTest::newRow("revision expression") << QStringLiteral("HEAD~1");
        QTest::newRow("upper case") << QStringLiteral("ABCDEF1");
        QTest::newRow("trailing newline") << QStringLiteral("abcdef1\n");
    }
    void aMalformedCommitHashIsRefused()
    {
        QFETCH(QString, hash);
        GitChat chat;
        chat.repository.write(QStringLiteral("A.swift"), "v1\n");
        chat.repository.commitAll(QStringLiteral("v1"));
        chat.vm->setCheckpointName(QStringLiteral("good"));
        test::runSync(chat.vm->createCheckpoint());
        ChatViewModel::Checkpoint stored = chat.vm->checkpoints().first();
        stored.commitHash = hash;
        chat.vm->setCheckpoints({stored});
        test::runSync(chat.vm->restoreCheckpoint(stored.id));
        QCOMPARE(chat.vm->errorMessage(), QStringLiteral("Checkpoint has an invalid commit hash"));
        QCOMPARE(chat.repository.git({QStringLiteral("branch"), QStringLiteral("--format=%(refname:short)")}),
                 QStringLiteral("main\n"));
    }

    void aRestoreThatCannotRunExplainsWhy()
    {
        GitChat chat;
        test::runSync(chat.vm->restoreCheckpoint(QUuid::createUuid()));
        QCOMPARE(chat.vm->errorMessage(), QStringLiteral("Checkpoint not found"));

        // No commit yet: the checkpoint has neither commit nor branch.
        chat.vm->setCheckpointName(QStringLiteral("empty"));
        test::runSync(chat.vm->createCheckpoint());
        const ChatViewModel::Checkpoint bare = chat.vm->checkpoints().first();
        QVERIFY(!bare.commitHash);
        QCOMPARE(chat.fixture.analytics->events, QStringList{QStringLiteral("checkpoint_created 1 no-commit")});
        test::runSync(chat.vm->restoreCheckpoint(bare.id));
        QCOMPARE(chat.vm->errorMessage(), QStringLiteral("Checkpoint has no associated commit"));

        ChatViewModel::Checkpoint withCommit = bare;
        withCommit.commitHash = QStringLiteral("abc");
        chat.vm->setCheckpoints({withCommit});
        chat.fixture.observer->context.reset();
        test::runSync(chat.vm->restoreCheckpoint(bare.id));
        QCOMPARE(chat.vm->errorMessage(), QStringLiteral("No project path available"));

        // An empty name creates nothing.
        chat.vm->setCheckpointName(QString());
        chat.vm->setShowCreateCheckpoint(true);
        test::runSync(chat.vm->createCheckpoint());
        QCOMPARE(chat.vm->checkpoints().size(), 1);
        QVERIFY(chat.vm->showCreateCheckpoint());
    }

    void theBranchNameOfARestore_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("branch");
        QTest::newRow("spaces and slash") << QStringLiteral("UI Rework/Phase 1")
                                          << QStringLiteral("checkpoint/ui-rework-phase-1-1700000000");
        QTest::newRow("other characters kept") << QStringLiteral("Fix_Ä\tTabs")
                                               << QStringLiteral("checkpoint/fix_ä\ttabs-1700000000");
    }
    void theBranchNameOfARestore()
    {
        QFETCH(QString, name);
        QFETCH(QString, branch);
        QCOMPARE(ChatViewModel::checkpointBranchName(name, 1700000000), branch);
    }
};

} // namespace chat_git_test

TANDRO_TEST_MAIN(chat_git_test::ChatGitTest)
#include "tst_chat_git.moc"
