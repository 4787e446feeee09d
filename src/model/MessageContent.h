// MessageContent: one part of a chat message's body: text, thinking, a tool run, a code change, a plan, …
#pragma once

#include "model/ChangeSet.h"
#include "model/CodeApplicationProgress.h"
#include "model/CommandExecution.h"
#include "model/ImageAttachment.h"
#include "model/MentionedDocInfo.h"
#include "model/MentionedFileInfo.h"
#include "model/Plan.h"
#include "model/SelectedCodeInfo.h"
#include "wire/ToolCall.h"

#include <QString>

#include <optional>
#include <variant>

namespace tandro {

// One part of a chat message's body. A value: copying a part copies its payload.
class MessageContent {
public:
    struct Text {
        QString text;
    };
    struct Thinking {
        QString text;
        bool isStreaming = false; // the block is still being received
        // What the backend signed the block with, so it takes the block back
        // in the next request; none for reasoning from another route (and in
        // chats saved before it was kept).
        std::optional<QString> signature;
    };
    struct ToolResult {
        QString result;
        QString toolCallId;
    };

    // The cases, in declaration order; Kind(n) is the n-th alternative of Value.
    enum class Kind {
        text,
        changeSummary,
        codeApplicationProgress,
        commandExecution,
        thinking,
        toolCall,
        toolResult,
        capturedCode,
        mentionedFile,
        mentionedDoc,
        image,
        plan,
    };
    using Value = std::variant<Text, ChangeSet, CodeApplicationProgress, CommandExecution, Thinking, ToolCall,
                               ToolResult, SelectedCodeInfo, MentionedFileInfo, MentionedDocInfo, ImageAttachment, Plan>;

    static MessageContent text(QString text) { return MessageContent(Text{std::move(text)}); }
    static MessageContent changeSummary(ChangeSet set) { return MessageContent(std::move(set)); }
    static MessageContent codeApplicationProgress(CodeApplicationProgress p) { return MessageContent(std::move(p)); }
    static MessageContent commandExecution(CommandExecution e) { return MessageContent(std::move(e)); }
    static MessageContent thinking(QString text, bool isStreaming, std::optional<QString> signature = std::nullopt)
    {
        return MessageContent(Thinking{std::move(text), isStreaming, std::move(signature)});
    }
    static MessageContent toolCall(ToolCall call) { return MessageContent(std::move(call)); }
    static MessageContent toolResult(QString result, QString toolCallId)
    {
        return MessageContent(ToolResult{std::move(result), std::move(toolCallId)});
    }
    static MessageContent capturedCode(SelectedCodeInfo code) { return MessageContent(std::move(code)); }
    static MessageContent mentionedFile(MentionedFileInfo file) { return MessageContent(std::move(file)); }
    static MessageContent mentionedDoc(MentionedDocInfo doc) { return MessageContent(std::move(doc)); }
    static MessageContent image(ImageAttachment image) { return MessageContent(std::move(image)); }
    static MessageContent plan(Plan plan) { return MessageContent(std::move(plan)); }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    const Value &value() const { return m_value; }

    // The payload of the given alternative; get throws std::bad_variant_access
    // and as gives nullptr for another case.
    template <class T>
    const T &get() const
    {
        return std::get<T>(m_value);
    }
    template <class T>
    const T *as() const
    {
        return std::get_if<T>(&m_value);
    }

    // The identity within a list: a prefix for the case and a key from the payload,
    // e.g. "text_<hash of the first 50 characters>" or "image_<UUID>". Parts that
    // share the key share the id and may still be unequal.
    QString id() const;

    // Same case and equal payloads; texts compare by canonical equivalence, and
    // images by attachment id alone.
    bool operator==(const MessageContent &other) const;

private:
    explicit MessageContent(Value value) : m_value(std::move(value)) {}
    Value m_value;
};

} // namespace tandro
