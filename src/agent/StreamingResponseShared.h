// The state a streaming handler shares with the stream it reads, so a stream in flight outlives it.
#pragma once

// The state a StreamingResponseHandler shares with the stream it reads: kept
// in one object so that a stream still in flight outlives its handler safely.
// Private to the agent module.

#include "agent/StreamingResponseHandler.h"

#include <optional>
#include <stop_token>

namespace tandro {

struct StreamingResponseHandler::Shared {
    Shared(CodeBlockDetector detector, Clock &c) : codeBlockDetector(detector), clock(c) {}

    void clearAnswerState();
    void reset();
    void resetForNextIteration();
    void handleChunk(const StreamChunk &chunk);
    void startThinking();
    void appendThinking(const QString &text);
    void appendSignature(const QString &piece);
    void stopThinking();
    void startToolCall(const QString &id, const QString &name);
    void takeUsage(const StreamChunk &chunk);
    void appendText(const QString &text);
    void updateLastTextPart();
    void setTextPart(qsizetype index, qsizetype from, qsizetype to);
    qsizetype directiveStartFrom(qsizetype from);
    void markCancelled(const QStringList &ids);
    void markUnrunCallsCancelled(bool includeComplete);
    std::optional<qsizetype> runningPartIndex(const QString &toolCallId) const;
    std::optional<qsizetype> progressPartIndex(const QUuid &blockId) const;
    void followBlockParts();
    QList<MessageContent> removeCreatePlanExecution();
    void publish();

    CodeBlockDetector codeBlockDetector;
    Clock &clock;
    // Set when the handler is destroyed: a stream in flight stops and calls
    // nobody back.
    std::stop_source ownerGone;

    StreamedText streamedContent;
    QList<MessageContent> currentSegments;
    QList<QueuedCodeBlock> codeBlockQueue;
    // detectedBlockPositions, isInsideCodeApplicationBlock,
    // codeApplicationBuffer, codeApplicationStartPos, progressSegmentIndex,
    // codeApplicationInProgress and hasDetectedCodeBlock.
    CodeBlockDetector::State detection;

    QString thinkingContent;
    bool isInThinkingBlock = false;
    std::optional<qsizetype> thinkingSegmentIndex;
    // The current block's signature, kept with its part.
    std::optional<QString> thinkingSignature;
    QList<MessageContent::Thinking> answerThinking;

    std::optional<Usage> lastUsage;
    std::optional<CreditUsage> lastCreditUsage;
    // Why the model ended the answer, when the stream said.
    std::optional<QString> stopReason;

    QHash<QString, AccumulatedToolCall> accumulatedToolCalls;
    // Call ids in the order the model announced them (a repeated id moves to
    // its latest announcement).
    QStringList toolCallOrder;
    std::optional<QString> currentToolCallId;
    // The input the current call's start carried, used when no delta follows.
    QString startInput;

    // The live text part: the part at `index` holds textMirror, which is
    // streamed characters [from, to) as UTF-16 offsets. Lets each delta extend
    // the part instead of copying the whole text again.
    struct TextMirror {
        qsizetype index = -1;
        qsizetype from = 0;
        qsizetype to = 0;
    };
    GrowingText textMirror;
    TextMirror mirror;
    // The first directive start at or after `from` (UTF-16), searched up to `scanned`.
    struct DirectiveSearch {
        qsizetype from = -1;
        qsizetype scanned = 0;
        std::optional<qsizetype> found;
    };
    DirectiveSearch directiveSearch;

    QUuid messageId;
    UpdateCallback onUpdate;
};

} // namespace tandro
