// Tests of the chat history in the store file: users, other writers, growing answers, unreadable messages.
#include "base/Log.h"
#include "store/ChatEntities.h"
#include "store/ChatRepository.h"
#include "store/SwiftDataContainer.h"

#include "support/ModelCatalogueDoubles.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include "support/TestFolder.h"

#include <SQLiteCpp/Database.h>

#include <QDir>
#include <QFile>

using namespace tandro;

namespace {

// Saves and loads chats through the repository, or through storages built directly on the store,
// and compares what a later load returns with what was saved. The storage asks SwitchableUser for
// the current user, so a test changes user by assigning userId between calls. Before each test or
// data row, init opens a new store in its own folder and starts capturing log lines; cleanup ends
// the capture. Some tests reach past the storage with SQL or direct fetches, to damage rows or to
// see how messages are stored.
class SwitchableUser final : public CurrentUserProviderProtocol {
public:
    std::optional<QString> userId;
    std::optional<QString> currentUserId() const override { return userId; }
};

// Filled by captureLog and emptied by init; tests count its lines to show that a load reports an
// unreadable message once. It is global because captureLog is a plain function with no test object
// to write to.
QStringList g_logLines;
void captureLog(const QString &line)
{
    g_logLines << line;
}

// The argument is a minute of one fixed hour, so at(4) is 09:04 UTC. It has to stay within 0 to
// 59, as QTime makes an invalid time of anything else.
QDateTime at(int minute)
{
    return QDateTime(QDate(2026, 2, 1), QTime(9, minute), Qt::UTC);
}

// Makes a new id on every call. To save the same message again, in another chat or with another
// text, a test has to keep and change the returned object.
ChatMessage message(const QString &text, int minute, bool fromUser = false)
{
    ChatMessage m;
    m.id = QUuid::createUuid();
    m.content = {MessageContent::text(text)};
    m.isFromUser = fromUser;
    m.timestamp = at(minute);
    return m;
}

// The time of the last message comes from the argument, not from the messages, so a test sets the
// chat's place in the history on its own. The messages stay in the order given, which may differ
// from their times.
ChatSession session(const QString &title, int created, int last, QList<ChatMessage> messages)
{
    ChatSession s;
    s.id = QUuid::createUuid();
    s.title = title;
    s.createdAt = at(created);
    s.lastMessageAt = at(last);
    s.messages = std::move(messages);
    return s;
}

QStringList titles(const QList<ChatSession> &history)
{
    QStringList out;
    for (const auto &s : history)
        out << s.title;
    return out;
}

QStringList texts(const ChatSession &s)
{
    QStringList out;
    for (const auto &m : s.messages)
        out << m.plainTextContent();
    return out;
}


// Text of `size` characters that the stored form escapes here and there
// (quotes, backslashes, line feeds, a bidi control) and that has characters
// of two and four UTF-8 bytes, so that the cuts between pieces fall inside
// escapes and characters too.
QString prose(qsizetype size, char16_t seed)
{
    static const QString sample = QStringLiteral("Let \"count\" grow: \\n é \U0001F600 \u202E ok\n");
    QString out;
    out.reserve(size);
    // The seed goes in front of copies 0, 7, 14 and so on, so texts with different seeds differ
    // from their first character. A size of 0 skips the loop and gives an empty text.
    for (qsizetype i = 0; out.size() < size; ++i)
        out += (i % 7 == 0 ? QString(QChar(seed)) : QString()) + sample;
    out.truncate(size);
    // The cut can fall between the two halves of the emoji. A lone first half has no valid UTF-8
    // form, so it is replaced by one x, which keeps the size as asked.
    if (out.size() && out.back().isHighSurrogate())
        out.back() = QLatin1Char('x');
    return out;
}

// The stored pieces of a message: position and size.
QList<QPair<qint64, qsizetype>> piecesOf(ModelContext &context, const QUuid &messageId)
{
    QList<QPair<qint64, qsizetype>> out;
    const auto rows = context.fetch<MessagePieceEntity>(
        {persistence::equals("messageId", messageId), {{"position"}}, std::nullopt});
    for (const MessagePieceEntity &row : rows)
        out.append({row.position, row.data.size()});
    return out;
}

} // namespace

class TestChatHistory : public QObject {
    Q_OBJECT

    tandro::test::TestFolder m_dir;
    std::unique_ptr<SwiftDataContainer> m_store;
    SwitchableUser m_user;
    std::unique_ptr<ChatRepositoryImpl> m_repository;
    int m_round = 0;

    // The storages that tests build on the open store share this one context, also those that
    // stand for another writer.
    ModelContext &context() { return m_store->mainContext(); }
    void save(const ChatSession &s) { test::runSync(m_repository->saveChatSession(s)); }
    QList<ChatSession> load() { return test::runSync(m_repository->getChatHistory()); }
    // Counts rows directly, whoever the current user is, so left-over messages show up even where
    // a loaded history would hide them.
    qsizetype messageRowsOf(const QUuid &chatId)
    {
        return context().fetch<MessageEntity>({persistence::equals("chatId", chatId), {}, std::nullopt}).size();
    }

private Q_SLOTS:
    void init()
    {
        // The repository has to go before the store, since its storage was built on a context that
        // belongs to that store.
        m_repository.reset();
        m_store.reset();
        auto result = SwiftDataContainer::open(m_dir.filePath(QString::number(++m_round)));
        QVERIFY2(result.container, qPrintable(result.fatalMessage));
        m_store = std::move(result.container);
        m_user.userId.reset();
        m_repository = std::make_unique<ChatRepositoryImpl>(
            std::make_shared<test::FakeModelListProvider>(),
            std::make_unique<ChatSwiftDataStorage>(context(), m_user), nullptr, nullptr,
            std::make_shared<test::FakeCopilotState>());
        g_logLines.clear();
        setLogSink(captureLog);
    }

    void cleanup() { setLogSink(nullptr); }

    void anEmptyStoreHasNoHistory()
    {
        QVERIFY(load().isEmpty());
        m_user.userId = "alice";
        QVERIFY(load().isEmpty());
    }

    // A backup or copy of the store file alone, or a lost log: every chat
    // saved before a clean quit is in it, and a large save is folded back
    // into it at once.
    void theStoreFileAloneKeepsTheSavedChats_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::addColumn<int>("chats");
        QTest::addColumn<int>("textSize");
        QTest::newRow("eight chats, then a clean quit") << true << 8 << 2000;
        QTest::newRow("a chat past the log's fold size, no quit") << false << 1 << int(3 * 1024 * 1024);
    }
    void theStoreFileAloneKeepsTheSavedChats()
    {
        QFETCH(bool, quit);
        QFETCH(int, chats);
        QFETCH(int, textSize);
        m_user.userId = "alice";
        for (int i = 0; i < chats; ++i)
            save(session(QStringLiteral("chat %1").arg(i), i, i, {message(QString(textSize, QLatin1Char('a' + i)), i, true)}));
        // Before the quit there has to be something in the log, or the copy would hold the chats
        // without any fold and the row would prove nothing. Without a quit the fold may already
        // have run, so the size is not checked.
        QVERIFY(context().logSize() > 0 || !quit);
        if (quit)
            m_store->foldLogAtQuit();
        else
            QVERIFY(context().waitForLogFolds(std::chrono::seconds(10)));
        const QString copy = m_dir.filePath(QStringLiteral("copy-%1").arg(m_round));
        QVERIFY(QDir().mkpath(copy));
        // Copies just the main file and not the log beside it, while the store is still open. The
        // copy keeps the file name, since open is given a folder and has to find the file in it.
        QVERIFY(QFile::copy(m_store->container().filePath(), copy + QStringLiteral("/Tandro.store")));
        auto alone = SwiftDataContainer::open(copy);
        QVERIFY2(alone.container, qPrintable(alone.fatalMessage));
        ChatSwiftDataStorage storage(alone.container->mainContext(), m_user);
        const QList<ChatSession> history = test::runSync(storage.getChatHistory());
        QCOMPARE(history.size(), chats);
        for (const ChatSession &chat : history)
            QCOMPARE(texts(chat).first().size(), textSize);
    }

    // The saves of an answer still streaming leave the log be; the save that
    // ends it has it folded back, so the store file alone holds the answer.
    void aStreamingAnswerIsFoldedBackOnceItEnds()
    {
        m_user.userId = "alice";
        const auto textsInTheFileAlone = [this] {
            const QString copy = m_dir.filePath(QStringLiteral("alone-%1").arg(m_round));
            // The lambda runs twice with the same folder name, and QFile::copy does not overwrite
            // an existing file; without the removal the second run would read the first copy
            // again.
            QDir(copy).removeRecursively();
            QDir().mkpath(copy);
            QFile::copy(m_store->container().filePath(), copy + QStringLiteral("/Tandro.store"));
            auto alone = SwiftDataContainer::open(copy);
            ChatSwiftDataStorage storage(alone.container->mainContext(), m_user);
            const QList<ChatSession> history = test::runSync(storage.getChatHistory());
            return history.isEmpty() ? QStringList() : texts(history.first());
        };
        ChatMessage answer = message(QString(3 * 1024 * 1024, QLatin1Char('s')), 1);
        ChatSession streaming = session("streaming", 0, 1, {message("ask", 0, true), answer});
        streaming.answerInProgress = true;
        save(streaming);
        QVERIFY(context().waitForLogFolds(std::chrono::seconds(10)));
        // Not even the question saved along with the streaming answer is in the file, although 3
        // MiB were saved. The wait before this line rules out a fold that was merely late.
        QCOMPARE(textsInTheFileAlone(), QStringList());

        answer.content = {MessageContent::text(QString(4 * 1024 * 1024, QLatin1Char('e')))};
        ChatSession ended = streaming;
        ended.answerInProgress = false;
        ended.messages.last() = answer;
        save(ended);
        QVERIFY(context().waitForLogFolds(std::chrono::seconds(10)));
        const QStringList alone = textsInTheFileAlone();
        QCOMPARE(alone.size(), 2);
        QCOMPARE(alone.last().size(), 4 * 1024 * 1024);
    }

    void twoUsersAndAReSave()
    {
        // Alice's first chat, its messages handed over out of order.
        ChatMessage m1 = message("one", 1, true);
        ChatMessage m2 = message("two", 2);
        // An empty list of tool calls is not the same as none: the load has to keep the two apart,
        // as the checks on the first two messages of loadedA show.
        m2.toolCalls = QList<ToolCall>{};
        ChatMessage m3 = message("three", 3, true);
        // Not stored: the loaded message comes back without it, which is why m3WithoutFile serves
        // as the expected value.
        m3.fileContextPayload = "// the open file";
        ChatSession a = session("A", 0, 3, {m3, m1, m2});
        a.statsInputTokens = 10;
        a.statsCreditDeducted = "0.25";
        m_user.userId = "alice";
        save(a);

        m_user.userId = "bob";
        const ChatSession b = session("B", 0, 5, {message("bob's", 5, true)});
        save(b);

        // Alice reopens A and continues it as a new chat: same message ids.
        m_user.userId = "alice";
        // The messages m1 and m2 now belong to two chats under the same ids, so each chat needs
        // rows of its own. If a message were looked up by its id alone, a change or deletion in A
        // would reach the messages of C.
        const ChatSession c = session("C", 4, 4, {m1, m2, message("five", 4)});
        save(c);

        auto history = load();
        QCOMPARE(titles(history), (QStringList{"C", "A"}));
        const ChatSession &loadedA = history[1];
        QCOMPARE(texts(loadedA), (QStringList{"one", "two", "three"}));
        QCOMPARE(loadedA.messages[0], m1);
        QCOMPARE(loadedA.messages[1].toolCalls, std::optional<QList<ToolCall>>(QList<ToolCall>{}));
        QVERIFY(!loadedA.messages[0].toolCalls);
        QVERIFY(!loadedA.messages[2].fileContextPayload);
        ChatMessage m3WithoutFile = m3;
        m3WithoutFile.fileContextPayload.reset();
        QCOMPARE(loadedA.messages[2], m3WithoutFile);
        QCOMPARE(loadedA.statsInputTokens, 10);
        QCOMPARE(loadedA.statsCreditDeducted, std::optional<QString>("0.25"));
        QCOMPARE(texts(history[0]), (QStringList{"one", "two", "five"}));

        // Re-saving A with one message changed and one dropped.
        ChatSession a2 = a;
        a2.title = "A renamed";
        // Must have no effect: a chat keeps the creation time it was first stored with, here
        // at(0), while the title, last message time and statistics are replaced.
        a2.createdAt = at(30);
        a2.lastMessageAt = at(6);
        a2.statsInputTokens = 20;
        a2.statsCreditDeducted.reset();
        ChatMessage m3Changed = m3WithoutFile;
        m3Changed.content = {MessageContent::text("three, edited")};
        // The message m2 is left out and m3 keeps its id with a new text, so one save has to
        // delete a row, update a row and leave m1 as it is.
        a2.messages = {m1, m3Changed};
        save(a2);

        history = load();
        QCOMPARE(titles(history), (QStringList{"A renamed", "C"}));
        QCOMPARE(history[0].createdAt, at(0));
        QCOMPARE(history[0].lastMessageAt, at(6));
        QCOMPARE(history[0].statsInputTokens, 20);
        QVERIFY(!history[0].statsCreditDeducted);
        QCOMPARE(texts(history[0]), (QStringList{"one", "three, edited"}));
        QCOMPARE(messageRowsOf(a.id), 2); // the dropped message is deleted, not left behind
        QCOMPARE(texts(history[1]), (QStringList{"one", "two", "five"})); // the copy keeps its messages
        // Counted across users: A, B and C. The second save of A updated its row instead of adding
        // one.
        QCOMPARE(context().fetch<ChatEntity>().size(), 3);

        // Bob sees only his chat and cannot take over Alice's.
        m_user.userId = "bob";
        QCOMPARE(titles(load()), QStringList{"B"});
        // Keeps the id of A but empties the message list, so a save that went through even in part
        // would show in the title or in the row count checked at the end.
        ChatSession stolen = a2;
        stolen.title = "taken";
        stolen.messages = {};
        try {
            save(stolen);
            QFAIL("a chat of another user was overwritten");
        } catch (const ChatHistoryError &e) {
            QCOMPARE(e.kind(), ChatHistoryErrorKind::chatBelongsToAnotherUser);
        }
        // A refused save must leave nothing pending in the shared context, or the next successful
        // save could write it along.
        QVERIFY(!context().hasChanges());
        m_user.userId = "alice";
        QCOMPARE(titles(load()), (QStringList{"A renamed", "C"}));
        QCOMPARE(messageRowsOf(a.id), 2);
    }

    // Two writers of one chat (two processes on one store): a save deletes
    // only the messages its own storage knew, never the other's.
    void aSaveKeepsTheMessagesAnotherWriterAdded()
    {
        m_user.userId = "alice";
        const ChatMessage m1 = message("one", 1, true);
        const ChatMessage m2 = message("two", 2);
        const ChatSession chat = session("shared", 0, 2, {m1, m2});
        save(chat);

        ChatSwiftDataStorage other(context(), m_user);
        ChatSession theirs = test::runSync(other.getChatHistory()).first();
        theirs.messages.append(message("theirs", 3, true));
        test::runSync(other.saveChatSession(theirs));

        // This writer goes on from what it had, and drops a message it knew.
        ChatSession ours = chat;
        // The message m2 is missing and was saved by this repository, so it is deleted. The one
        // called "theirs" is missing too, but this repository never saw it, so it stays. Sorted by
        // minutes 1, 3 and 4, the result is one, theirs, ours.
        ours.messages = {m1, message("ours", 4, true)};
        save(ours);
        QCOMPARE(texts(load().first()), (QStringList{"one", "theirs", "ours"}));
    }

    void chatsWithoutAUser()
    {
        const ChatSession anonymous = session("anonymous", 0, 1, {message("hi", 1, true)});
        save(anonymous);
        m_user.userId = "alice";
        QVERIFY(load().isEmpty());
        // A chat saved without a user does not pass to whoever signs in next: alice neither sees
        // it nor may save over it.
        QVERIFY_THROWS_EXCEPTION(ChatHistoryError, save(anonymous));
        m_user.userId.reset();
        QCOMPARE(titles(load()), QStringList{"anonymous"});
    }

    // A message that cannot be read (bad bytes, or written by a newer
    // version) is read as a placeholder saying so; the rest of its chat opens.
    // Saved again, with more messages, its stored row stays as it was.
    void anUnreadableMessageIsShownAsSuchAndKept()
    {
        m_user.userId = "alice";
        const ChatSession good = session("good", 0, 1, {message("fine", 1)});
        const ChatSession bad = session("bad", 0, 2, {message("fine too", 1), message("broken", 2)});
        const ChatSession empty = session("empty", 0, 0, {});
        save(good);
        save(bad);
        save(empty);
        SQLite::Statement corrupt(m_store->container().database(),
                                  "UPDATE MessageEntity SET contentData = ? WHERE id = ?");
        const QByteArray unknownPart = R"([{"type":"fromTheFuture"}])";
        corrupt.bind(1, unknownPart.constData(), int(unknownPart.size())); // a BLOB
        // Ids are stored as upper-case text without braces; with another spelling the update would
        // match no row, which the check for one changed row catches.
        corrupt.bind(2, bad.messages[1].id.toString(QUuid::WithoutBraces).toUpper().toStdString());
        QCOMPARE(corrupt.exec(), 1);

        const QList<ChatSession> history = load();
        QCOMPARE(titles(history), (QStringList{"bad", "good", "empty"}));
        QCOMPARE(texts(history.first()), (QStringList{"fine too", "This message could not be read"}));
        QCOMPARE(history.first().messages[1].id, bad.messages[1].id);
        QVERIFY(!history.first().messages[1].isFromUser);
        QCOMPARE(g_logLines.size(), 1);
        QVERIFY(g_logLines.first().contains(bad.id.toString(QUuid::WithoutBraces).toUpper()));
        QVERIFY(g_logLines.first().contains(bad.messages[1].id.toString(QUuid::WithoutBraces).toUpper()));
        QVERIFY(!g_logLines.first().contains("broken"));

        // This chat now carries the placeholder as the text of the bad message. Saving it must not
        // write that text over the row, or bytes that a newer version could still read would be
        // lost.
        ChatSession continued = history.first();
        continued.messages.append(message("and on", 3, true));
        save(continued);
        SQLite::Statement stored(m_store->container().database(), "SELECT contentData FROM MessageEntity WHERE id = ?");
        stored.bind(1, bad.messages[1].id.toString(QUuid::WithoutBraces).toUpper().toStdString());
        QVERIFY(stored.executeStep());
        const SQLite::Column data = stored.getColumn(0);
        QCOMPARE(QByteArray(static_cast<const char *>(data.getBlob()), data.getBytes()), unknownPart);
        QCOMPARE(texts(load().first()), (QStringList{"fine too", "This message could not be read", "and on"}));
    }

    // A history of many rows is decoded on several threads while it is still
    // being read: each chat keeps its own messages in order, whichever rows of
    // other chats came between them, and a bad message in a late row is read
    // as unreadable in its place.
    void aLargeHistoryKeepsEveryChatInOrder()
    {
        m_user.userId = "alice";
        constexpr int chats = 12, perChat = 90; // rows of all chats interleave in time
        QList<ChatSession> saved;
        for (int c = 0; c < chats; ++c) {
            QList<ChatMessage> messages;
            for (int i = 0; i < perChat; ++i) {
                ChatMessage m = message(QStringLiteral("chat %1 message %2 \u00e9\n").arg(c).arg(i), 0, i % 2 == 0);
                // Message i of chat c gets millisecond i * 12 + c: message 2 of chat 5 is at 29,
                // between chat 4 at 28 and chat 6 at 30. Neighbouring rows by time thus belong to
                // different chats, while the times within one chat rise by 12 from message to
                // message.
                m.timestamp = at(0).addMSecs(qint64(i) * chats + c);
                messages.append(m);
            }
            saved.append(session(QStringLiteral("chat %1").arg(c), 0, c + 1, messages));
            save(saved.last());
        }
        const ChatSession &bad = saved[5];
        SQLite::Statement corrupt(m_store->container().database(),
                                  "UPDATE MessageEntity SET contentData = ? WHERE id = ?");
        const QByteArray unknownPart = R"([{"type":"fromTheFuture"}])";
        corrupt.bind(1, unknownPart.constData(), int(unknownPart.size()));
        // Index 87 in chat 5 has millisecond 87 * 12 + 5 = 1049, near the end of the 1080 rows,
        // the last of which is at 1079.
        corrupt.bind(2, bad.messages[perChat - 3].id.toString(QUuid::WithoutBraces).toUpper().toStdString());
        QCOMPARE(corrupt.exec(), 1);

        const QList<ChatSession> history = load();
        QCOMPARE(history.size(), chats);
        for (const ChatSession &loaded : history) {
            if (loaded.id == bad.id) {
                QStringList expected = texts(bad);
                expected[perChat - 3] = QStringLiteral("This message could not be read");
                QCOMPARE(texts(loaded), expected);
                continue;
            }
            const auto original = std::find_if(saved.begin(), saved.end(),
                                               [&loaded](const ChatSession &s) { return s.id == loaded.id; });
            QVERIFY(original != saved.end());
            QCOMPARE(texts(loaded), texts(*original));
            QCOMPARE(loaded.messages, original->messages);
        }
        QCOMPARE(g_logLines.size(), 1);
        QVERIFY(g_logLines.first().contains(bad.id.toString(QUuid::WithoutBraces).toUpper()));
    }

    // A streaming answer's saves keep what they wrote in pieces and write
    // only what it gained; after any of its saves (a crash) the store holds
    // the answer whole as that save had it, also when an earlier part of it
    // changed, it shrank, or another writer wrote it whole between two saves.
    void aGrowingAnswerIsSavedInPiecesAndReadWhole()
    {
        using Parts = QList<MessageContent>;
        const qsizetype kb = 1024;
        struct Step {
            Parts parts;
            bool streaming = true;
            bool otherWriterFirst = false; // another storage saves the chat whole before this save
        };
        struct Scenario {
            const char *name;
            QList<Step> steps;
            double writtenPerByte; // piece bytes written over the last content's size; 0: not checked
        };
        // The growing steps take prefixes of this one text, so a longer step repeats the shorter
        // one exactly and adds to its end.
        const QString text = prose(1000 * kb, u'a');
        const auto grown = [&text](qsizetype size) { return Parts{MessageContent::text(text.first(size))}; };
        const QString other = prose(300 * kb, u'b');
        // A step holds the whole content of the answer at one save, not the part added. Rewriting
        // everything each time would cost the first scenario 10 + 50 + 100 + 250 + 251 + 500 + 500
        // = 1661 kb for a text of 500, over three times its size; its limit of 1.01 allows one
        // percent on top.
        const QList<Scenario> scenarios = {
            {"grows, then ends",
             {{grown(10 * kb)}, {grown(50 * kb)}, {grown(100 * kb)}, {grown(250 * kb)}, {grown(251 * kb)},
              {grown(500 * kb)}, {grown(500 * kb), false}},
             1.01},
            {"an earlier part changes",
             {{Parts{MessageContent::text(other), MessageContent::text(text.first(100 * kb))}},
              {Parts{MessageContent::text(other), MessageContent::text(text.first(250 * kb))}},
              {Parts{MessageContent::text(QStringLiteral("edited ") + other), MessageContent::text(text.first(350 * kb))}},
              {Parts{MessageContent::text(QStringLiteral("edited ") + other), MessageContent::text(text.first(400 * kb))},
               false}},
             0},
            {"shrinks, then grows",
             {{grown(300 * kb)}, {grown(100 * kb)}, {grown(50 * kb)}, {grown(200 * kb)}, {grown(200 * kb), false}},
             0},
            {"thinking grows before the text",
             {{Parts{MessageContent::thinking(text.first(150 * kb), true)}},
              {Parts{MessageContent::thinking(text.first(300 * kb), true)}},
              {Parts{MessageContent::thinking(text.first(300 * kb), false), MessageContent::text(other)}, false}},
             0},
            {"another writer between saves",
             {{grown(100 * kb)}, {grown(200 * kb), true, true}, {grown(300 * kb)}, {grown(400 * kb), false, true},
              {grown(500 * kb), false}},
             0},
        };
        m_user.userId = "alice";
        for (const Scenario &scenario : scenarios) {
            ChatMessage answer = message(QString(), 1);
            ChatSession chat = session(scenario.name, 0, 1, {message("ask", 0, true), answer});
            // Lives through all steps of a scenario, so that it can build on its own earlier
            // saves; the storages named second and reader are made afresh at each use.
            ChatSwiftDataStorage storage(context(), m_user);
            QSet<QPair<qint64, qsizetype>> written;
            qsizetype writtenBytes = 0;
            qsizetype lastSize = 0;
            for (qsizetype i = 0; i < scenario.steps.size(); ++i) {
                const Step &step = scenario.steps[i];
                const QByteArray where = QByteArray(scenario.name) + ", save " + QByteArray::number(i + 1);
                chat.messages.last().content = step.parts;
                chat.answerInProgress = step.streaming;
                if (step.otherWriterFirst) {
                    ChatSwiftDataStorage second(context(), m_user);
                    // Lets the second storage read the chat before saving it. No scenario sets
                    // otherWriterFirst on its first step, as the chat has to exist by then.
                    QVERIFY(test::runSync(second.getChatHistory()).size() > 0);
                    // Theirs begins otherwise: it drops the pieces.
                    ChatSession theirs = chat;
                    theirs.messages.last().content = {MessageContent::text(QStringLiteral("theirs"))};
                    test::runSync(second.saveChatSession(theirs));
                }
                // Another writer may have replaced the answer since this storage last saved it.
                // Adding just the gain to pieces that are gone would leave a broken message, so
                // the save has to notice that and store the whole answer.
                test::runSync(storage.saveChatSession(chat));

                // What a start after a crash here finds.
                ChatSwiftDataStorage reader(context(), m_user);
                const QList<ChatSession> history = test::runSync(reader.getChatHistory());
                const auto found = std::find_if(history.cbegin(), history.cend(),
                                                [&chat](const ChatSession &s) { return s.id == chat.id; });
                QVERIFY2(found != history.cend(), where.constData());
                // The expected messages go through the stored form and back as well, so the
                // comparison is about joining pieces and not about what encoding a message changes
                // or leaves out.
                QList<ChatMessage> expected;
                for (const ChatMessage &m : std::as_const(chat.messages))
                    expected.append(MessageEntity::make(m, chat.id).toChatMessage());
                QVERIFY2(found->messages == expected, where.constData());

                const auto pieces = piecesOf(context(), chat.messages.last().id);
                const QByteArray stored = MessageEntity::make(chat.messages.last(), chat.id).contentData;
                const auto row = context().fetch<MessageEntity>(
                    {persistence::equals("id", chat.messages.last().id), {}, std::nullopt});
                QCOMPARE(row.size(), 1);
                const bool ownPieces = step.streaming && !step.otherWriterFirst;
                // Once the encoded answer is larger than twice pieceMinimum, its message row must
                // stay below pieceMinimum + pieceTail bytes, with the rest in pieces. A save that
                // ends the answer or follows another writer is exempt, as it may store the answer
                // whole.
                if (ownPieces && stored.size() > ChatSwiftDataStorage::pieceMinimum * 2)
                    QVERIFY2(row.first().contentData.size() <
                                 ChatSwiftDataStorage::pieceMinimum + ChatSwiftDataStorage::pieceTail,
                             where.constData());
                // A position and size already seen after an earlier save counts as kept; a new
                // pair adds its size to writtenBytes.
                for (const auto &piece : pieces)
                    if (!written.contains(piece)) {
                        written.insert(piece);
                        writtenBytes += piece.second;
                    }
                lastSize = stored.size();
            }
            if (scenario.writtenPerByte > 0)
                QVERIFY2(double(writtenBytes) <= scenario.writtenPerByte * double(lastSize), scenario.name);
        }
    }

    // Pieces that no longer follow one another (a damaged store's rows copied
    // without one of them) make the message unreadable rather than wrong; the
    // rest of its chat opens.
    void aMessageMissingAPieceIsUnreadable()
    {
        m_user.userId = "alice";
        ChatSession chat = session("cut", 0, 1, {message("ask", 0, true), message(QString(), 1)});
        chat.answerInProgress = true;
        // Two saves of a growing answer leave two pieces: the second save adds one for its gain
        // instead of replacing the first.
        for (qsizetype size : {200 * 1024, 600 * 1024}) {
            chat.messages.last().content = {MessageContent::text(prose(size, u'c'))};
            save(chat);
        }
        QCOMPARE(piecesOf(context(), chat.messages.last().id).size(), 2);
        // Takes away the beginning of the message, so what is left starts at a later position.
        // Without a check that the pieces join up, the load could show the tail of the answer as
        // the whole.
        SQLite::Statement cut(m_store->container().database(), "DELETE FROM MessagePieceEntity WHERE position = 0");
        QCOMPARE(cut.exec(), 1);
        QCOMPARE(texts(load().first()), (QStringList{"ask", "This message could not be read"}));
        QCOMPARE(g_logLines.size(), 1);
        QVERIFY(g_logLines.first().contains(chat.id.toString(QUuid::WithoutBraces).toUpper()));
    }

    void equalTimestampsKeepTheSavedOrder()
    {
        // All three are at minute 1, so time cannot order them; a load sorted by time alone could
        // return them in any order.
        ChatSession s = session("s", 0, 1, {message("first", 1), message("second", 1), message("third", 1)});
        save(s);
        QCOMPARE(texts(load().first()), (QStringList{"first", "second", "third"}));
    }
};

TANDRO_TEST_MAIN(TestChatHistory)
#include "tst_chat_history.moc"
