#pragma once

#include "apply/CodeBlockDetector.h"
#include "apply/QueuedCodeBlock.h"
#include "apply/StreamedText.h"
#include "base/Channel.h"
#include "base/Clock.h"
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

#include <functional>
#include <optional>

namespace tandro {

// Turns one streamed model answer into the ordered parts of the assistant
// message while it arrives: thinking, text (with code-block directives turned
// into progress parts and queued blocks) and one command-execution part per
// tool call. When the answer has arrived, the tool calls run one at a time
// through the driver's callback.
//
// The chat driver owns one handler: reset() at the start of a turn, then per
// round of the agent loop processStream(), and resetForNextIteration() between
// rounds. The parts accumulate over the rounds of a turn; everything else
// belongs to one answer. Main thread only; writes no log lines.
class StreamingResponseHandler {
public:
    using UpdateCallback = std::function<void(const QUuid &messageId, const QList<MessageContent> &segments)>;
    using CompleteCallback = std::function<void(const QUuid &messageId, const QList<QueuedCodeBlock> &codeBlockQueue,
                                                const QString &streamedContent)>;
    // Runs one tool call and gives its result text, or throws.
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
    // onComplete is called. A stream error is passed on unchanged: no tool
    // call runs and onComplete is not called.
    QCoro::Task<void> processStream(Channel<StreamChunk> stream, QUuid messageId, UpdateCallback onUpdate,
                                    CompleteCallback onComplete, ToolCallCallback onToolCall = {});

    // Removes the last command-execution part of a create_plan call (the plan
    // is shown on its own) and returns the parts.
    QList<MessageContent> removeCreatePlanExecution();

    const QList<MessageContent> &currentSegments() const { return m_currentSegments; }
    const std::optional<Usage> &lastUsage() const { return m_lastUsage; }
    const std::optional<CreditUsage> &lastCreditUsage() const { return m_lastCreditUsage; }
    const QString &streamedContent() const { return m_streamedContent.text(); }
    const QList<QueuedCodeBlock> &codeBlockQueue() const { return m_codeBlockQueue; }
    const QHash<QString, AccumulatedToolCall> &accumulatedToolCalls() const { return m_accumulatedToolCalls; }

private:
    void handleChunk(const StreamChunk &chunk);
    void startThinking();
    void appendThinking(const QString &text);
    void stopThinking();
    void startToolCall(const QString &id, const QString &name);
    void takeUsage(const StreamChunk &chunk);
    void appendText(const QString &text);
    void updateLastTextPart();
    void setTextPart(qsizetype index, qsizetype from, qsizetype to);
    qsizetype directiveStartFrom(qsizetype from);
    QCoro::Task<void> runToolCalls(ToolCallCallback onToolCall);
    void markUnrunCallsCancelled(bool includeComplete);
    std::optional<qsizetype> executionPartIndex(const QString &toolCallId) const;
    void clearAnswerState();
    void publish();

    CodeBlockDetector m_codeBlockDetector;
    Clock &m_clock;

    StreamedText m_streamedContent;
    QList<MessageContent> m_currentSegments;
    QList<QueuedCodeBlock> m_codeBlockQueue;
    // detectedBlockPositions, isInsideCodeApplicationBlock,
    // codeApplicationBuffer, codeApplicationStartPos, progressSegmentIndex,
    // codeApplicationInProgress and hasDetectedCodeBlock.
    CodeBlockDetector::State m_detection;

    QString m_thinkingContent;
    bool m_isInThinkingBlock = false;
    std::optional<qsizetype> m_thinkingSegmentIndex;

    std::optional<Usage> m_lastUsage;
    std::optional<CreditUsage> m_lastCreditUsage;

    QHash<QString, AccumulatedToolCall> m_accumulatedToolCalls;
    // Call ids in the order the model announced them (a repeated id moves to
    // its latest announcement).
    QStringList m_toolCallOrder;
    std::optional<QString> m_currentToolCallId;

    // The live text part: the part at `index` holds m_textMirror, which is
    // streamed characters [from, to) as UTF-16 offsets. Lets each delta extend
    // the part instead of copying the whole text again.
    struct TextMirror {
        qsizetype index = -1;
        qsizetype from = 0;
        qsizetype to = 0;
    };
    QString m_textMirror;
    TextMirror m_mirror;
    // The first directive start at or after `from` (UTF-16), searched up to `scanned`.
    struct DirectiveSearch {
        qsizetype from = -1;
        qsizetype scanned = 0;
        std::optional<qsizetype> found;
    };
    DirectiveSearch m_directiveSearch;

    QUuid m_messageId;
    UpdateCallback m_onUpdate;
};

} // namespace tandro
