// The chat and message tables (with a long message's saved stretches), and message rows to chat messages.
#include "store/ChatEntities.h"

#include "base/Json.h"
#include "model/ChatMessage.h"
#include "store/StoredMessageContent.h"

namespace tandro {

using persistence::column;

// Built once, on first use, and shared by all callers. The row is identified by id alone, and the
// last list names the tables whose rows are tied to a chat.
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
        {"id"}, {"MessageEntity", "MessagePieceEntity", "CheckpointEntity"});
    return t;
}

// ChatHistoryReader finds these columns by name through indexOf(), so a column renamed here must
// be renamed there too.
const persistence::Table<MessageEntity> &MessageEntity::table()
{
    using E = MessageEntity;
    static const persistence::Table<E> t("MessageEntity",
                                         {column("id", &E::id), column("contentData", &E::contentData),
                                          column("isFromUser", &E::isFromUser), column("timestamp", &E::timestamp),
                                          column("toolCallsData", &E::toolCallsData), column("chatId", &E::chatId)},
                                         {"chatId", "id"}, {"MessagePieceEntity"});
    return t;
}

// With position in the key, a message has at most one piece for each starting byte. Pieces of 1000
// and 500 bytes have positions 0 and 1000, and the row's contentData carries on from byte 1500.
const persistence::Table<MessagePieceEntity> &MessagePieceEntity::table()
{
    using E = MessagePieceEntity;
    static const persistence::Table<E> t("MessagePieceEntity",
                                         {column("chatId", &E::chatId), column("messageId", &E::messageId),
                                          column("position", &E::position), column("data", &E::data)},
                                         {"chatId", "messageId", "position"});
    return t;
}

MessageEntity MessageEntity::make(const ChatMessage &message, const QUuid &chatId)
{
    MessageEntity e;
    e.id = message.id;
    // The whole content goes into this one field; no pieces are made here. If encoding throws, the
    // half-filled row is simply discarded.
    e.contentData = storedContent::encodeParts(message.content);
    e.isFromUser = message.isFromUser;
    e.timestamp = message.timestamp;
    // An empty list is kept as "[]", distinct from no tool calls.
    if (message.toolCalls)
        e.toolCallsData = json::toBytes(ToolCall::listToJson(*message.toolCalls));
    // The message itself does not say which chat it belongs to, so the caller supplies the other
    // half of the row's key.
    e.chatId = chatId;
    return e;
}

// Decodes this row's contentData alone. For a message that has pieces, they must be joined in
// front of it first, as ChatHistoryReader does before it calls decodeMessage().
ChatMessage MessageEntity::toChatMessage() const
{
    return decodeMessage(id, contentData, isFromUser, timestamp,
                         toolCallsData ? std::optional<QByteArrayView>(*toolCallsData) : std::nullopt);
}

const QString &MessageEntity::unreadableText()
{
    static const QString text = QStringLiteral("This message could not be read");
    return text;
}

// Keeping the id and timestamp lets the message hold its place in the chat, and lets
// ChatHistoryReader file the fault under the same id. Its tool calls stay unset.
ChatMessage MessageEntity::unreadableMessage(const QUuid &id, bool isFromUser, const QDateTime &timestamp)
{
    ChatMessage m;
    m.id = id;
    m.content = {MessageContent::text(unreadableText())};
    m.isFromUser = isFromUser;
    m.timestamp = timestamp;
    return m;
}

// Works only on its arguments and a local message, which lets ChatHistoryReader call it from
// several worker threads at once. The viewed bytes must stay valid and unchanged until it returns.
ChatMessage MessageEntity::decodeMessage(const QUuid &id, QByteArrayView contentData, bool isFromUser,
                                         const QDateTime &timestamp, std::optional<QByteArrayView> toolCallsData)
{
    ChatMessage m;
    m.id = id;
    // The bytes are only read while decoding: no copy of them is made.
    m.content = storedContent::decodeParts(QByteArray::fromRawData(contentData.data(), contentData.size()));
    m.isFromUser = isFromUser;
    m.timestamp = timestamp;
    // Absent bytes leave toolCalls unset, while a stored "[]" is still decoded. The view has no
    // terminator to rely on: in the reader's buffer, content of 120 bytes at offset 0 is followed
    // directly by tool calls at 120, so the size alone marks the end.
    if (toolCallsData)
        m.toolCalls =
            storedContent::decodeToolCalls(QByteArray::fromRawData(toolCallsData->data(), toolCallsData->size()));
    return m;
}

} // namespace tandro
