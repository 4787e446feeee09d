// The stored rows of saved chats: a chat, its messages, and the stretches a long message is saved in.
#pragma once

#include "platform/sqlite/ModelSchema.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace tandro {

// One saved chat session of a user, with its token and credit statistics.
// Its messages are the MessageEntity rows whose chatId is its id; deleting the
// chat deletes them and clears the chat link of its checkpoints.
// Equality is by identity (the same stored row).
struct ChatEntity {
    QUuid id;                                      // unique
    QString title;
    QDateTime createdAt;
    QDateTime lastMessageAt;                       // the history is listed by it, newest first
    std::optional<QString> userId{};
    qint64 statsInputTokens = 0;
    qint64 statsOutputTokens = 0;
    qint64 statsCachedTokens = 0;
    qint64 statsReasoningTokens = 0;
    qint64 statsContextSize = 0;
    std::optional<QString> statsCreditDeducted{};
    std::optional<QString> statsRemainingBalance{};

    friend bool operator==(const ChatEntity &a, const ChatEntity &b) { return a.id == b.id; }
    static const persistence::Table<ChatEntity> &table();
};

struct ChatMessage;

// One message of a saved chat. A chat owns its message rows: they are keyed by
// (chatId, id), so the same message may be stored once in each of two chats.
// Readers order a chat's messages by timestamp.
struct MessageEntity {
    QUuid id;
    QByteArray contentData;                    // the parts, in the stored JSON form of message content
    bool isFromUser = false;
    QDateTime timestamp;
    std::optional<QByteArray> toolCallsData{};   // JSON array of tool calls; absent when the message has none
    QUuid chatId;                              // the owning chat

    // The row of a message of the given chat. Throws the JSON error when a part
    // cannot be encoded; the file-context payload is not kept.
    static MessageEntity make(const ChatMessage &message, const QUuid &chatId);
    // The message back: decodes the parts and the tool calls. Throws
    // json::JsonError when either does not decode.
    ChatMessage toChatMessage() const;
    // The same from the stored bytes of a row read in place.
    static ChatMessage decodeMessage(const QUuid &id, QByteArrayView contentData, bool isFromUser,
                                     const QDateTime &timestamp, std::optional<QByteArrayView> toolCallsData);
    // What a message whose row does not decode is read as: its id, sender
    // and time, and one text saying it could not be read.
    static ChatMessage unreadableMessage(const QUuid &id, bool isFromUser, const QDateTime &timestamp);
    static const QString &unreadableText();

    friend bool operator==(const MessageEntity &a, const MessageEntity &b)
    {
        return a.chatId == b.chatId && a.id == b.id;
    }
    static const persistence::Table<MessageEntity> &table();
};

// A leading stretch of a message's stored content bytes. A long message that
// is saved again and again while it grows (a streaming answer) keeps the
// bytes already written in pieces, so that a save writes only what is new:
// the stored content is its pieces in position order, each starting where
// the one before ends (the first at 0), followed by the row's contentData. A
// message without pieces is its row alone. The pieces go with their message
// row.
struct MessagePieceEntity {
    QUuid chatId;
    QUuid messageId;
    qint64 position = 0; // where its bytes start in the message's stored content
    QByteArray data;

    friend bool operator==(const MessagePieceEntity &a, const MessagePieceEntity &b)
    {
        return a.chatId == b.chatId && a.messageId == b.messageId && a.position == b.position;
    }
    static const persistence::Table<MessagePieceEntity> &table();
};

} // namespace tandro
