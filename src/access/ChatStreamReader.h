// ChatStreamReader: the one reader of OpenAI-compatible chat answers, streamed or whole, into our events.
#pragma once

#include "base/SseFramer.h"
#include "wire/StreamChunk.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

// The one reader of OpenAI-compatible chat answers: the user-key route
// (OpenAICompatibleClient) and the stand-in's relay both read their server's
// answer through it, so a form read right on one route is read right on the
// other.
namespace tandro::openai {

// Reads one answer (its event stream, or the whole JSON completion of a
// server that does not stream) into the backend's stream events: text and
// reasoning as they arrive, each in a block of its own, and the tool calls,
// each whole, once the answer is complete. Block indexes count from 0 in
// the order the blocks open. The rules:
//  - only choice 0 is the answer;
//  - content is text, an array of parts whose text parts are joined, or
//    null; anything else is ignored (with a log line);
//  - reasoning ("reasoning_content" or "reasoning") is a thinking block, a
//    refusal's words are text;
//  - a tool call's pieces join by index, by id where a server leaves the
//    index out, and a piece with neither continues the call before it; a
//    name sent in pieces is joined (one repeated whole stays one); a new id
//    on an index whose call is whole (its id, its name, and arguments that
//    are complete JSON, or a piece that names a new call) is a new call; arguments
//    sent as a JSON object are that object's text; a call whose id an earlier
//    one took gets one of its own;
//  - a finish reason that is null or empty is no finish; a finish reason or
//    "[DONE]" completes the answer, and nothing after it counts (whatever the
//    transport does next);
//  - a lone surrogate in any text becomes U+FFFD.
// Failures throw OpenAIClientError: an error object or error event
// (provider), an event that is not a JSON object (decoding), arguments of a
// call never named (decoding).
class ChatStreamReader {
public:
    // The events of one server-sent event of the stream.
    QList<StreamChunk> readEvent(const SseEvent &event);
    // The events of one chunk object.
    QList<StreamChunk> readChunk(const QJsonObject &chunk);
    // The events of a whole completion ({"choices":[{"message":…}]}), which
    // completes the answer.
    QList<StreamChunk> readCompletion(const QByteArray &body);
    // The body ended: nothing more when the answer is complete, else
    // OpenAIClientError::streamCut.
    QList<StreamChunk> end();

    // A finish reason or "[DONE]" came: the answer is whole.
    bool isComplete() const { return m_complete; }

    // A finish reason as the backend's stop reason ("tool_calls" gives
    // "tool_use", "length" "max_tokens"); "stop" or none gives "tool_use"
    // when calls were made, else "end_turn"; an unknown reason is passed on.
    static QString stopReason(const QString &finishReason, bool calledTools);

    // The text with every lone surrogate replaced by U+FFFD.
    static QString withoutLoneSurrogates(QString text);

private:
    enum class Open { none, text, thinking };
    struct PendingCall {
        std::optional<qint64> index;
        QString id;
        QString name;
        QString arguments;
    };

    void piece(Open kind, const QString &text, QList<StreamChunk> &events);
    void closeBlock(QList<StreamChunk> &events);
    void callPiece(const QJsonObject &piece);
    void complete(const QString &finishReason, QList<StreamChunk> &events);

    Open m_open = Open::none;
    qint64 m_index = 0;
    std::vector<PendingCall> m_calls;
    qsizetype m_lastCall = -1;
    bool m_complete = false;
    bool m_loggedOddContent = false;
};

} // namespace tandro::openai
