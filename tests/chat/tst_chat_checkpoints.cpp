// Tests of the chat's checkpoints in a real repository: restores, their branches, bad hashes, round trips.
#include "chat/ChatCheckpoints.h"

#include "apply/GitService.h"
#include "chat/ChatTestRepository.h"
#include "store/CheckpointRepository.h"
#include "support/ChatDoubles.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace chat_checkpoints_test {

using namespace tandro;

namespace {

// The checkpoints of a project in a real repository, kept in a real store,
// with the real git service; the failures reported are collected.
struct CheckpointsFixture {
    // Members are initialised in the order they are declared. The initialiser of checkpoints calls
    // services(), which reads store, clock and analytics, and project takes its path from
    // repository, so all of these must stay above checkpoints.
    test::ChatTestRepository repository;
    test::StoreFolderFixture store;
    test::VirtualClock clock;
    std::shared_ptr<test::RecordingChatAnalytics> analytics = std::make_shared<test::RecordingChatAnalytics>();
    // Optional so that a test can reset it and leave the chat with no project at all.
    std::optional<QString> project = repository.path();
    // The lambda reads project each time it is called, so a test switches projects by assigning
    // that member and keeps the same ChatCheckpoints. It captures this, so a fixture must stay
    // where it was built.
    ChatCheckpoints checkpoints{services(), [this] { return project; }};
    QStringList failures;

    CheckpointsFixture()
    {
        // Connected without a receiver object, the lambda runs directly at the emit, so a message
        // is in failures as soon as it is reported.
        QObject::connect(&checkpoints, &ChatCheckpoints::failed,
                         [this](const QString &message) { failures.append(message); });
    }
    // Runs before the fixture is fully built, so it may touch only members declared above
    // checkpoints. The clock goes in by address, the analytics double as a shared pointer.
    ChatServices services()
    {
        ChatServices s;
        s.gitService = std::make_shared<GitService>();
        s.checkpointRepository = std::make_shared<CheckpointSwiftDataRepository>(store.context(), clock);
        s.analyticsService = analytics;
        s.clock = &clock;
        return s;
    }
    void openProject(const QString &path) { project = path; }
    // With no failure so far this gives a null string, so a comparison with an expected message
    // fails with both texts printed instead of last() being called on an empty list.
    QString lastFailure() const { return failures.isEmpty() ? QString() : failures.last(); }
};

} // namespace

// Holds no state between tests: each one that needs a repository builds its own fixture inside the
// function.
class ChatCheckpointsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A stored hash reaches git only as a plain hexadecimal object name.
    void aMalformedCommitHashIsRefused_data()
    {
        // Each row breaks the rule in a different way: git would read a leading "--" as an option,
        // "abc" has only three digits, "HEAD~1" is resolved by git though it is no hash, and
        // "ABCDEF1" has enough digits but in capitals.
        QTest::addColumn<QString>("hash");
        QTest::newRow("option") << QStringLiteral("--orphan=evil");
        QTest::newRow("too short") << QStringLiteral("abc");
        QTest::newRow("revision expression") << QStringLiteral("HEAD~1");
        QTest::newRow("upper case") << QStringLiteral("ABCDEF1");
        // Seven good digits and then a line break: a pattern that ends in "$" would still match
        // this, because "$" also matches just before a final newline.
        QTest::newRow("trailing newline") << QStringLiteral("abcdef1\n");
    }
    void aMalformedCommitHashIsRefused()
    {
        QFETCH(QString, hash);
        CheckpointsFixture chat;
        chat.repository.write(QStringLiteral("A.swift"), "v1\n");
        chat.repository.commitAll(QStringLiteral("v1"));
        chat.checkpoints.setName(QStringLiteral("good"));
        test::runSync(chat.checkpoints.create());
        // A real checkpoint is created first and only its hash is replaced, so name, branch and id
        // are valid and the hash alone can cause the refusal.
        ChatCheckpoint stored = chat.checkpoints.checkpoints().first();
        stored.commitHash = hash;
        chat.checkpoints.setCheckpoints({stored});
        test::runSync(chat.checkpoints.restore(stored.id));
        QCOMPARE(chat.lastFailure(), QStringLiteral("Checkpoint has an invalid commit hash"));
        // The format prints one short branch name per line. A restore that had got as far as
        // creating its branch would add a second line here.
        QCOMPARE(chat.repository.git({QStringLiteral("branch"), QStringLiteral("--format=%(refname:short)")}),
                 QStringLiteral("main\n"));
    }

    // Goes through the preconditions of a restore with a single fixture. Each case expects a
    // different message, so a failure left over from the step before cannot satisfy the next
    // comparison.
    void aRestoreThatCannotRunExplainsWhy()
    {
        CheckpointsFixture chat;
        test::runSync(chat.checkpoints.restore(QUuid::createUuid()));
        QCOMPARE(chat.lastFailure(), QStringLiteral("Checkpoint not found"));

        // One stored without a commit cannot be restored.
        ChatCheckpoint bare;
        bare.id = QUuid::createUuid();
        bare.name = QStringLiteral("empty");
        bare.branch = QStringLiteral("main");
        chat.checkpoints.setCheckpoints({bare});
        test::runSync(chat.checkpoints.restore(bare.id));
        QCOMPARE(chat.lastFailure(), QStringLiteral("Checkpoint has no associated commit"));

        ChatCheckpoint withCommit = bare;
        // This is the hash refused as too short in the test above. That the missing project is
        // reported instead shows that the project is checked before the form of the hash.
        withCommit.commitHash = QStringLiteral("abc");
        chat.checkpoints.setCheckpoints({withCommit});
        chat.project.reset();
        test::runSync(chat.checkpoints.restore(bare.id));
        QCOMPARE(chat.lastFailure(), QStringLiteral("No project path available"));

        // An empty name creates nothing.
        chat.checkpoints.setName(QString());
        QVERIFY(!test::runSync(chat.checkpoints.create()));
        // The one entry is the checkpoint put in by setCheckpoints above, so create() added
        // nothing to it.
        QCOMPARE(chat.checkpoints.checkpoints().size(), 1);
    }

    // Git carries uncommitted changes onto the new branch: the restore says
    // how many files it left changed, and says nothing of restoring them.
    void aRestoreCountsTheChangesGitCarried()
    {
        CheckpointsFixture chat;
        // The signal's arguments are read by position in these tests: 0 is the checkpoint's name,
        // 1 the new branch and 2 the number of files left changed.
        QSignalSpy restored(&chat.checkpoints, &ChatCheckpoints::restored);
        chat.repository.write(QStringLiteral("Edited.swift"), "v1\n");
        chat.repository.write(QStringLiteral("Deleted.swift"), "v1\n");
        chat.repository.write(QStringLiteral("Replaced.swift"), "v1\n");
        chat.repository.commitAll(QStringLiteral("v1"));
        chat.checkpoints.setName(QStringLiteral("before ai"));
        test::runSync(chat.checkpoints.create());
        const QUuid id = chat.checkpoints.checkpoints().first().id;

        // The working tree is as committed, so this first restore has nothing to carry and must
        // report 0.
        test::runSync(chat.checkpoints.restore(id));
        QVERIFY2(chat.failures.isEmpty(), qPrintable(chat.lastFailure()));
        QCOMPARE(restored.last().at(2).toInt(), 0);

        // The checkpoint's commit is still the only one, so switching to a branch at that commit
        // gives git no file to update and the edits below stay in place.
        chat.repository.write(QStringLiteral("Edited.swift"), "v2 from the answer\n");
        QVERIFY(QFile::remove(chat.repository.filePath(QStringLiteral("Deleted.swift"))));
        QVERIFY(QFile::remove(chat.repository.filePath(QStringLiteral("Replaced.swift"))));
        // Putting a file under the old file's name turns that name into a folder, so git sees one
        // tracked path gone and one untracked path added.
        chat.repository.write(QStringLiteral("Replaced.swift/Inner.swift"), "now a folder\n");
        test::runSync(chat.checkpoints.restore(id));
        QVERIFY2(chat.failures.isEmpty(), qPrintable(chat.lastFailure()));
        // The edit, the removal, the file's removal and the folder's new file.
        QCOMPARE(restored.last().at(2).toInt(), 4);
        // The edit is still on disk after the restore, so the reported number speaks of changes
        // kept, not of files put back.
        QCOMPARE(chat.repository.read(QStringLiteral("Edited.swift")), QByteArray("v2 from the answer\n"));
    }

    void theBranchNameOfARestore_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("branch");
        // Spaces and "/" become "-" and letters go to lower case; otherwise only
        // what git refuses in a branch name changes, each character to "-".
        QTest::newRow("spaces and slash") << QStringLiteral("UI Rework/Phase 1")
                                          << QStringLiteral("checkpoint/ui-rework-phase-1-1700000000");
        QTest::newRow("letters outside ASCII, hash and plus kept") << QStringLiteral("Café C++ #1 Ärger")
                                                                   << QStringLiteral("checkpoint/café-c++-#1-ärger-1700000000");
        // ":", the space and "?" each give one "-", and one more separates the name from the
        // seconds: "wip" + "--" + "auth" + "-" + "-1700000000".
        QTest::newRow("question mark and colon") << QStringLiteral("WIP: auth?")
                                                 << QStringLiteral("checkpoint/wip--auth--1700000000");
        // Git refuses "[" but accepts "]" and "#", so only the opening bracket changes.
        QTest::newRow("bracket") << QStringLiteral("Fix [bug] #12") << QStringLiteral("checkpoint/fix--bug]-#12-1700000000");
        // Only the second of the two dots changes, which is enough to break up "..". Then "~", "^"
        // and ":" give three dashes and the separator a fourth.
        QTest::newRow("two dots, tilde, caret") << QStringLiteral("bad..name~^:")
                                                << QStringLiteral("checkpoint/bad.-name----1700000000");
        QTest::newRow("tab and delete") << QStringLiteral("Fix_Ä\tTabs\x7f") << QStringLiteral("checkpoint/fix_ä-tabs--1700000000");
        // Git refuses a leading dot, so it changes. ".lock" is refused only at the end of a path
        // component, and here the seconds follow, so it stays. "@{" is broken up by replacing the
        // brace alone.
        QTest::newRow("leading dot, lock suffix and reflog syntax") << QStringLiteral(".x.lock@{1}")
                                                                    << QStringLiteral("checkpoint/-x.lock@-1}-1700000000");
        // The six characters after the letter give six dashes and the separator a seventh. Runs of
        // dashes are not shortened.
        QTest::newRow("nothing git accepts but a letter") << QStringLiteral("ü / \\ *")
                                                          << QStringLiteral("checkpoint/ü-------1700000000");
    }
    void theBranchNameOfARestore()
    {
        QFETCH(QString, name);
        QFETCH(QString, branch);
        // The time is passed in as a number, so the expected names are fixed and neither clock nor
        // repository is needed.
        QCOMPARE(ChatCheckpoints::checkpointBranchName(name, 1700000000), branch);
        QProcess check;
        // Git itself judges the expected name too: check-ref-format exits with 0 only for a name
        // it accepts, so a wrong expectation in the table cannot pass unnoticed.
        check.start(QStringLiteral("git"), {QStringLiteral("check-ref-format"), QStringLiteral("--branch"), branch});
        QVERIFY(check.waitForFinished());
        QCOMPARE(check.exitCode(), 0);
    }

    // Checkpoints with names git would refuse as refs, in two projects: each
    // project lists its own, and every one of them restores.
    void checkpointsRoundTripInTwoProjects()
    {
        CheckpointsFixture chat;
        test::ChatTestRepository second;
        chat.repository.write(QStringLiteral("A.swift"), "v1\n");
        chat.repository.commitAll(QStringLiteral("v1"));
        second.write(QStringLiteral("App/B.swift"), "w1\n");
        second.commitAll(QStringLiteral("w1"));
        const QString firstProject = chat.repository.path();
        // This project is a folder inside its repository, not the root, so the project's path and
        // the repository's path differ.
        const QString secondProject = second.filePath(QStringLiteral("App"));

        // Relies on the newest checkpoint standing first in the list. It returns a copy, which
        // stays valid when a later load() replaces the list.
        const auto create = [&](const QString &name) {
            chat.checkpoints.setName(name);
            test::runSync(chat.checkpoints.create());
            return chat.checkpoints.checkpoints().first();
        };
        const auto names = [&] {
            QStringList list;
            for (const ChatCheckpoint &checkpoint : chat.checkpoints.checkpoints())
                list.append(checkpoint.name);
            return list;
        };
        const ChatCheckpoint wip = create(QStringLiteral("WIP: auth?"));
        // A second between the two gives them different creation times, which the newest-first
        // order expected below depends on.
        chat.clock.advance(std::chrono::seconds(1));
        const ChatCheckpoint fix = create(QStringLiteral("Fix [bug] #12"));
        chat.openProject(secondProject);
        // The name ends in a space on purpose: the list must keep it, and in the branch name it
        // becomes one more dash.
        const ChatCheckpoint odd = create(QStringLiteral("bad..name~^: "));
        // Those made before checkpoints were tied to a project are listed
        // where their commit exists: here in the first repository only.
        chat.clock.advance(std::chrono::seconds(1));
        // A second repository object on the same store writes rows directly, with no project
        // given, as create() of the chat would not.
        CheckpointSwiftDataRepository store(chat.store.context(), chat.clock);
        test::runSync(store.createCheckpoint(QStringLiteral("legacy"), QString(), QStringLiteral("main"), wip.commitHash));
        // Well formed, with forty hexadecimal digits, but neither repository has such a commit, so
        // this one must not show up in any of the lists below.
        test::runSync(store.createCheckpoint(QStringLiteral("legacy elsewhere"), QString(), QStringLiteral("main"),
                                             QStringLiteral("0123456789abcdef0123456789abcdef01234567")));
        test::runSync(store.createCheckpoint(QStringLiteral("legacy without commit"), QString(), std::nullopt, std::nullopt));

        // openProject() changes only the path, so load() has to run before the list is that of the
        // current project.
        test::runSync(chat.checkpoints.load());
        QCOMPARE(names(), QStringList{QStringLiteral("bad..name~^: ")});
        chat.openProject(firstProject);
        test::runSync(chat.checkpoints.load());
        // Newest first: "legacy" was stored a second after "Fix [bug] #12", which came a second
        // after "WIP: auth?".
        QCOMPARE(names(), (QStringList{QStringLiteral("legacy"), QStringLiteral("Fix [bug] #12"), QStringLiteral("WIP: auth?")}));
        // The repository's root is another project than its App folder.
        chat.openProject(second.path());
        test::runSync(chat.checkpoints.load());
        QCOMPARE(names(), QStringList{});

        QSignalSpy restored(&chat.checkpoints, &ChatCheckpoints::restored);
        const auto currentBranch = [](const test::ChatTestRepository &repository) {
            return repository.git({QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")})
                .trimmed();
        };
        // Branch names take their seconds from the virtual clock, which the test does not advance
        // from here on, so the names below can be worked out beforehand.
        const QString seconds = QString::number(chat.clock.now().toSecsSinceEpoch());
        chat.openProject(firstProject);
        test::runSync(chat.checkpoints.load());
        // The copies were taken before the list was loaded again, so finding them by id also shows
        // that ids survive the store.
        for (const ChatCheckpoint &checkpoint : {wip, fix, wip}) {
            test::runSync(chat.checkpoints.restore(checkpoint.id));
            QVERIFY2(chat.failures.isEmpty(), qPrintable(chat.lastFailure()));
        }
        // The same checkpoint twice in one second: the second branch gets a number.
        const QStringList firstBranches{QStringLiteral("checkpoint/wip--auth--") + seconds,
                                        QStringLiteral("checkpoint/fix--bug]-#12-") + seconds,
                                        QStringLiteral("checkpoint/wip--auth--") + seconds + QStringLiteral("-2")};
        QCOMPARE(currentBranch(chat.repository), firstBranches.last());
        QCOMPARE(restored.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(restored.at(i).at(1).toString(), firstBranches.at(i));
        QCOMPARE(restored.at(1).at(0).toString(), QStringLiteral("Fix [bug] #12"));

        chat.openProject(secondProject);
        test::runSync(chat.checkpoints.load());
        test::runSync(chat.checkpoints.restore(odd.id));
        QVERIFY2(chat.failures.isEmpty(), qPrintable(chat.lastFailure()));
        // "~", "^", ":" and the final space give four dashes and the separator a fifth.
        QCOMPARE(currentBranch(second), QStringLiteral("checkpoint/bad.-name-----") + seconds);
        // Another project's checkpoint is not offered here.
        test::runSync(chat.checkpoints.restore(wip.id));
        QCOMPARE(chat.lastFailure(), QStringLiteral("Checkpoint not found"));
    }
};

} // namespace chat_checkpoints_test

TANDRO_TEST_MAIN(chat_checkpoints_test::ChatCheckpointsTest)
#include "tst_chat_checkpoints.moc"
