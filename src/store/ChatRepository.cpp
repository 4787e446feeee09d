#include "store/ChatRepository.h"

#include "base/Log.h"
#include "store/ChatEntities.h"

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

QCoro::Task<void> ChatSwiftDataStorage::saveChatSession(ChatSession session)
{
    ModelContext::OwnChanges own(m_context);
    const std::optional<QString> user = m_userSession.currentUserId();

    // Chat ids are unique in the store whoever owns the chat: an id filed under
    // someone else is refused rather than taken over.
    const auto stored = m_context.fetch<ChatEntity>({equals("id", session.id), {}, std::nullopt});
    if (!stored.isEmpty() && stored.first().userId != user)
        throw ChatHistoryError::chatBelongsToAnotherUser();

    QList<MessageEntity> messageRows;
    messageRows.reserve(session.messages.size());
    for (const ChatMessage &message : std::as_const(session.messages))
        messageRows.append(MessageEntity::make(message, session.id));

    if (!stored.isEmpty()) {
        ChatEntity chat = stored.first();
        chat.title = session.title;
        chat.lastMessageAt = session.lastMessageAt;
        copyChatStatistics(session, chat);
        m_context.update(chat);

        QSet<QUuid> kept;
        for (const MessageEntity &row : std::as_const(messageRows))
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

    for (const MessageEntity &row : std::as_const(messageRows))
        m_context.insert(row);
    m_context.save();
    QSet<QUuid> written;
    for (const MessageEntity &row : std::as_const(messageRows))
        written.insert(row.id);
    m_knownMessageIds.insert(session.id, std::move(written));
    co_return;
}

namespace {

// The message rows of the chats, oldest first per chat, read in a few
// statements rather than one per chat.
QHash<QUuid, QList<MessageEntity>> messagesOf(ModelContext &context, const QList<ChatEntity> &chats)
{
    constexpr qsizetype batchSize = 500;
    QHash<QUuid, QList<MessageEntity>> byChat;
    for (qsizetype start = 0; start < chats.size(); start += batchSize) {
        QList<QUuid> ids;
        for (qsizetype i = start; i < std::min(chats.size(), start + batchSize); ++i)
            ids.append(chats[i].id);
        const auto rows =
            context.fetch<MessageEntity>({isIn("chatId", ids), {{"timestamp", SortOrder::forward}}, std::nullopt});
        for (const MessageEntity &row : rows)
            byChat[row.chatId].append(row);
    }
    return byChat;
}

} // namespace

QCoro::Task<QList<ChatSession>> ChatSwiftDataStorage::getChatHistory()
{
    const std::optional<QString> user = m_userSession.currentUserId();
    const auto chats =
        m_context.fetch<ChatEntity>({equals("userId", user), {{"lastMessageAt", SortOrder::reverse}}, std::nullopt});
    const auto messages = messagesOf(m_context, chats);

    QList<ChatSession> sessions;
    sessions.reserve(chats.size());
    for (const ChatEntity &chat : chats) {
        ChatSession session;
        try {
            for (const MessageEntity &row : messages.value(chat.id))
                session.messages.append(row.toChatMessage());
        } catch (const std::exception &e) {
            logLine(QStringLiteral("⚠️"), QStringLiteral("[CHAT-HISTORY]"),
                    QStringLiteral("Skipped saved chat %1, its messages could not be read: %2")
                        .arg(chat.id.toString(QUuid::WithoutBraces).toUpper(), errorMessage(e)));
            continue;
        }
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
