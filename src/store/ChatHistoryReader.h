// Reading the saved messages of a set of chats for a history load, long messages joined from their stretches.
#pragma once

#include "model/ChatMessage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

namespace tandro {

class ModelContext;

// The pieces that a stored message's content begins with (MessagePieceEntity).
struct StoredPieceLayout {
    QList<qint64> positions; // in order: the first is 0, each next where the one before ends
    qint64 length = 0;       // the bytes they hold together
    QByteArray digest;       // of those bytes (piecesDigest)
    bool operator==(const StoredPieceLayout &) const = default;
};

// The digest that tells whether a message's stored content still begins
// with the bytes of its pieces.
QByteArray piecesDigest(QByteArrayView bytes);

// The saved messages of a set of chats, as a history load reads them.
struct SavedChatMessages {
    QHash<QUuid, QList<ChatMessage>> byChat; // oldest first; a chat without messages is absent
    // Per chat, the messages that did not decode (in byChat as
    // MessageEntity::unreadableMessage), each with its fault.
    QHash<QUuid, QHash<QUuid, QString>> unreadable;
    // Per chat, the messages read whose content begins in pieces.
    QHash<QUuid, QHash<QUuid, StoredPieceLayout>> pieces;
};

// Reads the messages of the chats in a few statements (not one per chat); a
// message kept in pieces is read whole, its pieces joined before its row's
// bytes (pieces that do not follow one another make it unreadable).
// Decoding the messages is most of the work: it runs on worker threads while
// the rows are still being read. A message that does not decode is read as
// a placeholder saying so and listed in unreadable; the rest of its chat is
// read as usual. Throws StoreError when the rows cannot be read.
SavedChatMessages readSavedChatMessages(ModelContext &context, const QList<QUuid> &chatIds);

} // namespace tandro
