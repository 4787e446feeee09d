// ChatMessage: one entry of a conversation, a prompt or an answer made of parts, and its backend form.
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
    // else the parts as items (file context first). An answer's signed
    // reasoning leads its items as thinking items; reasoning without a
    // signature, and reasoning as text, are never sent. Never fails.
    MessagePayload toMessagePayload() const;

    // The item that sends a thinking block back: only a signed one goes.
    static std::optional<MessageContentItem> thinkingItem(const MessageContent::Thinking &thinking);

    // An answer with no part but blank texts: nothing has arrived (yet).
    bool showsNothing() const;

    // Whether a message can go to a model: an assistant turn needs content
    // besides its reasoning, or tool calls (strict servers refuse one with
    // neither).
    static bool isSendable(const MessagePayload &payload);

    // The text renderings of all parts that have one, joined with "\n\n".
    QString plainTextContent() const;

    // The text rendering of one part; absent for command executions, tool
    // calls, tool results, images and progress that did not fail with code.
    static std::optional<QString> renderPartAsText(const MessageContent &part);

    // The line the app writes under an answer that ended before it was
    // whole, with the reason. It is the app's word to the user: the
    // message sent to a model leaves that part out.
    static QString incompleteMark(const QString &reason);
    static bool isIncompleteMark(const QString &text);
    // The reason for an answer the model ended at its length limit.
    static QString lengthLimitReason();
};

} // namespace tandro
