// The local store under the chat history's load: saving one chat of 2,000
// messages, and loading a history of 200 chats of 100 messages. Each is run
// through the store's context and as bare SQLite calls on the same rows; the
// ratios are printed at the end (the decoded load also reports its own as the
// counter "ratio"). "Rows" runs leave out the JSON coding of the
// message parts, which the bare runs do not do either.
#include "model/ChatMessage.h"
#include "store/ChatEntities.h"
#include "store/ChatHistoryReader.h"
#include "store/SwiftDataContainer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

using namespace tandro;

namespace {

// A fixed instant rather than the current time, so each run stores the same dates. Messages lie
// milliseconds after it and chats seconds after it.
const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'750'000'000'000, Qt::UTC);

// A conversation's message: the user asks, the model answers with thinking,
// text and a tool call, the tool's result comes back.
ChatMessage sampleMessage(int i)
{
    // The remainder of i by 3 picks the kind, and only remainder 0 is from the user. Each step of
    // i adds one millisecond, so sorting by timestamp gives back the order of i.
    ChatMessage m{QUuid::createUuid(), {}, i % 3 == 0, start.addMSecs(i), std::nullopt, std::nullopt};
    switch (i % 3) {
    case 0:
        m.content = {MessageContent::text(QStringLiteral("Please make the list load its rows lazily and keep the "
                                                         "selection when the data refreshes. Number %1.")
                                              .arg(i))};
        break;
    case 1: {
        // The call's id carries this message's own i, which the next message uses to refer back to
        // it: i = 4 makes "call_4", and i = 5 answers "call_4".
        const ToolCall call{QStringLiteral("call_%1").arg(i), QStringLiteral("function"),
                            {QStringLiteral("read_files"), QStringLiteral("{\"file_paths\":[\"/p/Main.swift\"]}")}};
        m.content = {MessageContent::thinking(QStringLiteral("I should read the file before changing it."), false),
                     MessageContent::text(QStringLiteral("Let me look at the list first.")),
                     MessageContent::toolCall(call)};
        // The call is given a second time outside the content parts. This list is what fills the
        // optional toolCallsData column that the bare runs write and read.
        m.toolCalls = QList<ToolCall>{call};
        break;
    }
    default:
        // Eight copies of the snippet make this the longest text of the three kinds, and i - 1
        // ties it to the tool call made just before.
        m.content = {MessageContent::toolResult(QStringLiteral("struct ContentView: View {\n    var body: some View "
                                                               "{ List(items) { Row(item: $0) } }\n}\n")
                                                    .repeated(8),
                                                QStringLiteral("call_%1").arg(i - 1))};
        break;
    }
    return m;
}

// One store per benchmark, in a temporary folder.
struct Store {
    // Declared before the container because members are destroyed in reverse order: the container
    // goes first, and only then is its folder removed.
    QTemporaryDir dir;
    std::unique_ptr<SwiftDataContainer> container;

    Store()
    {
        // A store that cannot be opened ends the process with its message, so the benchmarks need
        // not test for a missing container.
        auto opened = SwiftDataContainer::open(dir.filePath(QStringLiteral("Tandro")));
        if (!opened.container)
            qFatal("%s", qUtf8Printable(opened.fatalMessage));
        container = std::move(opened.container);
    }
    ModelContext &context() { return container->mainContext(); }
    // The handle still belongs to the container. Statements prepared on it must be finalized
    // before the Store is destroyed.
    sqlite3 *db() { return container->container().database().getHandle(); }
};

// A higher n means a later last message, so of chats 0 to 199 number 199 comes first when sorted
// newest first. The user id must match the one the load queries filter on.
ChatEntity chatRow(int n)
{
    return ChatEntity{.id = QUuid::createUuid(), .title = QStringLiteral("Chat %1").arg(n), .createdAt = start,
                      .lastMessageAt = start.addSecs(n), .userId = QStringLiteral("user-1")};
}

// One test serves prepare, exec and step: a step that succeeds returns SQLITE_DONE or SQLITE_ROW,
// not SQLITE_OK. Any other code ends the process with the connection's last error text.
void check(int rc, sqlite3 *db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        qFatal("sqlite: %s", sqlite3_errmsg(db));
}

// ---- saving one chat of 2,000 messages ----------------------------------------

const QList<ChatMessage> &longChat()
{
    // Built on the first call and then shared by the save benchmarks, so they all write the same
    // messages with the same ids.
    static const QList<ChatMessage> messages = [] {
        QList<ChatMessage> out;
        for (int i = 0; i < 2000; ++i)
            out.append(sampleMessage(i));
        return out;
    }();
    return messages;
}

// Through the context: the rows are made from the messages (their parts
// encoded), queued and saved in one transaction.
void BM_SaveChat2000(benchmark::State &state)
{
    // Opened before the timed loop, so its cost is not measured. Later iterations write into the
    // store that earlier ones have already filled.
    Store store;
    int n = 0;
    for (auto _ : state) {
        const ChatEntity chat = chatRow(n++);
        store.context().insert(chat);
        for (const ChatMessage &m : longChat())
            store.context().insert(MessageEntity::make(m, chat.id));
        // The save belongs inside the loop: the inserts before it queue the rows, and leaving it
        // out would miss the writing itself.
        store.context().save();
    }
    // Counts messages only; the one chat row per iteration is left out.
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_SaveChat2000)->Unit(benchmark::kMillisecond);

// The same with the rows already made: the context's own share of the save.
void BM_SaveChat2000Rows(benchmark::State &state)
{
    Store store;
    std::vector<MessageEntity> rows;
    // Encoding happens here, outside the timed loop. The null chat id is overwritten in every
    // iteration before the row is inserted.
    for (const ChatMessage &m : longChat())
        rows.push_back(MessageEntity::make(m, QUuid()));
    int n = 0;
    for (auto _ : state) {
        const ChatEntity chat = chatRow(n++);
        store.context().insert(chat);
        // Taken by reference so that the chat id can be changed in place; the encoded parts are
        // reused as they are.
        for (MessageEntity &row : rows) {
            row.chatId = chat.id;
            store.context().insert(row);
        }
        store.context().save();
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_SaveChat2000Rows)->Unit(benchmark::kMillisecond);

// The same rows, already encoded, written with one prepared statement.
void BM_SaveChat2000Bare(benchmark::State &state)
{
    Store store;
    std::vector<MessageEntity> rows;
    const QUuid placeholder;
    for (const ChatMessage &m : longChat())
        rows.push_back(MessageEntity::make(m, placeholder));
    // Using the store's own database means that the tables already exist and that both kinds of
    // run write to the same schema.
    sqlite3 *db = store.db();
    sqlite3_stmt *chatInsert = nullptr, *messageInsert = nullptr;
    // Both statements are prepared once, before the loop, so parsing the SQL is not timed. Each
    // use then binds, steps and resets.
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO ChatEntity (id, title, createdAt, lastMessageAt, userId) VALUES (?,?,?,?,?)",
                             -1, &chatInsert, nullptr),
          db);
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO MessageEntity (id, contentData, isFromUser, timestamp, toolCallsData, chatId)"
                             " VALUES (?,?,?,?,?,?)",
                             -1, &messageInsert, nullptr),
          db);
    int n = 0;
    for (auto _ : state) {
        // The chat gets a new id in each iteration while the message rows keep theirs, so the
        // message table has to accept the same id more than once.
        const QByteArray chatId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
        const QByteArray title = QStringLiteral("Chat %1").arg(n++).toUtf8();
        // One transaction holds all 2,001 inserts. Without it SQLite would commit after each
        // statement, and the comparison with the context's single save would not hold.
        check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so the buffer must stay
        // alive and unchanged until the step is done. chatId is bound again for each message and
        // lives for the whole iteration.
        sqlite3_bind_text(chatInsert, 1, chatId.constData(), int(chatId.size()), SQLITE_STATIC);
        sqlite3_bind_text(chatInsert, 2, title.constData(), int(title.size()), SQLITE_STATIC);
        sqlite3_bind_double(chatInsert, 3, 7.7e8);
        sqlite3_bind_double(chatInsert, 4, 7.7e8);
        sqlite3_bind_text(chatInsert, 5, "user-1", -1, SQLITE_STATIC);
        check(sqlite3_step(chatInsert), db);
        sqlite3_reset(chatInsert);
        for (const MessageEntity &r : rows) {
            // This buffer lives until the end of the loop body, past the step that reads it.
            // Turning the id into text is part of the bare run's time.
            const QByteArray id = r.id.toString(QUuid::WithoutBraces).toUpper().toLatin1();
            sqlite3_bind_text(messageInsert, 1, id.constData(), int(id.size()), SQLITE_STATIC);
            sqlite3_bind_blob(messageInsert, 2, r.contentData.constData(), int(r.contentData.size()), SQLITE_STATIC);
            sqlite3_bind_int(messageInsert, 3, r.isFromUser ? 1 : 0);
            sqlite3_bind_double(messageInsert, 4, 7.7e8);
            // sqlite3_reset keeps the old bindings, so a row without tool calls has to bind null
            // itself; otherwise it would be written with the blob of an earlier row.
            if (r.toolCallsData)
                sqlite3_bind_blob(messageInsert, 5, r.toolCallsData->constData(), int(r.toolCallsData->size()),
                                  SQLITE_STATIC);
            else
                sqlite3_bind_null(messageInsert, 5);
            sqlite3_bind_text(messageInsert, 6, chatId.constData(), int(chatId.size()), SQLITE_STATIC);
            check(sqlite3_step(messageInsert), db);
            sqlite3_reset(messageInsert);
        }
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    // Finalized while the store is still open, since it is destroyed only when the function
    // returns.
    sqlite3_finalize(chatInsert);
    sqlite3_finalize(messageInsert);
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_SaveChat2000Bare)->Unit(benchmark::kMillisecond);

// ---- loading 200 chats of 100 messages ----------------------------------------

Store &historyStore()
{
    // Filled once, on the first call, and shared by the load benchmarks, which only read it. It is
    // never deleted, so contexts and handles taken from it stay valid.
    static Store *store = [] {
        auto *s = new Store;
        for (int c = 0; c < 200; ++c) {
            const ChatEntity chat = chatRow(c);
            s->context().insert(chat);
            // c * 100 + i numbers the messages through all chats: chat 2, message 5 is number 205,
            // a tool call since 205 % 3 is 1. No two messages share a timestamp.
            for (int i = 0; i < 100; ++i)
                s->context().insert(MessageEntity::make(sampleMessage(c * 100 + i), chat.id));
        }
        s->context().save();
        return s;
    }();
    return *store;
}

// The filter and the newest-first order must match the SQL of BareHistoryRead, or the two sides
// would not read the same rows.
const FetchDescriptor<ChatEntity> userChats{persistence::equals("userId", std::optional<QString>("user-1")),
                                            {{"lastMessageAt", persistence::SortOrder::reverse}},
                                            std::nullopt};

// The rows of the user's chats, newest first, and their messages grouped per
// chat in time order: what the history load reads.
std::vector<std::pair<ChatEntity, QList<MessageEntity>>> loadRows(ModelContext &context)
{
    // Two queries do the whole load: one for the chats, then one for the messages of all their ids
    // together, instead of one query per chat.
    const QList<ChatEntity> chats = context.fetch<ChatEntity>(userChats);
    QList<QUuid> ids;
    for (const auto &c : chats)
        ids.append(c.id);
    const QList<MessageEntity> messages = context.fetch<MessageEntity>(
        {persistence::isIn("chatId", ids), {{"timestamp"}}, std::nullopt});
    // The messages arrive sorted by time across all chats, so appending each to its chat's list
    // keeps every list in time order without another sort.
    std::map<QUuid, QList<MessageEntity>> byChat;
    for (const auto &m : messages)
        byChat[m.chatId].append(m);
    std::vector<std::pair<ChatEntity, QList<MessageEntity>>> out;
    out.reserve(size_t(chats.size()));
    // Going through the chats, not the map, restores the newest-first order that the map's id
    // order loses. A chat without messages gets an empty list from operator[].
    for (const auto &c : chats)
        out.emplace_back(c, std::move(byChat[c.id]));
    return out;
}

// The two queries of the history load as bare SQLite calls, stepped with every
// column touched and nothing built.
class BareHistoryRead {
public:
    // Preparing here keeps SQL parsing out of run(). The connection is borrowed and must outlive
    // this object.
    explicit BareHistoryRead(sqlite3 *db)
    {
        check(sqlite3_prepare_v2(db,
                                 "SELECT id, title, createdAt, lastMessageAt, userId, statsInputTokens, statsOutputTokens,"
                                 " statsCachedTokens, statsReasoningTokens, statsContextSize, statsCreditDeducted,"
                                 " statsRemainingBalance FROM ChatEntity WHERE userId IS ? ORDER BY lastMessageAt DESC",
                                 -1, &m_chats, nullptr),
              db);
        // The ids travel as one JSON array in a single parameter, so the same prepared statement
        // serves any number of chats.
        check(sqlite3_prepare_v2(db,
                                 "SELECT id, contentData, isFromUser, timestamp, toolCallsData, chatId FROM MessageEntity"
                                 " WHERE chatId IN (SELECT value FROM json_each(?)) ORDER BY timestamp",
                                 -1, &m_messages, nullptr),
              db);
    }
    ~BareHistoryRead()
    {
        sqlite3_finalize(m_chats);
        sqlite3_finalize(m_messages);
    }
    // A copy would hold the same two statements and finalize them a second time.
    BareHistoryRead(const BareHistoryRead &) = delete;
    BareHistoryRead &operator=(const BareHistoryRead &) = delete;

    void run()
    {
        size_t bytes = 0;
        // Builds the array for json_each: ids A and B give ["A","B"]. A size above 1 means that an
        // id is already in, so a comma is due. With no chats the list is [] and the second query
        // finds nothing.
        std::string idList = "[";
        sqlite3_bind_text(m_chats, 1, "user-1", -1, SQLITE_STATIC);
        while (sqlite3_step(m_chats) == SQLITE_ROW) {
            if (idList.size() > 1)
                idList += ',';
            idList += '"';
            // Copied at once, because SQLite's text pointer is valid only until the statement is
            // stepped or reset.
            idList.append(reinterpret_cast<const char *>(sqlite3_column_text(m_chats, 0)));
            idList += '"';
            // Must equal the number of columns selected. Asking for the byte size of a number
            // makes SQLite turn it into text first, so that work is in the baseline too.
            for (int c = 0; c < 12; ++c)
                bytes += size_t(sqlite3_column_bytes(m_chats, c));
        }
        sqlite3_reset(m_chats);
        idList += ']';
        // Bound without a copy: idList is complete by now and stays untouched until the statement
        // is reset below.
        sqlite3_bind_text(m_messages, 1, idList.data(), int(idList.size()), SQLITE_STATIC);
        while (sqlite3_step(m_messages) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_blob(m_messages, 1));
            benchmark::DoNotOptimize(sqlite3_column_double(m_messages, 3));
            for (int c = 0; c < 6; ++c)
                bytes += size_t(sqlite3_column_bytes(m_messages, c));
        }
        sqlite3_reset(m_messages);
        // Uses the sum, so that the compiler cannot drop the column reads as dead code.
        benchmark::DoNotOptimize(bytes);
    }

private:
    sqlite3_stmt *m_chats = nullptr;
    sqlite3_stmt *m_messages = nullptr;
};

void BM_LoadHistoryRows(benchmark::State &state)
{
    // The first call fills the store, so it is made before the timed loop.
    ModelContext &context = historyStore().context();
    for (auto _ : state) {
        // The rows are destroyed at the end of each iteration, so freeing them counts in the
        // measured time.
        auto rows = loadRows(context);
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * 20'000);
}
BENCHMARK(BM_LoadHistoryRows)->Unit(benchmark::kMillisecond);

// The same, and every message decoded back into a ChatMessage, as the chat
// history's load does it. The counter "ratio" is its time over the bare
// read's, measured in the same run.
QList<QList<ChatMessage>> loadDecoded(ModelContext &context)
{
    const QList<ChatEntity> chats = context.fetch<ChatEntity>(userChats);
    QList<QUuid> ids;
    for (const auto &c : chats)
        ids.append(c.id);
    // Reads and decodes the messages of all chats in one call; the loop below then takes each
    // chat's list out in the order of the chats.
    SavedChatMessages saved = readSavedChatMessages(context, ids);
    QList<QList<ChatMessage>> sessions;
    for (const auto &c : chats)
        sessions.append(saved.byChat.take(c.id));
    return sessions;
}

void BM_LoadHistoryDecoded(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    ModelContext &context = historyStore().context();
    // Prepared on the same store, so both sides of the ratio read the same rows.
    BareHistoryRead bare(historyStore().db());
    Clock::duration ours{}, baseline{};
    for (auto _ : state) {
        // The steady clock is read by hand because the library reports only one time per
        // benchmark. t0 to t1 is the decoded load, t1 to t2 the bare read.
        const auto t0 = Clock::now();
        auto sessions = loadDecoded(context);
        benchmark::DoNotOptimize(sessions);
        const auto t1 = Clock::now();
        // The bare read runs while the library's timer is paused, so the benchmark's own time
        // leaves it out. Alternating the two in each iteration exposes both to the same machine
        // load.
        state.PauseTiming();
        bare.run();
        const auto t2 = Clock::now();
        state.ResumeTiming();
        ours += t1 - t0;
        baseline += t2 - t1;
    }
    // A ratio of the summed times: 300 ms of decoded loads over 100 ms of bare reads gives 3.
    state.counters["ratio"] = std::chrono::duration<double>(ours) / std::chrono::duration<double>(baseline);
    state.SetItemsProcessed(state.iterations() * 20'000);
}
BENCHMARK(BM_LoadHistoryDecoded)->Unit(benchmark::kMillisecond);

// The bare read on its own.
void BM_LoadHistoryBare(benchmark::State &state)
{
    BareHistoryRead bare(historyStore().db());
    for (auto _ : state)
        bare.run();
    state.SetItemsProcessed(state.iterations() * 20'000);
}
BENCHMARK(BM_LoadHistoryBare)->Unit(benchmark::kMillisecond);

// Prints the runs as usual and, at the end, each store run against its bare run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Stores seconds per iteration under the benchmark's name, whatever unit is displayed: 2 s
    // over 40 iterations is 0.05. Aggregates such as means are skipped, and when a benchmark is
    // repeated the last repetition stays.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                m_seconds[run.benchmark_name()] = run.real_accumulated_time / double(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // These names must match the registered functions exactly, as they are the keys of
        // m_seconds.
        const std::pair<const char *, const char *> pairs[] = {
            {"BM_SaveChat2000", "BM_SaveChat2000Bare"},
            {"BM_SaveChat2000Rows", "BM_SaveChat2000Bare"},
            {"BM_LoadHistoryRows", "BM_LoadHistoryBare"},
            {"BM_LoadHistoryDecoded", "BM_LoadHistoryBare"},
        };
        for (const auto &[ours, bare] : pairs) {
            // A pair is printed only if both sides ran, so a filter on the command line that
            // leaves one out drops the line. A result of 2.00 means that the store took twice as
            // long as the bare calls.
            const auto a = m_seconds.find(ours), b = m_seconds.find(bare);
            if (a != m_seconds.end() && b != m_seconds.end() && b->second > 0)
                std::printf("%-22s / %-20s = %.2f\n", ours, bare, a->second / b->second);
        }
    }

private:
    std::map<std::string, double> m_seconds;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Takes the library's own flags out of the arguments, and has to come before the benchmarks
    // are run.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // Passing the reporter here is what adds the ratio lines after the usual console table.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
