// StreamingResponseHandler: one streamed answer turned into message parts, then its tool calls run in turn.
#pragma once

#include "apply/CodeBlockDetector.h"
#include "apply/QueuedCodeBlock.h"
#include "apply/StreamedText.h"
#include "base/Channel.h"
#include "base/Clock.h"
#include "base/Error.h"
#include "base/GrowingText.h"
#include "model/MessageContent.h"
#include "wire/CreditUsage.h"
#include "wire/StreamChunk.h"
#include "wire/ToolCall.h"
#include "wire/Usage.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tandro {

// Turns one streamed model answer into the ordered parts of the assistant
// message while it arrives: thinking, text (with code-block directives turned
// into progress parts and queued blocks) and one command-execution part per
// tool call. When the answer has arrived, the tool calls run one at a time
// through the driver's callback.
//
// A tool that ran and failed: its row is drawn failed, with the reason in its
// details and the result text (what the model is told) as its output.
class ToolCallFailed : public Error {
public:
    ToolCallFailed(QString reason, QString result) : Error(std::move(reason)), m_result(std::move(result)) {}
    const QString &result() const { return m_result; }

private:
    QString m_result;
};

// A tool call that was answered without running (the same call ran in an
// earlier round): its row is drawn as not run (cancelled), with the reason in
// its details.
class ToolCallNotRun : public ToolCallFailed {
public:
    using ToolCallFailed::ToolCallFailed;
};

// The chat driver owns one handler: reset() at the start of a turn, then per
// round of the agent loop processStream(), and resetForNextIteration() between
// rounds. The parts accumulate over the rounds of a turn; everything else
// belongs to one answer. Main thread only; writes no log lines.
class StreamingResponseHandler {
public:
    using UpdateCallback = std::function<void(const QUuid &messageId, const QList<MessageContent> &segments)>;
    using CompleteCallback = std::function<void(const QUuid &messageId, const QList<QueuedCodeBlock> &codeBlockQueue,
                                                const QString &streamedContent)>;
    // Runs one tool call and gives its result text, or throws: ToolCallFailed
    // for a tool that ran and failed (ToolCallNotRun for one answered without
    // running), any other error for a call that could not be answered.
    using ToolCallCallback = std::function<QCoro::Task<QString>(ToolCall call)>;

    // One tool call of the current answer.
    struct AccumulatedToolCall {
        QString id;
        QString name;
        // The argument fragments received so far, as sent.
        QString inputJSON;
        bool isComplete = false;
        bool operator==(const AccumulatedToolCall &) const = default;
    };

    explicit StreamingResponseHandler(CodeBlockDetector codeBlockDetector, Clock &clock = Clock::system());
    // A stream still being processed stops at its next step without calling
    // back: its coroutine holds the handler's state, never the handler.
    ~StreamingResponseHandler();
    StreamingResponseHandler(const StreamingResponseHandler &) = delete;
    StreamingResponseHandler &operator=(const StreamingResponseHandler &) = delete;

    // Back to the start of a turn: no text, one empty text part, nothing queued.
    void reset();
    // Ready for the next round of the same turn: the parts stay (without empty
    // text parts and rejected plans) and one empty text part is appended;
    // everything of the last answer is cleared except the usage figures.
    void resetForNextIteration();

    // Consumes the stream, one event at a time. After a normal end the
    // complete tool calls run in the order the model sent them, then
    // onComplete is called. An answer that ended short (a limit, a provider's
    // stop) or with neither text nor a call ends with a mark saying so. A stream error is passed on unchanged: no tool
    // call runs and onComplete is not called.
    //
    // A stop request is honoured between events and before each tool call,
    // and a tool call that ends in CancelledError counts as one: the call that
    // was running and every call not yet run are marked cancelled and
    // published, and processStream throws CancelledError.
    QCoro::Task<void> processStream(Channel<StreamChunk> stream, QUuid messageId, UpdateCallback onUpdate,
                                    CompleteCallback onComplete, ToolCallCallback onToolCall = {},
                                    std::stop_token stop = {});

    // Ends the answer's parts with the mark of an answer cut short for that
    // reason (ChatMessage::incompleteMark) and shows it.
    void appendIncompleteMark(const QString &reason);

    // Removes the last command-execution part of a create_plan call (the plan
    // is shown on its own) and returns the parts.
    QList<MessageContent> removeCreatePlanExecution();

    const QList<MessageContent> &currentSegments() const;
    // The thinking blocks of the current answer that ended, in the order they
    // came, each with the signature the stream gave it (if any).
    const QList<MessageContent::Thinking> &answerThinking() const;
    const std::optional<Usage> &lastUsage() const;
    const std::optional<CreditUsage> &lastCreditUsage() const;
    const QString &streamedContent() const;
    // Each block's segmentIndex names its progress part as the parts stand
    // now: it follows the parts that a thinking block inserts in front.
    const QList<QueuedCodeBlock> &codeBlockQueue() const;
    const QHash<QString, AccumulatedToolCall> &accumulatedToolCalls() const;

    // The answer's state, shared with the stream being processed.
    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace tandro
