#pragma once

#include "model/ChatMessage.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

namespace tandro {

class ModelContext;

// The saved messages of a set of chats, as a history load reads them.
struct SavedChatMessages {
    QHash<QUuid, QList<ChatMessage>> byChat; // oldest first; a chat without messages is absent
    QHash<QUuid, QString> unreadable;        // chats with a message that did not decode: the first fault
};

// Reads the messages of the chats in a few statements (not one per chat).
// Decoding the messages is most of the work: it runs on worker threads while
// the rows are still being read. A chat with a message that does not decode
// is listed in unreadable, without messages. Throws StoreError when the rows
// cannot be read.
SavedChatMessages readSavedChatMessages(ModelContext &context, const QList<QUuid> &chatIds);

} // namespace tandro
