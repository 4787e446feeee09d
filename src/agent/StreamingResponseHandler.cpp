// How stream chunks become thinking, text and tool-call parts, within a time budget on the main thread.
#include "agent/StreamingResponseHandler.h"
#include "agent/StreamingResponseShared.h"

#include "agent/ToolNames.h"
#include "base/Error.h"
#include "base/Text.h"
#include "base/YieldToEventLoop.h"
#include "model/ChatMessage.h"
#include "wire/AnyCodable.h"
#include "wire/StreamEvents.h"

#include <QElapsedTimer>
#include <QJsonDocument>

#include <algorithm>

namespace tandro {

namespace {

// How long the stream's pieces may hold the main thread before the event
// loop runs.
constexpr qint64 busyBudgetMs = 8;

// Characters of a tool result shown in its part.
constexpr int resultPreviewLength = 500;

CommandExecution toolExecution(const QString &toolCallId, const QString &name, CommandExecution::Status status,
                               const QDateTime &time, std::optional<QString> arguments = std::nullopt)
{
    CommandExecution e;
    e.id = QUuid::createUuid();
    e.command = name;
    e.status = status;
    e.timestamp = time;
    e.type = CommandExecution::ExecutionType::tool(name, std::move(arguments));
    e.toolCallId = toolCallId;
    return e;
}

} // namespace

StreamingResponseHandler::StreamingResponseHandler(CodeBlockDetector codeBlockDetector, Clock &clock)
    : m_shared(std::make_shared<Shared>(codeBlockDetector, clock))
{
    m_shared->reset();
}

StreamingResponseHandler::~StreamingResponseHandler()
{
    m_shared->ownerGone.request_stop();
}

void StreamingResponseHandler::reset()
{
    m_shared->reset();
}

void StreamingResponseHandler::resetForNextIteration()
{
    m_shared->resetForNextIteration();
}

QList<MessageContent> StreamingResponseHandler::removeCreatePlanExecution()
{
    return m_shared->removeCreatePlanExecution();
}

void StreamingResponseHandler::appendIncompleteMark(const QString &reason)
{
    m_shared->currentSegments.append(MessageContent::text(ChatMessage::incompleteMark(reason)));
    m_shared->publish();
}

const QList<MessageContent> &StreamingResponseHandler::currentSegments() const
{
    return m_shared->currentSegments;
}

const QList<MessageContent::Thinking> &StreamingResponseHandler::answerThinking() const
{
    return m_shared->answerThinking;
}

const std::optional<Usage> &StreamingResponseHandler::lastUsage() const
{
    return m_shared->lastUsage;
}

const std::optional<CreditUsage> &StreamingResponseHandler::lastCreditUsage() const
{
    return m_shared->lastCreditUsage;
}

const QString &StreamingResponseHandler::streamedContent() const
{
    return m_shared->streamedContent.text();
}

const QList<QueuedCodeBlock> &StreamingResponseHandler::codeBlockQueue() const
{
    return m_shared->codeBlockQueue;
}

const QHash<QString, StreamingResponseHandler::AccumulatedToolCall> &
StreamingResponseHandler::accumulatedToolCalls() const
{
    return m_shared->accumulatedToolCalls;
}

void StreamingResponseHandler::Shared::clearAnswerState()
{
    streamedContent.clear();
    codeBlockQueue.clear();
    detection = {};
    thinkingContent.clear();
    isInThinkingBlock = false;
    thinkingSegmentIndex.reset();
    thinkingSignature.reset();
    answerThinking.clear();
    accumulatedToolCalls.clear();
    toolCallOrder.clear();
    currentToolCallId.reset();
    startInput.clear();
    stopReason.reset();
    mirror = {};
    directiveSearch = {};
}

void StreamingResponseHandler::Shared::reset()
{
    clearAnswerState();
    currentSegments = {MessageContent::text(QString())};
    lastUsage.reset();
    lastCreditUsage.reset();
}

void StreamingResponseHandler::Shared::resetForNextIteration()
{
    clearAnswerState();
    QList<MessageContent> kept;
    kept.reserve(currentSegments.size() + 1);
    for (const MessageContent &part : std::as_const(currentSegments)) {
        if (const auto *t = part.as<MessageContent::Text>(); t && t->text.isEmpty())
            continue;
        if (const auto *plan = part.as<Plan>(); plan && plan->status == PlanStatus::rejected)
            continue;
        kept.append(part);
    }
    kept.append(MessageContent::text(QString()));
    currentSegments = std::move(kept);
}

void StreamingResponseHandler::Shared::publish()
{
    if (onUpdate && !ownerGone.stop_requested())
        onUpdate(messageId, currentSegments);
}

void StreamingResponseHandler::Shared::handleChunk(const StreamChunk &chunk)
{
    const auto &block = chunk.content_block;
    const auto &delta = chunk.delta;
    const bool blockStop = chunk.type == streamkind::contentBlockStop;

    if (block && block->type == streamkind::thinkingBlock) {
        startThinking();
        if (block->signature && !block->signature->isEmpty())
            appendSignature(*block->signature);
        return;
    }
    if (delta && delta->thinking && isInThinkingBlock)
        return appendThinking(*delta->thinking);
    if (delta && delta->signature && isInThinkingBlock)
        return appendSignature(*delta->signature);
    if (blockStop && isInThinkingBlock)
        return stopThinking();
    if (block && block->type == streamkind::toolUseBlock && block->id && block->name) {
        startToolCall(*block->id, *block->name);
        // Some servers send the input whole with the start, no deltas after.
        if (block->input && !block->input->empty())
            startInput = QString::fromUtf8(
                QJsonDocument(AnyCodable::mapToJson(*block->input)).toJson(QJsonDocument::Compact));
        return;
    }
    if (delta && delta->partial_json && currentToolCallId) {
        accumulatedToolCalls[*currentToolCallId].inputJSON += *delta->partial_json;
        return;
    }
    if (blockStop && currentToolCallId) {
        AccumulatedToolCall &call = accumulatedToolCalls[*currentToolCallId];
        if (call.inputJSON.isEmpty())
            call.inputJSON = startInput;
        startInput.clear();
        call.isComplete = true;
        currentToolCallId.reset();
        return;
    }
    takeUsage(chunk);
    if (delta && delta->stop_reason)
        stopReason = *delta->stop_reason;
    if (delta && delta->text)
        appendText(*delta->text);
}

// ---- thinking -----------------------------------------------------------------

void StreamingResponseHandler::Shared::startThinking()
{
    isInThinkingBlock = true;
    thinkingContent.clear();
    thinkingSignature.reset();
    currentSegments.insert(0, MessageContent::thinking(QString(), true));
    thinkingSegmentIndex = 0;
    if (mirror.index >= 0)
        ++mirror.index; // the live text part moved up with the others
    followBlockParts();
    publish();
}

void StreamingResponseHandler::Shared::appendThinking(const QString &text)
{
    const bool inRange = thinkingSegmentIndex && *thinkingSegmentIndex < currentSegments.size();
    // The part shares the thinking text: release it first so the append does
    // not copy the whole text.
    if (inRange)
        currentSegments[*thinkingSegmentIndex] = MessageContent::text(QString());
    thinkingContent.append(text);
    if (!inRange)
        return;
    currentSegments[*thinkingSegmentIndex] = MessageContent::thinking(thinkingContent, true, thinkingSignature);
    publish();
}

// The signature comes after the block's text, in one piece or several.
void StreamingResponseHandler::Shared::appendSignature(const QString &piece)
{
    thinkingSignature = thinkingSignature.value_or(QString()) + piece;
    if (thinkingSegmentIndex && *thinkingSegmentIndex < currentSegments.size())
        currentSegments[*thinkingSegmentIndex] = MessageContent::thinking(thinkingContent, true, thinkingSignature);
}

void StreamingResponseHandler::Shared::stopThinking()
{
    if (thinkingSegmentIndex && *thinkingSegmentIndex < currentSegments.size()) {
        currentSegments[*thinkingSegmentIndex] = MessageContent::thinking(thinkingContent, false, thinkingSignature);
        publish();
    }
    answerThinking.append(MessageContent::Thinking{thinkingContent, false, thinkingSignature});
    isInThinkingBlock = false;
}

// ---- tool calls ---------------------------------------------------------------

void StreamingResponseHandler::Shared::startToolCall(const QString &id, const QString &name)
{
    startInput.clear();
    // A repeated id replaces the call: the part of the earlier announcement
    // would otherwise stay running, since only the latest one runs.
    markCancelled({id});
    currentToolCallId = id;
    accumulatedToolCalls.insert(id, AccumulatedToolCall{id, name, QString(), false});
    toolCallOrder.removeAll(id);
    toolCallOrder.append(id);
    currentSegments.append(MessageContent::commandExecution(
        toolExecution(id, name, CommandExecution::Status::running, clock.now())));
    publish();
}

std::optional<qsizetype> StreamingResponseHandler::Shared::runningPartIndex(const QString &toolCallId) const
{
    for (qsizetype i = currentSegments.size() - 1; i >= 0; --i) {
        const auto *e = currentSegments.at(i).as<CommandExecution>();
        if (e && e->toolCallId == toolCallId && e->status == CommandExecution::Status::running)
            return i;
    }
    return std::nullopt;
}

void StreamingResponseHandler::Shared::markCancelled(const QStringList &ids)
{
    bool changed = false;
    for (const QString &id : ids) {
        while (const auto index = runningPartIndex(id)) {
            const auto *part = currentSegments.at(*index).as<CommandExecution>();
            currentSegments[*index] = MessageContent::commandExecution(
                toolExecution(id, part->command, CommandExecution::Status::cancelled, clock.now()));
            changed = true;
        }
    }
    if (changed)
        publish();
}

void StreamingResponseHandler::Shared::markUnrunCallsCancelled(bool includeComplete)
{
    QStringList ids;
    for (const QString &id : std::as_const(toolCallOrder)) {
        if (includeComplete || !accumulatedToolCalls.value(id).isComplete)
            ids.append(id);
    }
    markCancelled(ids);
}

QList<MessageContent> StreamingResponseHandler::Shared::removeCreatePlanExecution()
{
    for (qsizetype i = currentSegments.size() - 1; i >= 0; --i) {
        const auto *e = currentSegments.at(i).as<CommandExecution>();
        if (e && e->command == tool_names::createPlan) {
            currentSegments.removeAt(i);
            if (i < mirror.index)
                --mirror.index;
            followBlockParts();
            break;
        }
    }
    return currentSegments;
}

// ---- the stream -----------------------------------------------------------------

namespace {

using Shared = StreamingResponseHandler::Shared;

// The complete calls of the answer, in the order the model sent them.
QStringList completeCalls(const Shared &self)
{
    QStringList ids;
    for (const QString &id : self.toolCallOrder) {
        if (self.accumulatedToolCalls.value(id).isComplete)
            ids.append(id);
    }
    return ids;
}

// Why an answer that ended without a whole answer ended, to show at its end:
// a limit or a provider's stop, or an answer with neither text nor a call to
// run (an empty stop, a finish for calls that never came, a refusal without
// its words), which would otherwise show nothing at all.
std::optional<QString> endingMark(const Shared &self)
{
    const std::optional<QString> &reason = self.stopReason;
    if (reason == u"max_tokens")
        return ChatMessage::lengthLimitReason();
    if (reason == u"content_filter")
        return QStringLiteral("The answer was stopped by the provider's content filter.");
    if (reason == u"pause_turn")
        return QStringLiteral("The provider paused the answer before it was complete.");
    if (!QStringView(self.streamedContent.text()).trimmed().isEmpty() || !completeCalls(self).isEmpty())
        return std::nullopt;
    if (reason == u"refusal")
        return QStringLiteral("The model declined to answer.");
    return QStringLiteral("The model returned no answer.");
}

// Runs the complete calls one at a time. On a stop the call that ran and
// every call after it are marked cancelled before CancelledError goes on.
QCoro::Task<void> runToolCalls(std::shared_ptr<Shared> self, StreamingResponseHandler::ToolCallCallback onToolCall,
                               std::stop_token stop)
{
    const QStringList order = completeCalls(*self);
    for (qsizetype next = 0; next < order.size(); ++next) {
        const QStringList unrun = order.mid(next);
        if (stop.stop_requested()) {
            self->markCancelled(unrun);
            throw CancelledError();
        }
        const StreamingResponseHandler::AccumulatedToolCall call = self->accumulatedToolCalls.value(order.at(next));

        ToolCall toolCall;
        toolCall.id = call.id;
        toolCall.type = QStringLiteral("function");
        toolCall.function = {call.name, call.inputJSON};

        std::optional<QString> result;
        QString failure;
        std::optional<QString> failedOutput;
        bool cancelled = false;
        bool notRun = false;
        try {
            result = co_await onToolCall(toolCall);
        } catch (const CancelledError &) {
            cancelled = true;
        } catch (const ToolCallFailed &e) {
            failure = e.message();
            failedOutput = e.result();
            notRun = dynamic_cast<const ToolCallNotRun *>(&e) != nullptr;
        } catch (...) {
            failure = errorMessage(std::current_exception());
        }
        if (self->ownerGone.stop_requested())
            throw CancelledError(); // nobody is left to show anything to
        if (cancelled || stop.stop_requested()) {
            self->markCancelled(unrun);
            throw CancelledError();
        }

        // The driver may have removed the part meanwhile (the plan tool).
        const auto index = self->runningPartIndex(call.id);
        if (!index)
            continue;
        const CommandExecution::Status status = result   ? CommandExecution::Status::completed
                                                : notRun ? CommandExecution::Status::cancelled
                                                         : CommandExecution::Status::failed;
        CommandExecution e = toolExecution(call.id, call.name, status, self->clock.now(), call.inputJSON);
        if (result)
            e.output = text::graphemePrefix(*result, resultPreviewLength);
        else
            e.errorMessage = failure;
        if (failedOutput)
            e.output = text::graphemePrefix(*failedOutput, resultPreviewLength);
        self->currentSegments[*index] = MessageContent::commandExecution(std::move(e));
        self->publish();
    }
}

// Passes one token's stop request on; the registration ends with the object.
using StopForward = std::stop_callback<std::function<void()>>;

QCoro::Task<void> processOn(std::shared_ptr<Shared> self, Channel<StreamChunk> stream, QUuid messageId,
                            StreamingResponseHandler::UpdateCallback onUpdate,
                            StreamingResponseHandler::CompleteCallback onComplete,
                            StreamingResponseHandler::ToolCallCallback onToolCall, std::stop_token stop)
{
    // The caller's stop or the handler's end, whichever comes first.
    std::stop_source cancel;
    const StopForward callerStops(stop, std::function<void()>([&cancel] { cancel.request_stop(); }));
    const StopForward ownerEnds(self->ownerGone.get_token(), std::function<void()>([&cancel] { cancel.request_stop(); }));
    const std::stop_token cancelled = cancel.get_token();

    self->messageId = messageId;
    self->onUpdate = std::move(onUpdate);

    std::exception_ptr failure;
    try {
        // Pieces that arrived while the window was busy are all waiting at
        // once: after a few milliseconds of them the event loop runs, so a
        // long answer never holds the window for the whole backlog.
        QElapsedTimer busy;
        busy.start();
        while (auto chunk = co_await stream.next(cancelled)) {
            self->handleChunk(*chunk);
            if (busy.elapsed() >= busyBudgetMs) {
                YieldToEventLoop pause;
                co_await pause;
                busy.restart();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // None of this answer's calls will run: their parts must not stay "running".
        self->markUnrunCallsCancelled(true);
        std::rethrow_exception(failure);
    }

    // A call whose block never closed cannot run any more.
    self->markUnrunCallsCancelled(false);
    if (const std::optional<QString> mark = endingMark(*self)) {
        self->currentSegments.append(MessageContent::text(ChatMessage::incompleteMark(*mark)));
        self->publish();
    }
    if (onToolCall)
        co_await runToolCalls(self, std::move(onToolCall), cancelled);
    if (cancelled.stop_requested())
        throw CancelledError();
    if (onComplete)
        onComplete(self->messageId, self->codeBlockQueue, self->streamedContent.text());
}

} // namespace

QCoro::Task<void> StreamingResponseHandler::processStream(Channel<StreamChunk> stream, QUuid messageId,
                                                          UpdateCallback onUpdate, CompleteCallback onComplete,
                                                          ToolCallCallback onToolCall, std::stop_token stop)
{
    return processOn(m_shared, std::move(stream), std::move(messageId), std::move(onUpdate), std::move(onComplete),
                     std::move(onToolCall), std::move(stop));
}

} // namespace tandro
