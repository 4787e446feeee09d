// The history of many saved chats after sign-in, through the real store file,
// the chat's sessions and the history card: listed a slice at a time with
// titles, dates and message counts, each chat's messages read only when it is
// opened.
#include "base/Log.h"
#include "chat/ChatViewModel.h"
#include "store/ChatEntities.h"
#include "store/ChatRepository.h"
#include "store/SwiftDataContainer.h"
#include "support/ChatDoubles.h"
#include "support/ChatFixture.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"
#include "ui/chat/ChatHistoryPopover.h"
#include "ui/chat/ChatPanels.h"
#include "ui/common/LazyRowColumn.h"

#include <QAbstractButton>
#include <QFile>
#include <QPointer>
#include <QTest>

#include <algorithm>

#include <SQLiteCpp/Database.h>

namespace history_load_test {

using namespace tandro;

namespace {

class Alice final : public CurrentUserProviderProtocol {
public:
    std::optional<QString> currentUserId() const override { return QStringLiteral("alice"); }
};

QStringList logged;
void captureLog(const QString &line)
{
    logged.append(line);
}

// More chats than the first slice and the next one hold together.
constexpr int kChats = 6000;
const QDateTime kFirstAt(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);

ChatMessage textMessage(const QString &text, bool fromUser, const QDateTime &at)
{
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.isFromUser = fromUser;
    message.content = {MessageContent::text(text)};
    message.timestamp = at;
    return message;
}

// The store file with kChats two-message chats of alice ("Chat <n>", a minute
// apart, the highest number newest) and one chat of bob, written in one save.
class ManyChats {
public:
    ManyChats()
    {
        auto opened = SwiftDataContainer::open(m_dir.path());
        if (!opened.container)
            throw StoreError(opened.fatalMessage);
        m_store = std::move(opened.container);
        ModelContext &context = m_store->mainContext();
        for (int i = 0; i < kChats; ++i)
            write(context, QStringLiteral("Chat %1").arg(i), kFirstAt.addSecs(60 * i), QStringLiteral("alice"));
        write(context, QStringLiteral("Bob's chat"), kFirstAt.addDays(30), QStringLiteral("bob"));
        context.save();
        repository = std::make_shared<test::StoredChatRepository>(context, m_user);
    }

    ChatSession write(ModelContext &context, const QString &title, const QDateTime &at, const QString &user)
    {
        ChatEntity chat;
        chat.id = QUuid::createUuid();
        chat.title = title;
        chat.createdAt = at.addSecs(-30);
        chat.lastMessageAt = at;
        chat.userId = user;
        context.insert(chat);
        ChatSession session;
        session.id = chat.id;
        session.title = title;
        session.createdAt = chat.createdAt;
        session.lastMessageAt = at;
        session.messages = {textMessage(title + QStringLiteral(": question"), true, at.addSecs(-30)),
                            textMessage(title + QStringLiteral(": answer"), false, at)};
        for (const ChatMessage &message : std::as_const(session.messages))
            context.insert(MessageEntity::make(message, chat.id));
        written.insert(chat.id, session);
        return session;
    }

    QString filePath() const { return m_store->container().filePath(); }
    SQLite::Database &database() { return m_store->container().database(); }

    QHash<QUuid, ChatSession> written;
    std::shared_ptr<test::StoredChatRepository> repository;

private:
    Alice m_user;
    test::TestFolder m_dir;
    std::unique_ptr<SwiftDataContainer> m_store;
};

QStringList textsOf(const QList<ChatMessage> &messages)
{
    QStringList texts;
    for (const ChatMessage &message : messages)
        texts << message.content.first().get<MessageContent::Text>().text;
    return texts;
}

} // namespace

class HistoryLoadTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { setLogSink(nullptr); }

    // The card is open while the history loads: it grows slice by slice, the
    // newest chats first. A chat saved while the store is read is listed once,
    // where its save put it. A row opens its chat with the messages read then.
    void aLargeHistoryListsInSlicesAndOpensChatsOnDemand()
    {
        ManyChats stored;
        test::ChatFixture f;
        auto vm = f.makeOn(stored.repository);
        ui::ChatPanels panels(*vm);
        QWidget anchor;
        anchor.show();
        ui::ChatHistoryPopover *popover = ui::ChatHistoryPopover::presentChatHistory(*vm, &anchor);
        QPointer<ui::ChatHistoryPopover> alive(popover);
        QVERIFY(popover->emptyState());

        const ChatSession resaved = [&stored] {
            for (const ChatSession &session : std::as_const(stored.written))
                if (session.title == QStringLiteral("Chat 10"))
                    return session;
            return ChatSession{};
        }();
        ChatSession moved = resaved;
        moved.lastMessageAt = kFirstAt.addDays(20);
        QList<qsizetype> sizes;
        QString firstShown;
        int rowsAtFirst = 0;
        connect(vm->sessions(), &ChatSessions::historyChanged, this, [&] {
            const QList<ChatSummary> &history = vm->sessions()->history();
            sizes.append(history.size());
            if (sizes.size() == 1) {
                firstShown = history.first().title;
                rowsAtFirst = popover->column()->count(); // the card took the slice before this
                spawn(vm->sessions()->saveSession(moved), QStringLiteral("a save while the history loads"));
            }
        });
        test::runSync(vm->sessions()->loadHistory());
        QVERIFY(test::spinUntilSpawnedTasksEnd());

        // Slices of the store's reads; the save while they came made one more change.
        QVERIFY2(sizes.size() >= 3, qPrintable(QString::number(sizes.size())));
        QCOMPARE(sizes.first(), qsizetype(ChatSwiftDataStorage::firstSummarySlice));
        QCOMPARE(firstShown, QStringLiteral("Chat %1").arg(kChats - 1));
        QCOMPARE(rowsAtFirst, ChatSwiftDataStorage::firstSummarySlice);
        const QList<ChatSummary> history = vm->sessions()->history();
        QCOMPARE(history.size(), qsizetype(kChats));
        QCOMPARE(history.first().title, QStringLiteral("Chat 10"));
        QCOMPARE(history.first().lastMessageAt, moved.lastMessageAt);
        QSet<QUuid> ids;
        for (qsizetype i = 0; i < history.size(); ++i) {
            const ChatSummary &chat = history.at(i);
            ids.insert(chat.id);
            const ChatSession &saved = stored.written.value(chat.id);
            QCOMPARE(chat.title, saved.title);
            QCOMPARE(chat.messageCount, 2);
            QCOMPARE(chat.createdAt, saved.createdAt);
            if (i > 0)
                QVERIFY(history.at(i - 1).lastMessageAt > chat.lastMessageAt);
        }
        QCOMPARE(ids.size(), qsizetype(kChats)); // bob's chat is not there, none twice

        // The card shows what was listed; its third row is the third newest chat.
        QVERIFY(!popover->emptyState());
        QCOMPARE(popover->column()->count(), kChats);
        const QList<QAbstractButton *> rows = popover->rows();
        QVERIFY(rows.size() > 3);
        QCOMPARE(rows.at(1)->accessibleName(), QStringLiteral("Chat %1").arg(kChats - 1));
        const ChatSummary picked = history.at(2);
        QCOMPARE(rows.at(2)->accessibleName(), picked.title);
        QTest::mouseClick(rows.at(2), Qt::LeftButton, {}, QPoint(3, 3));
        QTRY_VERIFY(!alive);
        QTRY_COMPARE(textsOf(vm->chatMessages()), textsOf(stored.written.value(picked.id).messages));
        QCOMPARE(vm->sessions()->storedId(), picked.id);
    }

    // A chat another program removed after the list was read leaves the
    // list when it is opened; the shown conversation stays, without an alert.
    void aChatGoneFromTheStoreLeavesTheListWhenOpened()
    {
        ManyChats stored;
        test::ChatFixture f;
        auto vm = f.makeOn(stored.repository);
        test::runSync(vm->sessions()->loadHistory());
        const ChatSummary gone = vm->sessions()->history().at(3);
        SQLite::Database other(stored.filePath().toStdString(), SQLite::OPEN_READWRITE);
        other.exec("PRAGMA foreign_keys = ON");
        SQLite::Statement remove(other, R"(DELETE FROM "ChatEntity" WHERE "id" = ?)");
        remove.bind(1, gone.id.toString(QUuid::WithoutBraces).toUpper().toStdString());
        QCOMPARE(remove.exec(), 1);
        const QList<ChatMessage> shown = vm->chatMessages();
        test::runSync(vm->openStoredChat(gone.id));
        QCOMPARE(vm->sessions()->history().size(), qsizetype(kChats - 1));
        QVERIFY(std::none_of(vm->sessions()->history().cbegin(), vm->sessions()->history().cend(),
                             [&gone](const ChatSummary &chat) { return chat.id == gone.id; }));
        QCOMPARE(vm->chatMessages(), shown);
        QVERIFY(!vm->showErrorAlert());
    }

    // The store read on a connection of its own: one another program holds
    // the write lock of still lists; one whose file went fails the load,
    // said in the log, and the list stays as it was.
    void aLockedOrVanishedStoreDuringTheLoad_data()
    {
        QTest::addColumn<bool>("vanished");
        QTest::newRow("write lock held elsewhere") << false;
        QTest::newRow("store file gone") << true;
    }
    void aLockedOrVanishedStoreDuringTheLoad()
    {
        QFETCH(bool, vanished);
        ManyChats stored;
        test::ChatFixture f;
        auto vm = f.makeOn(stored.repository);
        const ChatSummary before{QUuid::createUuid(), QStringLiteral("listed before"), kFirstAt, kFirstAt, 1};
        vm->sessions()->setHistory({before});
        std::unique_ptr<SQLite::Database> other;
        if (vanished) {
            QVERIFY(QFile::remove(stored.filePath()));
        } else {
            other = std::make_unique<SQLite::Database>(stored.filePath().toStdString(), SQLite::OPEN_READWRITE);
            other->exec("BEGIN IMMEDIATE");
        }
        logged.clear();
        setLogSink(&captureLog);
        test::runSync(vm->sessions()->loadHistory());
        setLogSink(nullptr);
        if (!vanished) {
            QCOMPARE(vm->sessions()->history().size(), qsizetype(kChats));
            QVERIFY(logged.filter(QStringLiteral("Failed to load chat history")).isEmpty());
            return;
        }
        QCOMPARE(vm->sessions()->history(), QList<ChatSummary>{before});
        const QStringList failures = logged.filter(QStringLiteral("❌ Failed to load chat history: "));
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.first().contains(QStringLiteral("The store cannot be read")), qPrintable(failures.first()));
    }
};

} // namespace history_load_test

TANDRO_TEST_GUI_MAIN(history_load_test::HistoryLoadTest)
#include "tst_history_load.moc"
