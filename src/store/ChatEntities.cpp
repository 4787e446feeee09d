#include "store/ChatEntities.h"

namespace tandro {

using persistence::column;

const persistence::Table<ChatEntity> &ChatEntity::table()
{
    using E = ChatEntity;
    static const persistence::Table<E> t(
        "ChatEntity",
        {column("id", &E::id), column("title", &E::title), column("createdAt", &E::createdAt),
         column("lastMessageAt", &E::lastMessageAt), column("userId", &E::userId),
         column("statsInputTokens", &E::statsInputTokens), column("statsOutputTokens", &E::statsOutputTokens),
         column("statsCachedTokens", &E::statsCachedTokens), column("statsReasoningTokens", &E::statsReasoningTokens),
         column("statsContextSize", &E::statsContextSize), column("statsCreditDeducted", &E::statsCreditDeducted),
         column("statsRemainingBalance", &E::statsRemainingBalance)},
        {"id"}, {"MessageEntity", "CheckpointEntity"});
    return t;
}

const persistence::Table<MessageEntity> &MessageEntity::table()
{
    using E = MessageEntity;
    static const persistence::Table<E> t("MessageEntity",
                                         {column("id", &E::id), column("contentData", &E::contentData),
                                          column("isFromUser", &E::isFromUser), column("timestamp", &E::timestamp),
                                          column("toolCallsData", &E::toolCallsData), column("chatId", &E::chatId)},
                                         {"chatId", "id"});
    return t;
}

} // namespace tandro
