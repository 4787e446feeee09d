/*
 * Runs the chat's queue of code blocks against real files and a real checkpoint store, with only
 * the merge replaced by a scripted one. A test puts files in the project folder, builds a chat,
 * shows one progress part per block and then processes the blocks while a virtual clock moves on.
 * It then compares the order of the merges, the parts of the message, the applied and failed
 * change sets and the bytes on disk. Block ids tie the steps together, so the progress message
 * must exist before the blocks are run.
 */
#include "chat/ChatViewModel.h"

#include "apply/CodeApplyError.h"
#include "apply/FileCheckpointService.h"
#include "platform/sqlite/ModelContext.h"
#include "store/SwiftDataContainer.h"
#include "support/ChatFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QDir>
#include <SQLiteCpp/Database.h>
#include <QFile>
#include "support/TestFolder.h"
#include <QTest>

#include <chrono>

namespace chat_code_blocks_test {

using namespace tandro;
using namespace std::chrono_literals;

namespace {

// A chat whose merges are scripted: each block's code is appended to the
// content so far after a delay of its file, and a block whose code is "FAIL"
// fails. It records when each merge starts and ends.
class ScriptedMergeChat final : public ChatViewModel {
public:
    // The clock is kept by reference and must outlive the chat; here it belongs to the test
    // class's fixture.
    ScriptedMergeChat(ChatServices services, test::VirtualClock &clock)
        : ChatViewModel(std::move(services)), m_clock(clock)
    {
    }
    // Keyed by the bare file name, so every spelling of a path gets the same delay. A file not
    // listed takes 10 ms.
    QMap<QString, std::chrono::milliseconds> delays;
    QStringList events;

protected:
    // The arguments are taken by value because the coroutine is suspended during the sleep, when a
    // reference to a caller's temporary could dangle.
    QCoro::Task<ChangeSet> mergeCodeBlock(CodeApplicationCommand command, QString currentContent,
                                          QString originalContent, std::stop_token) override
    {
        const QString name = QFileInfo(command.filePath).fileName();
        events.append(QStringLiteral("start ") + name + QLatin1Char(' ') + command.suggestedCode);
        // While this merge sleeps, merges of other files can start. Since one event is recorded
        // before the wait and one after it, overlapping merges show up as interleaved entries.
        co_await m_clock.sleep(delays.value(name, 10ms));
        events.append(QStringLiteral("end ") + name + QLatin1Char(' ') + command.suggestedCode);
        // Thrown after the "end" event, so a failing merge also leaves both its entries in events.
        if (command.suggestedCode == u"FAIL")
            throw CodeApplyError::emptyMerge(command.filePath);
        Q_UNUSED(originalContent);
        CodeChangeSummary change;
        change.id = QUuid::createUuid();
        change.filePath = command.filePath;
        change.fileName = name;
        change.suggestionType = QStringLiteral("edit");
        // Appending makes the order visible in the result: if a block is handed "a1;" and adds
        // "a2;", the file becomes "a1;a2;". A block that missed its predecessor's result would
        // lose that text.
        change.codeSnippet = currentContent + command.suggestedCode;
        ChangeSet merged;
        // A new id for each merge. The tests use it to match a message part with the applied set,
        // the error map and the snapshot.
        merged.id = QUuid::createUuid();
        merged.changes = {change};
        co_return merged;
    }

private:
    test::VirtualClock &m_clock;
};

// The code goes into block.code and not into the command. The scripted merge reads
// command.suggestedCode, so the processing has to carry it over before it merges.
QueuedCodeBlock codeBlock(const QString &path, const QString &code)
{
    QueuedCodeBlock block;
    block.id = QUuid::createUuid();
    block.command.filePath = path;
    block.command.type = CodeApplicationCommand::CommandType::edit;
    block.code = code;
    return block;
}

// The marker keeps a file that cannot be opened apart from one that exists and is empty.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// The chat fixture and the store's folder last for the whole run, while init() renews the project
// folder, the opened store and the checkpoint service for each test and data row.
class ChatCodeBlocksTest : public QObject {
    Q_OBJECT

    test::ChatFixture m_chat;
    // A project folder per test, kept for the secrets sweep.
    std::unique_ptr<tandro::test::TestFolder> m_project;
    tandro::test::TestFolder m_storeDir;
    std::unique_ptr<SwiftDataContainer> m_store;
    // Declared after the store so that it is destroyed first, as it was built on the store's main
    // context.
    std::shared_ptr<FileCheckpointService> m_checkpoints;

    // Needs init() to have run, since it takes the project folder and the checkpoint service from
    // there. The observer's context tells the chat which folder relative paths belong to.
    std::unique_ptr<ScriptedMergeChat> makeChat()
    {
        CodeContext context;
        context.projectPath = m_project->path();
        m_chat.observer->context = context;
        ChatServices services = m_chat.services();
        services.fileCheckpointService = m_checkpoints;
        auto chat = std::make_unique<ScriptedMergeChat>(services, m_chat.clock);
        test::ChatFixture::settle();
        return chat;
    }

    // The assistant message holding one progress part per block.
    static QUuid showProgress(ChatViewModel &chat, const QList<QueuedCodeBlock> &blocks)
    {
        ChatMessage message;
        message.id = QUuid::createUuid();
        message.isFromUser = false;
        for (const QueuedCodeBlock &block : blocks) {
            CodeApplicationProgress progress;
            // The part takes over the block's id, which is how a block's outcome finds its place
            // in the message.
            progress.id = block.id;
            progress.filePath = block.command.filePath;
            message.content.append(MessageContent::codeApplicationProgress(progress));
        }
        // Replaces the whole conversation, so the tests can reach this message as
        // chatMessages().first().
        chat.setChatMessages({message});
        return message.id;
    }

    void run(ChatViewModel &chat, const QList<QueuedCodeBlock> &blocks, const QUuid &messageId)
    {
        QCoro::Task<void> task = chat.processQueuedCodeBlocks(blocks, messageId, {});
        // Forty steps make 400 ms, more than the longest chain here, three merges of 100 ms. Small
        // steps matter because a file's next merge starts its sleep only after the one before has
        // ended.
        for (int i = 0; i < 40; ++i)
            m_chat.clock.advance(10ms);
        // A QCoro task can be moved but not copied.
        test::runSync(std::move(task));
    }

    QString path(const QString &name) const { return m_project->filePath(name); }

    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row.
    void init()
    {
        m_project = std::make_unique<tandro::test::TestFolder>();
        QVERIFY(m_project->isValid());
        // The service is let go before the store it uses, and both before the same store folder is
        // opened again below.
        m_checkpoints.reset();
        m_store.reset();
        auto opened = SwiftDataContainer::open(m_storeDir.filePath(QStringLiteral("store")));
        // On failure there is no container, and the message says why.
        QVERIFY2(opened.container, qPrintable(opened.fatalMessage));
        m_store = std::move(opened.container);
        m_checkpoints = std::make_shared<FileCheckpointService>(m_store->mainContext(), m_chat.clock);
    }

    void filesMergeConcurrentlyAndEachFileChainsItsBlocks()
    {
        writeFile(QStringLiteral("A.swift"), "orig;");
        auto chat = makeChat();
        // A starts first and finishes last; its three spellings are one file.
        chat->delays = {{QStringLiteral("A.swift"), 100ms}, {QStringLiteral("B.swift"), 10ms}};
        const QList<QueuedCodeBlock> blocks{codeBlock(QStringLiteral("A.swift"), QStringLiteral("a1;")),
                                            codeBlock(QStringLiteral("B.swift"), QStringLiteral("b1;")),
                                            codeBlock(QStringLiteral("./A.swift"), QStringLiteral("a2;")),
                                            codeBlock(path(QStringLiteral("A.swift")), QStringLiteral("a3;"))};
        const QUuid messageId = showProgress(*chat, blocks);
        run(*chat, blocks, messageId);

        // If the files were handled one after the other, the second entry would be the end of A's
        // first merge instead of the start of B's.
        QCOMPARE(chat->events.mid(0, 3), (QStringList{QStringLiteral("start A.swift a1;"),
                                                      QStringLiteral("start B.swift b1;"),
                                                      QStringLiteral("end B.swift b1;")}));
        // "orig;" is absent because the scripted merge only adds to the content it is given, and
        // the first block of a file is given none.
        QCOMPARE(fileBytes(path(QStringLiteral("A.swift"))), QByteArray("a1;a2;a3;"));
        QCOMPARE(fileBytes(path(QStringLiteral("B.swift"))), QByteArray("b1;"));

        // Every progress part became its change summary, and every change set is marked applied.
        const QList<MessageContent> &parts = chat->chatMessages().first().content;
        QCOMPARE(parts.size(), 4);
        QList<QUuid> changeSetIds;
        for (const MessageContent &part : parts) {
            QVERIFY(part.as<ChangeSet>());
            changeSetIds.append(part.get<ChangeSet>().id);
        }
        // Compared as sets, since the files finish in a different order from their blocks.
        QVERIFY(chat->appliedChangeSetIds() == QSet<QUuid>(changeSetIds.cbegin(), changeSetIds.cend()));
        QVERIFY(chat->changeSetErrorMap().isEmpty());

        // Each block's snapshot holds the file as it was before the first write.
        QVERIFY(test::runSync(m_checkpoints->restoreCheckpoint(changeSetIds.at(3), m_project->path())).succeeded());
        QCOMPARE(fileBytes(path(QStringLiteral("A.swift"))), QByteArray("orig;"));
        // B did not exist before the run, and its snapshot remembers that: restoring it removes
        // the file.
        QVERIFY(test::runSync(m_checkpoints->restoreCheckpoint(changeSetIds.at(1), m_project->path())).succeeded());
        QVERIFY(!QFile::exists(path(QStringLiteral("B.swift"))));
    }

    void theFirstFailureStopsOnlyItsFile_data()
    {
        QTest::addColumn<bool>("autoApply");
        QTest::newRow("auto-apply") << true;
        QTest::newRow("manual") << false;
    }

    void theFirstFailureStopsOnlyItsFile()
    {
        QFETCH(bool, autoApply);
        auto chat = makeChat();
        chat->setAutoApply(autoApply);
        // A succeeds, fails and has one block left, B fails at once and C succeeds, so one run
        // shows a stop in the middle of a file, a file with no result and a file that is not
        // affected.
        const QList<QueuedCodeBlock> blocks{codeBlock(QStringLiteral("A.swift"), QStringLiteral("a1;")),
                                            codeBlock(QStringLiteral("A.swift"), QStringLiteral("FAIL")),
                                            codeBlock(QStringLiteral("A.swift"), QStringLiteral("a3;")),
                                            codeBlock(QStringLiteral("B.swift"), QStringLiteral("FAIL")),
                                            codeBlock(QStringLiteral("C.swift"), QStringLiteral("c1;"))};
        const QUuid messageId = showProgress(*chat, blocks);
        run(*chat, blocks, messageId);

        // The third block would build on the result of the failed second one, so its merge must
        // not even begin.
        QVERIFY(!chat->events.contains(QStringLiteral("start A.swift a3;")));
        const QList<MessageContent> &parts = chat->chatMessages().first().content;
        QVERIFY(parts.at(0).as<ChangeSet>());
        const auto *failed = parts.at(1).as<CodeApplicationProgress>();
        QVERIFY(failed);
        QVERIFY(failed->status.isError());
        QCOMPARE(failed->status.errorMessage(),
                 tandro::errorMessage(CodeApplyError::emptyMerge(QStringLiteral("A.swift"))));
        // The failed part keeps the code that was suggested, next to the error.
        QCOMPARE(failed->suggestedCode, QStringLiteral("FAIL"));
        // A block that was never tried stays queued and is not marked as an error.
        QVERIFY(parts.at(2).get<CodeApplicationProgress>().status == CodeApplicationProgress::Status::queued());
        QVERIFY(parts.at(3).get<CodeApplicationProgress>().status.isError());
        QVERIFY(parts.at(4).as<ChangeSet>());

        // A file with a processed block is written even though a later block failed.
        QCOMPARE(fileBytes(path(QStringLiteral("A.swift"))), autoApply ? QByteArray("a1;") : QByteArray("<missing>"));
        QCOMPARE(fileBytes(path(QStringLiteral("C.swift"))), autoApply ? QByteArray("c1;") : QByteArray("<missing>"));
        QVERIFY(!QFile::exists(path(QStringLiteral("B.swift"))));
        // With auto-apply the two are A's first block and C's. Without it both change sets still
        // appear in the message, but none is applied and no file is written.
        QCOMPARE(chat->appliedChangeSetIds().size(), autoApply ? 2 : 0);
    }

    // A file whose snapshot could not be stored is not written: no Undo could
    // bring it back.
    void aFileWithoutItsSnapshotIsNotWritten()
    {
        writeFile(QStringLiteral("A.swift"), "orig;");
        auto chat = makeChat();
        SQLite::Database &db = m_store->container().database();
        // The trigger makes SQLite abort each insert into this table, so storing a snapshot fails
        // while the rest of the store keeps working.
        db.exec("CREATE TRIGGER refuseCheckpoints BEFORE INSERT ON ChangeSetCheckpointEntity "
                "BEGIN SELECT RAISE(ABORT, 'checkpoints are refused'); END;");
        const QList<QueuedCodeBlock> blocks{codeBlock(QStringLiteral("A.swift"), QStringLiteral("a1;"))};
        const QUuid messageId = showProgress(*chat, blocks);
        run(*chat, blocks, messageId);
        // A trigger is part of the database's schema, and the next test opens the same store
        // folder, so it would go on refusing snapshots there.
        db.exec("DROP TRIGGER refuseCheckpoints;");
        // The merge itself succeeded, so the part is a change set; only its application failed.
        const QUuid set = chat->chatMessages().first().content.at(0).get<ChangeSet>().id;
        QVERIFY(chat->changeSetErrorMap() == (QMap<QUuid, bool>{{set, true}}));
        QVERIFY(chat->appliedChangeSetIds().isEmpty());
        QCOMPARE(fileBytes(path(QStringLiteral("A.swift"))), QByteArray("orig;"));
    }

    void aChangeThatCannotBeWrittenMarksItsFileFailed()
    {
        auto chat = makeChat();
        // A folder stands where the file would be written.
        QVERIFY(QDir(m_project->path()).mkpath(QStringLiteral("A.swift/inside")));
        const QList<QueuedCodeBlock> blocks{codeBlock(QStringLiteral("A.swift"), QStringLiteral("a1;")),
                                            codeBlock(QStringLiteral("B.swift"), QStringLiteral("b1;"))};
        const QUuid messageId = showProgress(*chat, blocks);
        run(*chat, blocks, messageId);
        const QUuid failedSet = chat->chatMessages().first().content.at(0).get<ChangeSet>().id;
        const QUuid appliedSet = chat->chatMessages().first().content.at(1).get<ChangeSet>().id;
        // The error belongs to A's change set alone. B is still written and marked applied, so one
        // failed write does not hold back the other files.
        QVERIFY(chat->changeSetErrorMap() == (QMap<QUuid, bool>{{failedSet, true}}));
        QVERIFY(chat->appliedChangeSetIds() == QSet<QUuid>{appliedSet});
        QCOMPARE(fileBytes(path(QStringLiteral("B.swift"))), QByteArray("b1;"));
    }
};

} // namespace chat_code_blocks_test

TANDRO_TEST_MAIN(chat_code_blocks_test::ChatCodeBlocksTest)
#include "tst_chat_code_blocks.moc"
