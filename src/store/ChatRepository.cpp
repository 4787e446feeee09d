// Saving a chat by writing only what changed, reading the history in slices, and the merged model list.
#include "store/ChatRepository.h"

#include "base/Background.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "model/MessageTextLength.h"
#include "store/ChatEntities.h"
#include "store/ChatHistoryReader.h"
#include "platform/sqlite/SnapshotReader.h"
#include "store/Logging.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <thread>

namespace tandro {

namespace {

// The chat's usage figures, the same seven fields on the session and its row.
template <class From, class To>
void copyChatStatistics(const From &from, To &to)
{
    to.statsInputTokens = from.statsInputTokens;
    to.statsOutputTokens = from.statsOutputTokens;
    to.statsCachedTokens = from.statsCachedTokens;
    to.statsReasoningTokens = from.statsReasoningTokens;
    to.statsContextSize = from.statsContextSize;
    to.statsCreditDeducted = from.statsCreditDeducted;
    to.statsRemainingBalance = from.statsRemainingBalance;
}

// A save whose messages hold more than this (every part counted: text, a
// mentioned file, a tool's output, an image) encodes them on a thread of its
// own: the stored form of a long answer takes a main thread some hundred
// milliseconds to write out.
constexpr qsizetype backgroundEncodingSize = 256 * 1024;

using MessageWrite = ChatSwiftDataStorage::MessageWrite;
using PiecedMessage = ChatSwiftDataStorage::PiecedMessage;

// How many bytes two stored contents begin with alike.
qsizetype commonBeginning(QByteArrayView a, QByteArrayView b)
{
    const qsizetype length = std::min(a.size(), b.size());
    const auto mismatch = std::mismatch(a.begin(), a.begin() + length, b.begin());
    return qsizetype(mismatch.first - a.begin());
}

// The rows of the messages and their pieces: the pieces known to be stored
// stay as long as they still hold the content's beginning; the growing
// message (the last one, while its answer streams) puts what it gained into
// a new piece.
QList<MessageWrite> planWrites(QList<ChatMessage> messages, QUuid chatId, QHash<QUuid, PiecedMessage> pieced,
                               bool answerInProgress)
{
    QList<MessageWrite> writes;
    writes.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const ChatMessage &message = messages[i];
        MessageWrite &write = writes.emplace_back();
        write.row = MessageEntity::make(message, chatId);
        write.content = write.row.contentData;
        const QByteArrayView content(write.content);
        qsizetype kept = 0; // the bytes of the pieces that stay
        if (const auto stored = pieced.constFind(message.id); stored != pieced.constEnd()) {
            write.known = stored->pieces;
            const qint64 length = stored->pieces.length;
            qsizetype same = 0;
            if (!stored->content.isNull())
                same = commonBeginning(content, QByteArrayView(stored->content).first(length));
            else if (content.size() >= length && piecesDigest(content.first(length)) == stored->pieces.digest)
                same = length;
            const QList<qint64> &positions = stored->pieces.positions;
            for (qsizetype k = 0; k < positions.size(); ++k) {
                const qint64 end = k + 1 < positions.size() ? positions[k + 1] : length;
                if (end <= same && write.dropped.isEmpty()) {
                    write.after.pieces.positions.append(positions[k]);
                    kept = end;
                } else {
                    write.dropped.append(positions[k]);
                }
            }
        }
        qsizetype end = kept;
        if (answerInProgress && i == messages.size() - 1 &&
            content.size() - ChatSwiftDataStorage::pieceTail - kept >= ChatSwiftDataStorage::pieceMinimum) {
            end = content.size() - ChatSwiftDataStorage::pieceTail;
            write.added = MessagePieceEntity{chatId, message.id, kept, write.content.mid(kept, end - kept)};
            write.after.pieces.positions.append(kept);
        }
        if (end > 0) {
            write.row.contentData = write.content.mid(end);
            write.after.pieces.length = end;
            // The next save of an answer still streaming compares with its
            // content; after its end, a digest is enough.
            if (answerInProgress)
                write.after.content = write.content;
            else
                write.after.pieces.digest = piecesDigest(content.first(end));
        }
    }
    return writes;
}

// The positions of the stored pieces of one chat's messages, by message.
struct StoredPieceKey {
    QUuid chatId;
    QUuid messageId;
    qint64 position = 0;

    static const persistence::Table<StoredPieceKey> &table()
    {
        using E = StoredPieceKey;
        static const persistence::Table<E> t("MessagePieceEntity",
                                             {persistence::column("chatId", &E::chatId),
                                              persistence::column("messageId", &E::messageId),
                                              persistence::column("position", &E::position)},
                                             {"chatId", "messageId", "position"});
        return t;
    }
};

// The identity of a stored message row, read without its content: what a
// save needs to find the rows it deletes.
struct StoredMessageKey {
    QUuid id;
    QUuid chatId;

    static const persistence::Table<StoredMessageKey> &table()
    {
        using E = StoredMessageKey;
        static const persistence::Table<E> t(
            "MessageEntity", {persistence::column("id", &E::id), persistence::column("chatId", &E::chatId)},
            {"chatId", "id"});
        return t;
    }
};

// The history's summaries, newest last message first (ties newest row
// first, as fetch() orders them), through the history's index.
const QByteArray summariesSql = R"(SELECT c."id", c."title", c."createdAt", c."lastMessageAt",
    (SELECT COUNT(*) FROM "MessageEntity" AS m WHERE m."chatId" = c."id")
    FROM "ChatEntity" AS c INDEXED BY "ChatEntity_history" WHERE c."userId" IS ?1
    ORDER BY c."lastMessageAt" DESC, c.rowid DESC)";
const QByteArray summaryCountSql = R"(SELECT COUNT(*) FROM "ChatEntity" INDEXED BY "ChatEntity_history" WHERE "userId" IS ?1)";

// One history load's read, handed from one background thread to the next:
// the reader is opened by the first slice, off the caller's thread, for
// opening may wait on a lock.
struct SummaryRead {
    QString filePath;
    std::optional<QString> userId;
    std::unique_ptr<SnapshotReader> reader;
};

struct SummarySliceRead {
    QList<ChatSummary> chats;
    bool more = false;
    qsizetype expected = 0; // with the first slice: how many chats the store holds
};

SummarySliceRead readSummarySlice(std::shared_ptr<SummaryRead> read, int limit)
{
    SummarySliceRead slice;
    if (!read->reader) {
        const std::vector<persistence::SqlValue> user{read->userId ? persistence::SqlValue(*read->userId)
                                                                   : persistence::SqlValue()};
        read->reader =
            std::make_unique<SnapshotReader>(read->filePath, summariesSql, user, ChatSwiftDataStorage::lockWait);
        // The number is read apart (a save may come between): it only
        // sizes the list that takes the slices.
        SnapshotReader count(read->filePath, summaryCountSql, user, ChatSwiftDataStorage::lockWait);
        count.step(1, [&slice](const persistence::Row &row) {
            qint64 chats = 0;
            row.read(0, chats);
            slice.expected = qsizetype(chats);
        });
    }
    slice.chats.reserve(limit);
    slice.more = read->reader->step(limit, [&slice](const persistence::Row &row) {
        ChatSummary &chat = slice.chats.emplace_back();
        qint64 count = 0;
        row.read(0, chat.id);
        row.read(1, chat.title);
        row.read(2, chat.createdAt);
        row.read(3, chat.lastMessageAt);
        row.read(4, count);
        chat.messageCount = qsizetype(count);
    });
    slice.chats.squeeze();
    return slice;
}

} // namespace

// ---- defaults: the whole history -------------------------------------------------

namespace {

void handOverWhole(const QList<ChatSession> &history, const ChatLocalStorage::SummarySlices &onSlice)
{
    QList<ChatSummary> chats;
    chats.reserve(history.size());
    for (const ChatSession &session : history)
        chats.append(ChatSummary::of(session));
    onSlice(std::move(chats), history.size());
}

std::optional<ChatSession> takeChat(QList<ChatSession> &history, const QUuid &id)
{
    for (ChatSession &session : history)
        if (session.id == id)
            return std::move(session);
    return std::nullopt;
}

} // namespace

QCoro::Task<void> ChatLocalStorage::getChatSummaries(SummarySlices onSlice)
{
    const QList<ChatSession> history = co_await getChatHistory();
    handOverWhole(history, onSlice);
}

QCoro::Task<std::optional<ChatSession>> ChatLocalStorage::getChatSession(QUuid id)
{
    QList<ChatSession> history = co_await getChatHistory();
    co_return takeChat(history, id);
}

QCoro::Task<void> ChatRepository::getChatSummaries(ChatLocalStorage::SummarySlices onSlice)
{
    const QList<ChatSession> history = co_await getChatHistory();
    handOverWhole(history, onSlice);
}

QCoro::Task<std::optional<ChatSession>> ChatRepository::getChatSession(QUuid id)
{
    QList<ChatSession> history = co_await getChatHistory();
    co_return takeChat(history, id);
}

using persistence::equals;
using persistence::isIn;
using persistence::SortOrder;

// ---- chat history ------------------------------------------------------------

ChatSwiftDataStorage::ChatSwiftDataStorage(ModelContext &context, const CurrentUserProviderProtocol &userSessionManager)
    : m_context(context), m_userSession(userSessionManager)
{
}

ChatSwiftDataStorage::~ChatSwiftDataStorage()
{
    *m_alive = false;
    for (qsizetype i = 0; i < m_answersStreaming.size(); ++i)
        m_context.releaseLogFolds();
}

QCoro::Task<void> ChatSwiftDataStorage::saveChatSession(ChatSession session)
{
    const std::shared_ptr<const bool> alive = m_alive;
    const quint64 serial = ++m_saves;
    m_latestSave.insert(session.id, serial);
    // While an answer streams, each of its saves rewrites its rows: the log
    // is folded back once it ended, so that the fold copies them only once.
    if (session.answerInProgress && !m_answersStreaming.contains(session.id)) {
        m_answersStreaming.insert(session.id);
        m_context.holdLogFolds();
    }
    try {
        co_await write(session, alive, serial);
    } catch (...) {
        if (*alive)
            answerSaved(session, serial);
        throw;
    }
    if (*alive)
        answerSaved(session, serial);
}

void ChatSwiftDataStorage::answerSaved(const ChatSession &session, quint64 serial)
{
    // The save that ends the answer lets the folds go once it is written, or
    // failed: the chat's later saves are saves like any other. One overtaken
    // by a newer save leaves that to the newer one.
    if (session.answerInProgress || m_latestSave.value(session.id, serial) != serial)
        return;
    if (m_answersStreaming.remove(session.id))
        m_context.releaseLogFolds();
}

QCoro::Task<void> ChatSwiftDataStorage::write(const ChatSession &session, std::shared_ptr<const bool> alive,
                                              quint64 serial)
{
    qsizetype size = 0;
    for (const ChatMessage &message : std::as_const(session.messages))
        size += messageEncodingSize(message);
    // A message read as unreadable keeps its stored row as it is.
    QList<ChatMessage> messages = session.messages;
    if (const QSet<QUuid> unreadable = m_unreadableMessages.value(session.id); !unreadable.isEmpty())
        messages.removeIf([&unreadable](const ChatMessage &message) { return unreadable.contains(message.id); });
    QList<MessageWrite> writes;
    if (size < backgroundEncodingSize || session.savedOnExit) {
        writes = planWrites(messages, session.id, m_pieced.value(session.id), session.answerInProgress);
    } else {
        writes = co_await inBackground(&planWrites, messages, session.id, m_pieced.value(session.id),
                                       session.answerInProgress);
        // Overtaken while it encoded: the newer save writes.
        if (!*alive || m_latestSave.value(session.id) != serial)
            co_return;
    }
    Clock &clock = Clock::system();
    const qint64 startedAt = clock.monotonicMs();
    while (!tryWrite(session, writes)) {
        if (clock.monotonicMs() - startedAt >= lockWait.count())
            throw ModelContext::lockedOut(lockWait);
        if (session.savedOnExit) {
            std::this_thread::sleep_for(lockRetryInterval);
            continue;
        }
        co_await clock.sleep(lockRetryInterval);
        if (!*alive || m_latestSave.value(session.id) != serial)
            co_return;
    }
    if (m_latestSave.value(session.id) == serial)
        m_latestSave.remove(session.id);
}

bool ChatSwiftDataStorage::tryWrite(const ChatSession &session, const QList<MessageWrite> &writes)
{
    ModelContext::OwnChanges own(m_context);
    const std::optional<QString> user = m_userSession.currentUserId();

    // Chat ids are unique in the store whoever owns the chat: an id filed under
    // someone else is refused rather than taken over.
    const auto stored = m_context.fetch<ChatEntity>({equals("id", session.id), {}, std::nullopt});
    if (!stored.isEmpty() && stored.first().userId != user)
        throw ChatHistoryError::chatBelongsToAnotherUser();

    if (!stored.isEmpty()) {
        ChatEntity chat = stored.first();
        chat.title = session.title;
        chat.lastMessageAt = session.lastMessageAt;
        copyChatStatistics(session, chat);
        m_context.update(chat);

        QSet<QUuid> kept;
        for (const MessageWrite &write : writes)
            kept.insert(write.row.id);
        const QSet<QUuid> known = m_knownMessageIds.value(session.id);
        // Only the keys: the contents of a long chat are not read on every save.
        const auto previous = m_context.fetch<StoredMessageKey>({equals("chatId", session.id), {}, std::nullopt});
        for (const StoredMessageKey &row : previous)
            if (!kept.contains(row.id) && known.contains(row.id))
                m_context.remove(row);
    } else {
        ChatEntity chat;
        chat.id = session.id;
        chat.title = session.title;
        chat.createdAt = session.createdAt;
        chat.lastMessageAt = session.lastMessageAt;
        chat.userId = user;
        copyChatStatistics(session, chat);
        m_context.insert(chat);
    }

    // The pieces as stored now: a message whose pieces are not those its
    // plan found (another writer's save came between) is written whole.
    QHash<QUuid, QList<qint64>> storedPieces;
    if (!stored.isEmpty()) {
        const auto keys = m_context.fetch<StoredPieceKey>(
            {equals("chatId", session.id), {{"messageId"}, {"position"}}, std::nullopt});
        for (const StoredPieceKey &key : keys)
            storedPieces[key.messageId].append(key.position);
    }
    QHash<QUuid, PiecedMessage> pieced;
    for (const MessageWrite &write : writes) {
        const QList<qint64> found = storedPieces.value(write.row.id);
        if (found != write.known.positions) {
            for (qint64 position : found)
                m_context.remove(StoredPieceKey{session.id, write.row.id, position});
            MessageEntity whole = write.row;
            whole.contentData = write.content;
            m_context.insert(whole);
            continue;
        }
        for (qint64 position : write.dropped)
            m_context.remove(StoredPieceKey{session.id, write.row.id, position});
        if (write.added)
            m_context.insert(*write.added);
        m_context.insert(write.row);
        if (!write.after.pieces.positions.isEmpty())
            pieced.insert(write.row.id, write.after);
    }
    if (!m_context.trySave())
        return false;
    QSet<QUuid> written;
    for (const MessageWrite &write : writes)
        written.insert(write.row.id);
    m_knownMessageIds.insert(session.id, std::move(written));
    if (pieced.isEmpty())
        m_pieced.remove(session.id);
    else
        m_pieced.insert(session.id, std::move(pieced));
    return true;
}

QCoro::Task<QList<ChatSession>> ChatSwiftDataStorage::getChatHistory()
{
    const std::optional<QString> user = m_userSession.currentUserId();
    const auto chats =
        m_context.fetch<ChatEntity>({equals("userId", user), {{"lastMessageAt", SortOrder::reverse}}, std::nullopt});
    QList<QUuid> ids;
    ids.reserve(chats.size());
    for (const ChatEntity &chat : chats)
        ids.append(chat.id);
    SavedChatMessages messages = readSavedChatMessages(m_context, ids);

    QList<ChatSession> sessions;
    sessions.reserve(chats.size());
    for (const ChatEntity &chat : chats)
        sessions.append(adopt(chat, messages));
    co_return sessions;
}

QCoro::Task<void> ChatSwiftDataStorage::getChatSummaries(SummarySlices onSlice)
{
    const QString filePath = m_context.filePath();
    if (filePath.isEmpty()) {
        co_await ChatLocalStorage::getChatSummaries(std::move(onSlice));
        co_return;
    }
    auto read = std::make_shared<SummaryRead>();
    read->filePath = filePath;
    read->userId = m_userSession.currentUserId();
    // Nothing of this storage is used from here on: it may go meanwhile.
    int limit = firstSummarySlice;
    qsizetype expected = 0;
    for (;;) {
        SummarySliceRead slice = co_await inBackground(&readSummarySlice, read, limit);
        if (limit == firstSummarySlice)
            expected = slice.expected;
        if (!slice.chats.isEmpty())
            onSlice(std::move(slice.chats), expected);
        if (!slice.more)
            break;
        limit = summarySlice;
    }
}

QCoro::Task<std::optional<ChatSession>> ChatSwiftDataStorage::getChatSession(QUuid id)
{
    const std::optional<QString> user = m_userSession.currentUserId();
    const auto chats = m_context.fetch<ChatEntity>({equals("id", id) && equals("userId", user), {}, std::nullopt});
    if (chats.isEmpty())
        co_return std::nullopt;
    SavedChatMessages messages = readSavedChatMessages(m_context, {id});
    co_return adopt(chats.first(), messages);
}

ChatSession ChatSwiftDataStorage::adopt(const ChatEntity &chat, SavedChatMessages &messages)
{
    // A message that cannot be read is shown as such; the rest of its
    // chat opens, and its stored row is left as it is.
    const QHash<QUuid, QString> unreadable = messages.unreadable.take(chat.id);
    for (auto fault = unreadable.cbegin(); fault != unreadable.cend(); ++fault)
        logLine(lcStore(), QStringLiteral("⚠️"), QStringLiteral("[CHAT-HISTORY]"),
                QStringLiteral("Message %1 of saved chat %2 could not be read, it is shown as unreadable: %3")
                    .arg(fault.key().toString(QUuid::WithoutBraces).toUpper(),
                         chat.id.toString(QUuid::WithoutBraces).toUpper(), *fault));
    if (unreadable.isEmpty())
        m_unreadableMessages.remove(chat.id);
    else
        m_unreadableMessages.insert(chat.id, QSet<QUuid>(unreadable.keyBegin(), unreadable.keyEnd()));
    ChatSession session;
    session.messages = messages.byChat.take(chat.id);
    QSet<QUuid> read;
    for (const ChatMessage &message : std::as_const(session.messages))
        if (!unreadable.contains(message.id))
            read.insert(message.id);
    m_knownMessageIds.insert(chat.id, std::move(read));
    QHash<QUuid, PiecedMessage> pieced;
    const QHash<QUuid, StoredPieceLayout> layouts = messages.pieces.take(chat.id);
    for (auto layout = layouts.cbegin(); layout != layouts.cend(); ++layout)
        pieced.insert(layout.key(), PiecedMessage{*layout, {}});
    if (pieced.isEmpty())
        m_pieced.remove(chat.id);
    else
        m_pieced.insert(chat.id, std::move(pieced));
    session.id = chat.id;
    session.title = chat.title;
    session.createdAt = chat.createdAt;
    session.lastMessageAt = chat.lastMessageAt;
    copyChatStatistics(chat, session);
    return session;
}

// ---- chat repository ---------------------------------------------------------

ChatRepositoryImpl::ChatRepositoryImpl(std::shared_ptr<ModelListProviderProtocol> apiService,
                                       std::unique_ptr<ChatLocalStorage> localStorage,
                                       std::shared_ptr<ModelSettingsRepository> modelSettingsRepository,
                                       std::shared_ptr<CustomModelRepository> customModelRepository,
                                       std::shared_ptr<const CopilotStateProviderProtocol> copilotService)
    : m_apiService(std::move(apiService)),
      m_localStorage(std::move(localStorage)),
      m_modelSettingsRepository(std::move(modelSettingsRepository)),
      m_customModelRepository(std::move(customModelRepository)),
      m_copilotService(std::move(copilotService))
{
}

QCoro::Task<QList<AIService>> ChatRepositoryImpl::fetchAvailableModels()
{
    const ModelsResponse response = co_await m_apiService->getModels();

    if (!response.models.isEmpty()) {
        QList<QString> ids;
        ids.reserve(response.models.size());
        for (const ModelData &model : response.models)
            ids.append(model.id);
        co_await m_modelSettingsRepository->syncModels(ids);
    }
    const QSet<QString> disabled = co_await m_modelSettingsRepository->getDisabledModelIds();

    QList<AIService> services;
    for (const ModelData &model : response.models)
        if (disabled.isEmpty() || !disabled.contains(model.id))
            services.append(modelCatalogue::fromBackendModel(model));

    const QList<CustomModelEntity> custom = co_await m_customModelRepository->getEnabledModels();
    for (const CustomModelEntity &row : custom)
        services.append(modelCatalogue::fromCustomModel(row));

    if (m_copilotService->isAuthenticated())
        for (const auto &model : m_copilotService->availableModels())
            services.append(modelCatalogue::fromCopilotModel(model));

    co_return services;
}

QCoro::Task<void> ChatRepositoryImpl::saveChatSession(ChatSession session)
{
    co_await m_localStorage->saveChatSession(std::move(session));
}

QCoro::Task<QList<ChatSession>> ChatRepositoryImpl::getChatHistory()
{
    QList<ChatSession> history = co_await m_localStorage->getChatHistory();
    co_return history;
}

QCoro::Task<void> ChatRepositoryImpl::getChatSummaries(ChatLocalStorage::SummarySlices onSlice)
{
    co_await m_localStorage->getChatSummaries(std::move(onSlice));
}

QCoro::Task<std::optional<ChatSession>> ChatRepositoryImpl::getChatSession(QUuid id)
{
    std::optional<ChatSession> session = co_await m_localStorage->getChatSession(id);
    co_return session;
}

} // namespace tandro
