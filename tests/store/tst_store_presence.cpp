// Tests of the store while it runs: a vanished file, another program's lock, the save at quit, long chats.
#include "base/Async.h"
#include "platform/sqlite/ModelContext.h"
#include "store/ChatEntities.h"
#include "store/ChatRepository.h"
#include "store/SwiftDataContainer.h"

#include "support/AuthDoubles.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <sqlite3.h>

#include <thread>

using namespace tandro;

namespace {

ChatSession chatSession(const QString &text)
{
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.content = {MessageContent::text(text)};
    message.isFromUser = true;
    message.timestamp = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    ChatSession session;
    session.id = QUuid::createUuid();
    session.title = text;
    session.messages = {message};
    session.createdAt = message.timestamp;
    session.lastMessageAt = message.timestamp;
    return session;
}

// A second connection to the store file, as another program would hold it.
class OtherConnection {
public:
    explicit OtherConnection(const QString &path)
    {
        sqlite3_open(QFile::encodeName(path).constData(), &m_db);
    }
    ~OtherConnection() { sqlite3_close(m_db); }
    OtherConnection(const OtherConnection &) = delete;
    OtherConnection &operator=(const OtherConnection &) = delete;
    int exec(const char *sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }
    qint64 count(const char *sql)
    {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
        const qint64 n = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
        sqlite3_finalize(statement);
        return n;
    }

private:
    sqlite3 *m_db = nullptr;
};

} // namespace

class StorePresenceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A store whose folder or file goes away under it refuses every save with
    // the reason; the next start makes a new store and says the old one is missing.
    void vanishedStore_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder removed") << "folder" << "The data folder is gone: ";
        QTest::newRow("link target removed") << "link" << "The data folder is gone: ";
        QTest::newRow("file replaced") << "file" << "The store file was replaced by another file: ";
        QTest::newRow("file removed") << "unlink" << "The store file is gone: ";
    }
    void vanishedStore()
    {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        test::TestFolder root;
        const QString target = root.filePath(QStringLiteral("mounted"));
        QVERIFY(QDir().mkdir(target));
        QString folder = QDir(target).filePath(QStringLiteral("Tandro"));
        if (how == u"link") {
            QVERIFY(QFile::link(target, root.filePath(QStringLiteral("data"))));
            folder = root.filePath(QStringLiteral("data/Tandro"));
        }
        const QString storePath = QDir(folder).filePath(SwiftDataContainer::storeFileName);
        test::CurrentUserDouble user;
        {
            auto opened = SwiftDataContainer::open(folder);
            QVERIFY(opened.container);
            QVERIFY(!opened.container->missingStoreAt());
            ChatSwiftDataStorage storage(opened.container->mainContext(), user);
            test::runSync(storage.saveChatSession(chatSession(QStringLiteral("kept"))));

            if (how == u"file") {
                QVERIFY(QFile::rename(storePath, storePath + QStringLiteral(".old")));
                QFile replacement(storePath);
                QVERIFY(replacement.open(QIODevice::WriteOnly));
            } else if (how == u"unlink") {
                QVERIFY(QFile::remove(storePath));
            } else {
                QVERIFY(QDir(target).removeRecursively());
            }
            try {
                test::runSync(storage.saveChatSession(chatSession(QStringLiteral("lost"))));
                QFAIL("the save into a store that is gone succeeded");
            } catch (const StoreError &e) {
                QVERIFY2(e.message().startsWith(reason), qPrintable(e.message()));
            }
            QVERIFY(!opened.container->mainContext().hasChanges());
        }
        if (how == u"file")
            QVERIFY(QFile::remove(storePath));
        if (how != u"folder" && how != u"link")
            return;
        QVERIFY(QDir().mkdir(target));
        auto next = SwiftDataContainer::open(folder);
        QVERIFY(next.container);
        QCOMPARE(next.container->missingStoreAt(), std::optional<QString>(storePath));
        QVERIFY(SwiftDataContainer::missingStoreNotice(storePath).contains(storePath));
        next.container.reset();
        // Said once: the new store is the known one from now on.
        auto after = SwiftDataContainer::open(folder);
        QVERIFY(after.container);
        QVERIFY(!after.container->missingStoreAt());
    }

    // Another program holding the write lock makes a save wait with the
    // event loop turning; the save goes through once the lock is let go,
    // and fails with the reason when it is held past the wait.
    void lockHeldByAnotherProgram()
    {
        test::TestFolder dir;
        auto opened = SwiftDataContainer::open(dir.path());
        QVERIFY(opened.container);
        const QString storePath = dir.filePath(SwiftDataContainer::storeFileName);
        test::CurrentUserDouble user;
        ChatSwiftDataStorage storage(opened.container->mainContext(), user);
        OtherConnection other(storePath);
        QCOMPARE(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);

        // The lock is let go after the event loop has turned a few times
        // during the save.
        int turns = 0;
        bool letGo = true;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
            if (++turns == 5 && letGo)
                other.exec("COMMIT");
        });
        ticker.start(10);
        test::runSync(storage.saveChatSession(chatSession(QStringLiteral("waited"))));
        ticker.stop();
        QVERIFY(turns >= 5);
        QCOMPARE(other.count("SELECT count(*) FROM ChatEntity"), 1);

        // Held past the wait: refused with the reason, nothing left queued,
        // and a later save goes through.
        QCOMPARE(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
        turns = 0;
        letGo = false;
        ticker.start(10);
        try {
            test::runSync(storage.saveChatSession(chatSession(QStringLiteral("refused"))));
            QFAIL("a save went through a held lock");
        } catch (const StoreError &e) {
            QVERIFY(ModelContext::isLockedOut(e));
            QVERIFY2(e.message().startsWith(QStringLiteral("Another program holds the store's write lock")),
                     qPrintable(e.message()));
        }
        ticker.stop();
        QVERIFY(turns > 5);
        QVERIFY(!opened.container->mainContext().hasChanges());
        QCOMPARE(other.exec("COMMIT"), SQLITE_OK);
        test::runSync(storage.saveChatSession(chatSession(QStringLiteral("later"))));
        QCOMPARE(other.count("SELECT count(*) FROM ChatEntity"), 2);
    }

    // The save at quit waits for another program's lock before it returns,
    // so that the quit knows whether the chat was written: let go meanwhile,
    // the chat is written; held past the wait, the save has failed.
    void theSaveAtQuitEndsBeforeItReturns_data()
    {
        QTest::addColumn<bool>("letGo");
        QTest::newRow("lock let go meanwhile") << true;
        QTest::newRow("lock held past the wait") << false;
    }
    void theSaveAtQuitEndsBeforeItReturns()
    {
        QFETCH(bool, letGo);
        test::TestFolder dir;
        auto opened = SwiftDataContainer::open(dir.path());
        QVERIFY(opened.container);
        test::CurrentUserDouble user;
        ChatSwiftDataStorage storage(opened.container->mainContext(), user);
        OtherConnection other(dir.filePath(SwiftDataContainer::storeFileName));
        QCOMPARE(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
        std::thread holder([&other, letGo] {
            std::this_thread::sleep_for(letGo ? std::chrono::milliseconds(150)
                                              : ChatSwiftDataStorage::lockWait + std::chrono::milliseconds(500));
            other.exec("COMMIT");
        });
        ChatSession atQuit = chatSession(QStringLiteral("at quit"));
        atQuit.savedOnExit = true;
        QCoro::Task<void> save = storage.saveChatSession(atQuit);
        const bool endedAtOnce = save.isReady();
        std::optional<QString> failure;
        try {
            test::runSync(std::move(save));
        } catch (const StoreError &e) {
            failure = e.message();
        }
        holder.join();
        QVERIFY(endedAtOnce);
        if (letGo) {
            QCOMPARE(failure, std::nullopt);
            QCOMPARE(other.count("SELECT count(*) FROM ChatEntity"), 1);
        } else {
            QVERIFY(failure && failure->startsWith(QStringLiteral("Another program holds the store's write lock")));
            QCOMPARE(other.count("SELECT count(*) FROM ChatEntity"), 0);
        }
    }

    // A save of a chat overtaken, while it waits for the lock, by a newer save
    // of the same chat never writes its older content over the newer.
    void overtakenSaveWritesNothing()
    {
        test::TestFolder dir;
        auto opened = SwiftDataContainer::open(dir.path());
        QVERIFY(opened.container);
        test::CurrentUserDouble user;
        ChatSwiftDataStorage storage(opened.container->mainContext(), user);
        OtherConnection other(dir.filePath(SwiftDataContainer::storeFileName));
        QCOMPARE(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
        ChatSession older = chatSession(QStringLiteral("older"));
        ChatSession newer = older;
        newer.title = QStringLiteral("newer");
        spawn(storage.saveChatSession(older), QStringLiteral("older save"));
        spawn(storage.saveChatSession(newer), QStringLiteral("newer save"));
        QObject guard;
        QTimer::singleShot(100, &guard, [&other] { other.exec("COMMIT"); });
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        QCOMPARE(other.count("SELECT count(*) FROM ChatEntity WHERE title = 'newer'"), 1);
        QCOMPARE(other.count("SELECT count(*) FROM ChatEntity"), 1);
    }

    // A long chat is encoded on a thread of its own, the event loop turning
    // meanwhile, and then written; but at quit it is written before the save
    // returns. A storage gone while it encodes writes nothing, and a newer
    // save overtaking it wins.
    void longChatsAreEncodedOffTheLoop()
    {
        test::TestFolder dir;
        auto opened = SwiftDataContainer::open(dir.path());
        QVERIFY(opened.container);
        test::CurrentUserDouble user;
        OtherConnection other(dir.filePath(SwiftDataContainer::storeFileName));
        const QString longText(512 * 1024, u'x');
        {
            ChatSwiftDataStorage storage(opened.container->mainContext(), user);
            spawn(storage.saveChatSession(chatSession(longText)), QStringLiteral("long save"));
            QCOMPARE(other.count("SELECT count(*) FROM ChatEntity"), 0);
            QVERIFY(test::spinUntilSpawnedTasksEnd());
            QCOMPARE(other.count("SELECT count(*) FROM ChatEntity"), 1);
            const auto rows = opened.container->mainContext().fetch<MessageEntity>();
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows.first().toChatMessage().content.first().get<MessageContent::Text>().text, longText);

            ChatSession atQuit = chatSession(longText);
            atQuit.savedOnExit = true;
            spawn(storage.saveChatSession(atQuit), QStringLiteral("save at quit"));
            QCOMPARE(other.count("SELECT count(*) FROM ChatEntity"), 2);

            ChatSession older = chatSession(longText);
            ChatSession newer = older;
            newer.title = QStringLiteral("newer");
            newer.messages.first().content = {MessageContent::text(QStringLiteral("short"))};
            spawn(storage.saveChatSession(older), QStringLiteral("older long save"));
            spawn(storage.saveChatSession(newer), QStringLiteral("newer save"));
            QVERIFY(test::spinUntilSpawnedTasksEnd());
            QCOMPARE(other.count("SELECT count(*) FROM ChatEntity WHERE title = 'newer'"), 1);
            QCOMPARE(other.count("SELECT count(*) FROM ChatEntity"), 3);
        }
        {
            auto storage = std::make_unique<ChatSwiftDataStorage>(opened.container->mainContext(), user);
            spawn(storage->saveChatSession(chatSession(longText)), QStringLiteral("save of a storage gone"));
            storage.reset();
            QVERIFY(test::spinUntilSpawnedTasksEnd());
            QCOMPARE(other.count("SELECT count(*) FROM ChatEntity"), 3);
        }
    }
};

TANDRO_TEST_MAIN(StorePresenceTest)
#include "tst_store_presence.moc"
