// How long a message's text is as it streams, and what its stored row costs to encode.
#pragma once

#include "model/ChatMessage.h"

namespace tandro {

// Characters of the message's text and thinking parts: what makes an answer
// grow while it streams (its saves grow apart).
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

namespace detail {

inline qsizetype optionalLength(const std::optional<QString> &text)
{
    return text ? text->size() : 0;
}

inline qsizetype partEncodingSize(const MessageContent &part)
{
    switch (part.kind()) {
    case MessageContent::Kind::text:
        return part.get<MessageContent::Text>().text.size();
    case MessageContent::Kind::thinking:
        return part.get<MessageContent::Thinking>().text.size() +
               optionalLength(part.get<MessageContent::Thinking>().signature);
    case MessageContent::Kind::changeSummary: {
        qsizetype size = 0;
        for (const CodeChangeSummary &change : part.get<ChangeSet>().changes) {
            size += change.codeSnippet.size() + optionalLength(change.originalCode);
            if (change.diffLines)
                for (const DiffLine &line : *change.diffLines)
                    size += line.content.size();
        }
        return size;
    }
    case MessageContent::Kind::codeApplicationProgress:
        return 0;
    case MessageContent::Kind::commandExecution: {
        const CommandExecution &run = part.get<CommandExecution>();
        qsizetype size = run.command.size() + optionalLength(run.output) + optionalLength(run.errorMessage);
        if (const auto *tool = std::get_if<CommandExecution::ExecutionType::Tool>(&run.type.value))
            size += optionalLength(tool->arguments);
        return size;
    }
    case MessageContent::Kind::toolCall:
        return part.get<ToolCall>().function.arguments.size();
    case MessageContent::Kind::toolResult:
        return part.get<MessageContent::ToolResult>().result.size();
    case MessageContent::Kind::capturedCode:
        return part.get<SelectedCodeInfo>().code.size();
    case MessageContent::Kind::mentionedFile:
        return part.get<MentionedFileInfo>().content.size();
    case MessageContent::Kind::mentionedDoc:
        return 0;
    case MessageContent::Kind::image:
        // Stored as Base64: four characters for every three bytes.
        return part.get<ImageAttachment>().data().size() / 3 * 4;
    case MessageContent::Kind::plan: {
        qsizetype size = part.get<Plan>().title.size();
        for (const PlanStep &step : part.get<Plan>().steps)
            size += step.title.size() + optionalLength(step.detail);
        return size;
    }
    }
    return 0;
}

} // namespace detail

// Characters (for an image, those of its stored form) of every part of the
// message and of what it carries beside them: what its stored row costs to
// encode, so a message made long by a mentioned file, a tool's output or an
// image is encoded off the main thread like a long answer.
inline qsizetype messageEncodingSize(const ChatMessage &message)
{
    qsizetype size = detail::optionalLength(message.fileContextPayload);
    for (const MessageContent &part : message.content)
        size += detail::partEncodingSize(part);
    if (message.toolCalls)
        for (const ToolCall &call : *message.toolCalls)
            size += call.function.arguments.size();
    return size;
}

} // namespace tandro
