#pragma once

#include "model/ChatMessage.h"

namespace tandro {

// Characters of the message's text and thinking parts: what makes a message
// long (its saves grow apart, its rows are encoded off the main thread).
inline qsizetype messageTextLength(const ChatMessage &message)
{
    qsizetype length = 0;
    for (const MessageContent &part : message.content) {
        if (part.kind() == MessageContent::Kind::text)
            length += part.get<MessageContent::Text>().text.size();
        else if (part.kind() == MessageContent::Kind::thinking)
            length += part.get<MessageContent::Thinking>().text.size();
    }
    return length;
}

} // namespace tandro
