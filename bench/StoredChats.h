// A chat repository for benchmarks that keeps saved chats in the real store's file and counts the saves.
#pragma once

// The saved chats of a benchmark's chat in the real store, as the app keeps
// them (written into the store's file, not held in memory); the models come
// from another repository.
#include "platform/sqlite/ModelContext.h"
#include "store/ChatRepository.h"
#include "store/CurrentUserProviderProtocol.h"

#include <memory>

namespace tandro::bench {

class StoredChats final : public ChatRepository {
public:
    StoredChats(ModelContext &context, std::shared_ptr<ChatRepository> models)
        : m_storage(context, m_user), m_models(std::move(models))
    {
    }
    QCoro::Task<QList<AIService>> fetchAvailableModels() override { co_return co_await m_models->fetchAvailableModels(); }
    QCoro::Task<void> saveChatSession(ChatSession session) override
    {
        ++saves;
        co_await m_storage.saveChatSession(std::move(session));
    }
    QCoro::Task<QList<ChatSession>> getChatHistory() override { co_return co_await m_storage.getChatHistory(); }
    QCoro::Task<void> getChatSummaries(ChatLocalStorage::SummarySlices onSlice) override
    {
        co_await m_storage.getChatSummaries(std::move(onSlice));
    }
    QCoro::Task<std::optional<ChatSession>> getChatSession(QUuid id) override
    {
        co_return co_await m_storage.getChatSession(id);
    }

    // How many saves the chat asked for.
    int saves = 0;

private:
    class User final : public CurrentUserProviderProtocol {
    public:
        std::optional<QString> currentUserId() const override { return QStringLiteral("user-1"); }
    };
    User m_user;
    ChatSwiftDataStorage m_storage;
    std::shared_ptr<ChatRepository> m_models;
};

} // namespace tandro::bench
