#include "store/ChatRepository.h"

#include "base/Background.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "model/MessageTextLength.h"
#include "store/ChatEntities.h"
#include "store/ChatHistoryReader.h"

#include <QHash>
#include <QSet>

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

// A save whose messages hold more text than this encodes them on a thread of
// its own: the stored form of a long answer takes a main thread some hundred
// milliseconds to write out.
constexpr qsizetype backgroundEncodingSize = 256 * 1024;

QList<MessageEntity> encodeRows(QList<ChatMessage> messages, QUuid chatId)
{
    QList<MessageEntity> rows;
    rows.reserve(messages.size());
    for (const ChatMessage &message : std::as_const(messages))
        rows.append(MessageEntity::make(message, chatId));
    return rows;
}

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

} // namespace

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
        size += messageTextLength(message);
    QList<MessageEntity> messageRows;
    if (size < backgroundEncodingSize || session.savedOnExit) {
        messageRows = encodeRows(session.messages, session.id);
    } else {
        messageRows = co_await inBackground(&encodeRows, session.messages, session.id);
        // Overtaken while it encoded: the newer save writes.
        if (!*alive || m_latestSave.value(session.id) != serial)
            co_return;
    }
    Clock &clock = Clock::system();
    const qint64 startedAt = clock.monotonicMs();
    while (!tryWrite(session, messageRows)) {
        if (clock.monotonicMs() - startedAt >= lockWait.count())
            throw ModelContext::lockedOut(lockWait);
        co_await clock.sleep(lockRetryInterval);
        if (!*alive || m_latestSave.value(session.id) != serial)
            co_return;
    }
    if (m_latestSave.value(session.id) == serial)
        m_latestSave.remove(session.id);
}

bool ChatSwiftDataStorage::tryWrite(const ChatSession &session, const QList<MessageEntity> &messageRows)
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
        for (const MessageEntity &row : messageRows)
            kept.insert(row.id);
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

    for (const MessageEntity &row : messageRows)
        m_context.insert(row);
    if (!m_context.trySave())
        return false;
    QSet<QUuid> written;
    for (const MessageEntity &row : messageRows)
        written.insert(row.id);
    m_knownMessageIds.insert(session.id, std::move(written));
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
    for (const ChatEntity &chat : chats) {
        if (const auto fault = messages.unreadable.constFind(chat.id); fault != messages.unreadable.constEnd()) {
            logLine(QStringLiteral("⚠️"), QStringLiteral("[CHAT-HISTORY]"),
                    QStringLiteral("Skipped saved chat %1, its messages could not be read: %2")
                        .arg(chat.id.toString(QUuid::WithoutBraces).toUpper(), *fault));
            continue;
        }
        ChatSession session;
        session.messages = messages.byChat.take(chat.id);
        QSet<QUuid> read;
        for (const ChatMessage &message : std::as_const(session.messages))
            read.insert(message.id);
        m_knownMessageIds.insert(chat.id, std::move(read));
        session.id = chat.id;
        session.title = chat.title;
        session.createdAt = chat.createdAt;
        session.lastMessageAt = chat.lastMessageAt;
        copyChatStatistics(chat, session);
        sessions.append(std::move(session));
    }
    co_return sessions;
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

} // namespace tandro
