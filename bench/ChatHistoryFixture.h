#pragma once

#include "model/ChatMessage.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace tandro::bench {

// A chat of `count` messages before the one measured: questions and answers
// in turn, each its number put into its text.
inline QList<ChatMessage> chatHistory(int count, const QString &question, const QString &answer)
{
    QList<ChatMessage> messages;
    for (int i = 0; i < count; ++i) {
        ChatMessage m;
        m.id = QUuid::createUuid();
        m.isFromUser = i % 2 == 0;
        m.content = {MessageContent::text((m.isFromUser ? question : answer).arg(i))};
        messages.append(m);
    }
    return messages;
}

} // namespace tandro::bench
