#pragma once

#include "model/MessageContent.h"
#include "wire/MessagePayload.h"
#include "wire/ToolCall.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tandro {

// One entry of a conversation: a user prompt or a model answer, made of parts.
struct ChatMessage {
    QUuid id;
    QList<MessageContent> content;
    bool isFromUser = false;
    QDateTime timestamp;
    std::optional<QList<ToolCall>> toolCalls; // the only field that changes after construction
    std::optional<QString> fileContextPayload; // the editor file open when the user sent it

    bool operator==(const ChatMessage &) const = default;

    // The backend message for this message: a tool result, else a tool call,
    // else the parts as items (file context first). Never fails.
    MessagePayload toMessagePayload() const;

    // An answer with no part but blank texts: nothing has arrived (yet).
    bool showsNothing() const;

    // Whether a message can go to a model: an assistant turn needs content
    // or tool calls (strict servers refuse one with neither).
    static bool isSendable(const MessagePayload &payload);

    // The text renderings of all parts that have one, joined with "\n\n".
    QString plainTextContent() const;

    // The text rendering of one part; absent for command executions, tool
    // calls, tool results, images and progress that did not fail with code.
    static std::optional<QString> renderPartAsText(const MessageContent &part);
};

} // namespace tandro
