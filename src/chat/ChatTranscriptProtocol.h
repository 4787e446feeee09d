// The conversation a chat shows, as its collaborators read and change it.
#pragma once

#include "model/ChatMessage.h"

#include <QList>

namespace tandro {

// The conversation a chat shows, as its collaborators read and change it.
class ChatTranscriptProtocol {
public:
    virtual const QList<ChatMessage> &messages() const = 0;
    virtual void setMessages(QList<ChatMessage> messages) = 0;

protected:
    ~ChatTranscriptProtocol() = default;
};

} // namespace tandro
