// The conversation kept in the real store on every way out: each case ends
// the view model's life the way the user would, then a new view model on the
// reopened store file finds the chat in its history.
#include "chat/ChatViewModel.h"
#include "store/ChatRepository.h"
#include "store/SwiftDataContainer.h"

#include "support/ChatDoubles.h"
#include "support/ChatFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include "support/TestFolder.h"
#include <QTest>

#include <SQLiteCpp/Database.h>

namespace chat_persistence_test {

using namespace tandro;

namespace {

class SwitchableUser final : public CurrentUserProviderProtocol {
public:
    std::optional<QString> userId = QStringLiteral("alice");
    std::optional<QString> currentUserId() const override { return userId; }
};

// The store file in a folder of its own, opened again on demand as after a
// restart of the application.
class StoredChats {
public:
    StoredChats() { reopen(); }

    void reopen()
    {
        repository.reset();
        m_store.reset();
        auto result = SwiftDataContainer::open(m_dir.path());
        if (!result.container)
            throw StoreError(result.fatalMessage);
        m_store = std::move(result.container);
        repository = std::make_shared<test::StoredChatRepository>(m_store->mainContext(), user);
    }

    // Runs a statement on the store's own connection (as the app would see
    // a store that turned read-only or full).
    void execute(const QByteArray &sql) { m_store->container().database().exec(sql.toStdString()); }
    QString storePath() const { return m_dir.filePath(SwiftDataContainer::storeFileName); }

    SwitchableUser user;
    std::shared_ptr<test::StoredChatRepository> repository;

private:
    tandro::test::TestFolder m_dir;
    std::unique_ptr<SwiftDataContainer> m_store;
};

// Messages a second apart, in the order they are made.
ChatMessage textMessage(const QString &text, bool fromUser)
{
    static int made = 0;
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.isFromUser = fromUser;
    message.content = {MessageContent::text(text)};
    message.timestamp = QDateTime(QDate(2025, 12, 1), QTime(8, 0), Qt::UTC).addSecs(++made);
    return message;
}

QStringList textsOf(const QList<ChatMessage> &messages)
{
    QStringList texts;
    for (const ChatMessage &message : messages)
        texts << message.plainTextContent();
    return texts;
}

QStringList textsOf(const ChatSession &session)
{
    return textsOf(session.messages);
}

template <class Chat>
QStringList titlesOf(const QList<Chat> &history)
{
    QStringList titles;
    for (const Chat &session : history)
        titles << session.title;
    return titles;
}

ChatSession storedChat(const QString &title, const QDateTime &lastMessageAt)
{
    ChatSession session;
    session.id = QUuid::createUuid();
    session.title = title;
    session.createdAt = lastMessageAt;
    session.lastMessageAt = lastMessageAt;
    session.messages = {textMessage(title, true), textMessage(QStringLiteral("answer to ") + title, false)};
    return session;
}

enum class WayOut { quit, signOut, historySwitch, answerEnds, stop };

} // namespace

class ChatPersistenceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyWayOutKeepsTheConversation_data()
    {
        QTest::addColumn<WayOut>("wayOut");
        QTest::newRow("quit") << WayOut::quit;
        QTest::newRow("sign-out") << WayOut::signOut;
        QTest::newRow("switching to another chat") << WayOut::historySwitch;
        QTest::newRow("an answer ends") << WayOut::answerEnds;
        QTest::newRow("stop") << WayOut::stop;
    }
    void everyWayOutKeepsTheConversation()
    {
        QFETCH(WayOut, wayOut);
        test::ChatFixture f;
        StoredChats stored;
        const ChatSession other = storedChat(QStringLiteral("older chat"), f.clock.now().addDays(-1));
        test::runSync(stored.repository->saveChatSession(other));

        auto vm = f.makeOn(stored.repository);
        test::runSync(vm->sessions()->loadHistory());
        vm->setChatMessages({textMessage(QStringLiteral("Why does the build fail?"), true),
                             textMessage(QStringLiteral("A missing import."), false)});
        vm->setCumulativeInputTokens(42);

        switch (wayOut) {
        case WayOut::quit:
            vm.reset();
            break;
        case WayOut::signOut:
            // The sign-out announces itself, then forgets the user, then the
            // flag changes and the view model resets.
            f.authentication->signOut.publish({});
            stored.user.userId.reset();
            f.authentication->set(false);
            test::ChatFixture::settle();
            QVERIFY(vm->chatMessages().isEmpty());
            QVERIFY(vm->sessions()->history().isEmpty());
            stored.user.userId = QStringLiteral("alice");
            break;
        case WayOut::historySwitch:
            test::runSync(vm->openStoredChat(vm->sessions()->history().last().id));
            QCOMPARE(textsOf(vm->chatMessages()), textsOf(other));
            break;
        case WayOut::answerEnds:
            vm->setIsSendingMessage(true);
            vm->setIsSendingMessage(false);
            break;
        case WayOut::stop:
            vm->setIsSendingMessage(true);
            vm->stopStreaming();
            break;
        }
        vm.reset();

        stored.reopen();
        auto restarted = f.makeOn(stored.repository);
        test::runSync(restarted->sessions()->loadHistory());
        QCOMPARE(titlesOf(restarted->sessions()->history()),
                 (QStringList{QStringLiteral("Why does the build fail?"), QStringLiteral("older chat")}));
        const QList<ChatSession> history = test::runSync(stored.repository->getChatHistory());
        QCOMPARE(titlesOf(history), (QStringList{QStringLiteral("Why does the build fail?"), QStringLiteral("older chat")}));
        QCOMPARE(textsOf(history.first()),
                 (QStringList{QStringLiteral("Why does the build fail?"), QStringLiteral("A missing import.")}));
        QCOMPARE(history.first().statsInputTokens, 42);
        QCOMPARE(textsOf(history.last()), textsOf(other));
    }

    // A save the store refuses keeps the chat on screen, marked unsaved, and
    // says why once; the next change and quitting try again.
    void aFailedSaveKeepsTheChatAndTriesAgain_data()
    {
        QTest::addColumn<QByteArray>("breakStore");
        QTest::addColumn<QByteArray>("repairStore");
        QTest::addColumn<QString>("reason");
        QTest::newRow("read-only store") << QByteArray("PRAGMA query_only = ON") << QByteArray("PRAGMA query_only = OFF")
                                         << QStringLiteral("attempt to write a readonly database");
        QTest::newRow("full disk") << QByteArray("PRAGMA max_page_count = 1")
                                   << QByteArray("PRAGMA max_page_count = 1073741823")
                                   << QStringLiteral("database or disk is full");
        QTest::newRow("failing write") << QByteArray("CREATE TEMP TRIGGER failingWrite BEFORE INSERT ON MessageEntity "
                                                     "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END")
                                       << QByteArray("DROP TRIGGER failingWrite") << QStringLiteral("disk I/O error");
    }
    void aFailedSaveKeepsTheChatAndTriesAgain()
    {
        QFETCH(QByteArray, breakStore);
        QFETCH(QByteArray, repairStore);
        QFETCH(QString, reason);
        test::ChatFixture f;
        StoredChats stored;
        auto vm = f.makeOn(stored.repository);
        const auto answerEnds = [&vm] {
            vm->setIsSendingMessage(true);
            vm->setIsSendingMessage(false);
            test::ChatFixture::settle();
        };
        const auto addMessage = [&vm](const QString &text) {
            QList<ChatMessage> messages = vm->chatMessages();
            // Long enough to need pages the full store does not have.
            messages.append(textMessage(text + QStringLiteral(" …").repeated(4000), messages.size() % 2 == 0));
            vm->setChatMessages(messages);
            test::ChatFixture::settle();
        };

        stored.execute(breakStore);
        addMessage(QStringLiteral("Why does the build fail?"));
        addMessage(QStringLiteral("A missing import."));
        answerEnds();
        QVERIFY(vm->sessions()->saveFailure());
        QVERIFY(vm->showErrorAlert());
        QVERIFY2(vm->errorMessage().startsWith(QStringLiteral("Failed to save chat: ")) && vm->errorMessage().contains(reason),
                 qPrintable(vm->errorMessage()));
        QCOMPARE(vm->sessions()->saveFailure(), std::optional<QString>(vm->errorMessage().mid(21)));
        QCOMPARE(vm->chatMessages().size(), 2);

        // Still refused: the next change tries again and does not say it twice.
        vm->setShowErrorAlert(false);
        addMessage(QStringLiteral("And now?"));
        QVERIFY(vm->sessions()->saveFailure());
        QVERIFY(!vm->showErrorAlert());

        // Writable again: the next change saves.
        stored.execute(repairStore);
        addMessage(QStringLiteral("It builds."));
        QVERIFY(!vm->sessions()->saveFailure());

        // Refused once more, then writable when the app quits: the quit saves.
        stored.execute(breakStore);
        addMessage(QStringLiteral("One more thing."));
        answerEnds();
        QVERIFY(vm->sessions()->saveFailure());
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        QVERIFY(vm->sessions()->saveFailure()); // what the window tells before it goes
        stored.execute(repairStore);
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        QVERIFY(!vm->sessions()->saveFailure());
        vm.reset();

        stored.reopen();
        auto restarted = f.makeOn(stored.repository);
        test::runSync(restarted->sessions()->loadHistory());
        QCOMPARE(restarted->sessions()->history().size(), 1);
        QCOMPARE(restarted->sessions()->history().first().messageCount, 5);
    }

    // A quit while another program holds the store's write lock, with the
    // chat's last save still waiting for it: the quit's own save waits too,
    // and says the chat was not saved when the lock stays held; let go,
    // trying again saves the chat whole.
    void aQuitWhileTheStoreIsLockedTellsWhetherTheChatWasSaved()
    {
        test::ChatFixture f;
        StoredChats stored;
        auto vm = f.makeOn(stored.repository);
        vm->setChatMessages({textMessage(QStringLiteral("Why does the build fail?"), true),
                             textMessage(QStringLiteral("A missing import."), false)});
        vm->setIsSendingMessage(true);
        vm->setIsSendingMessage(false);
        test::ChatFixture::settle();
        QVERIFY(!vm->sessions()->saveFailure());

        SQLite::Database other(stored.storePath().toStdString(), SQLite::OPEN_READWRITE);
        other.exec("BEGIN EXCLUSIVE");
        QList<ChatMessage> more = vm->chatMessages();
        more.append(textMessage(QStringLiteral("And the tests?"), true));
        vm->setChatMessages(more);
        vm->setIsSendingMessage(true);
        vm->setIsSendingMessage(false);
        test::ChatFixture::settle();
        QVERIFY(!vm->sessions()->saveFailure()); // still waiting for the lock

        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        QVERIFY(vm->sessions()->saveFailure());
        QVERIFY2(vm->sessions()->saveFailure()->startsWith(QStringLiteral("Another program holds the store's write lock")),
                 qPrintable(*vm->sessions()->saveFailure()));

        other.exec("ROLLBACK");
        vm->sessions()->saveOnExit(); // the quit box's Try Again
        QVERIFY(!vm->sessions()->saveFailure());
        vm.reset();

        stored.reopen();
        const QList<ChatSession> history = test::runSync(stored.repository->getChatHistory());
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.first().messages.size(), 3);
    }

    // A chat opened from the history and only looked at is not written when
    // a new chat starts (its date and place stay); continued, it stays one
    // stored chat, listed at once at the top of the history.
    void aReopenedChatGoesOnInTheSameStoredChat()
    {
        test::ChatFixture f;
        StoredChats stored;
        const ChatSession older = storedChat(QStringLiteral("older"), f.clock.now().addDays(-2));
        const ChatSession newer = storedChat(QStringLiteral("newer"), f.clock.now().addDays(-1));
        test::runSync(stored.repository->saveChatSession(older));
        test::runSync(stored.repository->saveChatSession(newer));

        auto vm = f.makeOn(stored.repository);
        test::runSync(vm->sessions()->loadHistory());
        QCOMPARE(titlesOf(vm->sessions()->history()), (QStringList{QStringLiteral("newer"), QStringLiteral("older")}));
        test::runSync(vm->openStoredChat(vm->sessions()->history().last().id));
        f.clock.advance(std::chrono::minutes(1));
        test::runSync(vm->startNewChat());
        QVERIFY(vm->chatMessages().isEmpty());
        const QList<ChatSession> untouched = test::runSync(stored.repository->getChatHistory());
        QCOMPARE(titlesOf(untouched), (QStringList{QStringLiteral("newer"), QStringLiteral("older")}));
        QCOMPARE(untouched.last().lastMessageAt, older.lastMessageAt);
        test::runSync(vm->openStoredChat(vm->sessions()->history().last().id));

        for (const QString &text : {QStringLiteral("one more question"), QStringLiteral("and another")}) {
            QList<ChatMessage> messages = vm->chatMessages();
            messages.append(textMessage(text, true));
            vm->setChatMessages(messages);
            f.clock.advance(std::chrono::minutes(1));
            vm->setIsSendingMessage(true);
            vm->setIsSendingMessage(false);
        }
        QCOMPARE(titlesOf(vm->sessions()->history()), (QStringList{QStringLiteral("older"), QStringLiteral("newer")}));
        QCOMPARE(vm->sessions()->history().first().id, older.id);
        QCOMPARE(vm->sessions()->history().first().messageCount, 4);

        // A new chat afterwards is a chat of its own, listed first at once.
        test::runSync(vm->startNewChat());
        vm->setChatMessages({textMessage(QStringLiteral("fresh"), true)});
        f.clock.advance(std::chrono::minutes(1));
        vm->setIsSendingMessage(true);
        vm->setIsSendingMessage(false);
        QCOMPARE(titlesOf(vm->sessions()->history()),
                 (QStringList{QStringLiteral("fresh"), QStringLiteral("older"), QStringLiteral("newer")}));
        vm.reset();

        stored.reopen();
        auto restarted = f.makeOn(stored.repository);
        test::runSync(restarted->sessions()->loadHistory());
        QCOMPARE(titlesOf(restarted->sessions()->history()),
                 (QStringList{QStringLiteral("fresh"), QStringLiteral("older"), QStringLiteral("newer")}));
        const QList<ChatSession> history = test::runSync(stored.repository->getChatHistory());
        QCOMPARE(titlesOf(history), (QStringList{QStringLiteral("fresh"), QStringLiteral("older"), QStringLiteral("newer")}));
        QCOMPARE(history.at(1).id, older.id);
        QCOMPARE(history.at(1).createdAt, older.createdAt);
        QCOMPARE(textsOf(history.at(1)), (QStringList{QStringLiteral("older"), QStringLiteral("answer to older"),
                                                      QStringLiteral("one more question"), QStringLiteral("and another")}));
    }
};

} // namespace chat_persistence_test

TANDRO_TEST_MAIN(chat_persistence_test::ChatPersistenceTest)
#include "tst_chat_persistence.moc"
