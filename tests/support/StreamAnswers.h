// Reading a streamed answer in tests: events collected to the end, their short forms, canned answers.
#pragma once

// Reading a streamed answer in tests: the events of a chat stream collected to
// its end, a short text form of each event, and the answers the backend and
// the providers send for one reply.

#include "base/Channel.h"
#include "base/Error.h"
#include "support/Sync.h"
#include "wire/MessagePayload.h"
#include "wire/StreamChunk.h"
#include "wire/ToolDefinition.h"

#include <QByteArray>
#include <QStringList>

namespace tandro::test {

// A short form of an event with everything the routes set:
// "content_block_start#0 tool_use A read_files", "message_delta stop=end_turn".
inline QString describe(const StreamChunk &chunk)
{
    QString out = chunk.type;
    if (chunk.index)
        out += u'#' + QString::number(*chunk.index);
    if (chunk.message)
        out += QStringLiteral(" id=%1 model=%2").arg(chunk.message->id, chunk.message->model);
    if (chunk.content_block) {
        out += u' ' + chunk.content_block->type;
        if (chunk.content_block->id)
            out += u' ' + *chunk.content_block->id;
        if (chunk.content_block->name)
            out += u' ' + *chunk.content_block->name;
    }
    if (chunk.delta) {
        if (chunk.delta->type)
            out += u' ' + *chunk.delta->type;
        if (chunk.delta->text)
            out += u':' + *chunk.delta->text;
        if (chunk.delta->partial_json)
            out += u':' + *chunk.delta->partial_json;
        if (chunk.delta->stop_reason)
            out += QStringLiteral(" stop=") + *chunk.delta->stop_reason;
    }
    return out;
}

inline QStringList describeAll(const QList<StreamChunk> &chunks)
{
    QStringList out;
    for (const StreamChunk &chunk : chunks)
        out << describe(chunk);
    return out;
}

// What a consumer saw of a stream: its events, the error it ended with (empty
// when it finished normally) and whether it ended at all.
struct CollectedStream {
    QList<StreamChunk> events;
    QString error;
    bool ended = false;

    QStringList types() const
    {
        QStringList out;
        for (const StreamChunk &e : events)
            out << e.type;
        return out;
    }

    // The text of every text delta, joined.
    QString text() const
    {
        QString out;
        for (const StreamChunk &e : events)
            if (e.delta && e.delta->text)
                out += *e.delta->text;
        return out;
    }
};

inline QCoro::Task<void> collectStream(Channel<StreamChunk> channel, CollectedStream *out)
{
    try {
        while (std::optional<StreamChunk> chunk = co_await channel.next())
            out->events.append(*chunk);
    } catch (const std::exception &e) {
        out->error = errorMessage(e);
    }
    out->ended = true;
}

// Reads the stream to its end; a stream still open after timeoutMs is reported
// as the error "(stream did not end)".
inline CollectedStream collectAll(Channel<StreamChunk> channel, int timeoutMs = 10000)
{
    CollectedStream out;
    auto task = collectStream(std::move(channel), &out);
    if (!spinUntil([&] { return out.ended; }, timeoutMs))
        out.error = QStringLiteral("(stream did not end)");
    return out;
}

// ---- what goes in --------------------------------------------------------------

inline MessagePayload message(const QString &role, std::optional<MessagePayloadContent> content)
{
    MessagePayload m;
    m.role = role;
    m.content = std::move(content);
    return m;
}

inline MessagePayload text(const QString &role, const QString &body)
{
    return message(role, MessagePayloadContent::string(body));
}

// A tool with one required string parameter, "path".
inline ToolDefinition tool(const QString &name)
{
    ToolDefinition t;
    t.function.name = name;
    t.function.description = name + QStringLiteral(" does things");
    t.function.parameters.properties = QMap<QString, ToolDefinition::ParameterProperty>{
        {QStringLiteral("path"), {QStringLiteral("string"), QStringLiteral("a path"), {}, {}}}};
    t.function.parameters.required = QStringList{QStringLiteral("path")};
    return t;
}

// ---- what comes back -------------------------------------------------------------

// The backend's streamed answer "Hi", ending at the stop reason.
inline QByteArray backendAnswer()
{
    QByteArray body;
    body += "data: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"type\":\"message\",\"role\":\"assistant\","
            "\"content\":[],\"model\":\"x\",\"usage\":{\"output_tokens\":0}}}\n\n";
    body += "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\"}}\n\n";
    body += "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hi\"}}\n\n";
    body += "data: {\"type\":\"content_block_stop\",\"index\":0}\n\n";
    body += "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n";
    body += "data: {\"type\":\"message_stop\"}\n\n";
    return body;
}

// An OpenAI-style streamed answer "Hi" that stops normally.
inline QByteArray providerTextAnswer()
{
    return "data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\n"
           "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
           "data: [DONE]\n\n";
}

// An OpenAI-style streamed answer: text, then one tool call in three pieces.
inline QByteArray providerToolCallAnswer()
{
    QByteArray body;
    body += "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"He\"}}]}\n\n";
    body += "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"llo\"}}]}\n\n";
    body += "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"A\","
            "\"type\":\"function\",\"function\":{\"name\":\"read_files\",\"arguments\":\"\"}}]}}]}\n\n";
    body += "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,"
            "\"function\":{\"arguments\":\"{\\\"pa\"}}]}}]}\n\n";
    body += "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,"
            "\"function\":{\"arguments\":\"th\\\":1}\"}}]}}]}\n\n";
    body += "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n";
    body += "data: [DONE]\n\n";
    return body;
}

} // namespace tandro::test
