// StreamingResponseHandler: one streamed answer turned into message parts, then its tool calls run in turn.
#pragma once

#include "apply/CodeBlockDetector.h"
#include "apply/QueuedCodeBlock.h"
#include "apply/StreamedText.h"
#include "base/Channel.h"
#include "base/Clock.h"
#include "base/Error.h"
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

// A text that grows at its end and hands out copies of itself. Copies share
// characters as any QString's do, and no string is written while a copy
// shares it. The text is kept in a few strings: an append goes into one that
// no copy holds, the one closest to the text, after catching up on what the
// others got since it was last used, so a copy held elsewhere does not make
// each append copy the whole text again. A copy held for long (a save
// writing it out, the chat history listing it) leaves its string far behind:
// once it is let go, the strings behind catch up a step at each append, so
// that no single append moves more than a step of text. Of the strings no
// copy holds, only the one closest to the text is kept for the next append. There are enough
// strings for the copies the chat holds while an answer streams: the shown
// text and the one before it, the saves under way and the history's. Only when every string is
// held do the characters move, to a new string with room for twice the text.
//
// A copy knows nothing of the text it came from; isKnownGrowth tells a
// reader, without comparing them, that one copy is another grown.
class GrowingText {
public:
    GrowingText() = default;
    ~GrowingText();
    GrowingText(const GrowingText &) = delete;
    GrowingText &operator=(const GrowingText &) = delete;

    void append(QStringView more);
    // Starts a new text; copies handed out keep theirs.
    void assign(QStringView text);
    // Starts a new text held in `text` itself, its characters not copied.
    void adopt(QString text);
    // Lets go of the strings that only served the growth, for a text that
    // has stopped growing; it may still grow afterwards.
    void settle();
    const QString &text() const { return m_strings[m_current]; }

    // How many characters the strings behind catch up at each append.
    static constexpr qsizetype catchUpStep = 64 * 1024;

    // Whether `next` is sure to be `previous` followed by more (or the
    // same): both are copies of strings one GrowingText of this thread holds
    // now, all of which begin its text. False when that is not known, not
    // that it is not so: the caller then compares them.
    static bool isKnownGrowth(const QString &next, const QString &previous);

private:
    // Notes which strings are held where isKnownGrowth looks them up.
    void track();
    bool holds(const QString &copy) const;

    // Each is the text's beginning; m_current holds all of it.
    std::array<QString, 6> m_strings;
    size_t m_current = 0;
    std::array<const QChar *, 6> m_tracked{};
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
