#include "agent/StreamingResponseHandler.h"

#include "base/Error.h"
#include "base/Text.h"

#include <algorithm>
#include <array>

namespace tandro {

namespace {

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

const std::array<QString, 4> &directiveWords()
{
    static const std::array<QString, 4> words{QStringLiteral("create"), QStringLiteral("edit"),
                                              QStringLiteral("delete"), QStringLiteral("rewrite")};
    return words;
}

} // namespace

StreamingResponseHandler::StreamingResponseHandler(CodeBlockDetector codeBlockDetector, Clock &clock)
    : m_codeBlockDetector(codeBlockDetector), m_clock(clock)
{
    reset();
}

void StreamingResponseHandler::clearAnswerState()
{
    m_streamedContent.clear();
    m_codeBlockQueue.clear();
    m_detection = {};
    m_thinkingContent.clear();
    m_isInThinkingBlock = false;
    m_thinkingSegmentIndex.reset();
    m_accumulatedToolCalls.clear();
    m_toolCallOrder.clear();
    m_currentToolCallId.reset();
    m_textMirror.clear();
    m_mirror = {};
    m_directiveSearch = {};
}

void StreamingResponseHandler::reset()
{
    clearAnswerState();
    m_currentSegments = {MessageContent::text(QString())};
    m_lastUsage.reset();
    m_lastCreditUsage.reset();
}

void StreamingResponseHandler::resetForNextIteration()
{
    clearAnswerState();
    QList<MessageContent> kept;
    kept.reserve(m_currentSegments.size() + 1);
    for (const MessageContent &part : std::as_const(m_currentSegments)) {
        if (const auto *t = part.as<MessageContent::Text>(); t && t->text.isEmpty())
            continue;
        if (const auto *plan = part.as<Plan>(); plan && plan->status == PlanStatus::rejected)
            continue;
        kept.append(part);
    }
    kept.append(MessageContent::text(QString()));
    m_currentSegments = std::move(kept);
}

QCoro::Task<void> StreamingResponseHandler::processStream(Channel<StreamChunk> stream, QUuid messageId,
                                                          UpdateCallback onUpdate, CompleteCallback onComplete,
                                                          ToolCallCallback onToolCall)
{
    m_messageId = messageId;
    m_onUpdate = std::move(onUpdate);

    std::exception_ptr failure;
    try {
        while (auto chunk = co_await stream.next())
            handleChunk(*chunk);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // None of this answer's calls will run: their parts must not stay "running".
        markUnrunCallsCancelled(true);
        std::rethrow_exception(failure);
    }

    // A call whose block never closed cannot run any more.
    markUnrunCallsCancelled(false);
    if (onToolCall)
        co_await runToolCalls(std::move(onToolCall));
    if (onComplete)
        onComplete(m_messageId, m_codeBlockQueue, m_streamedContent.text());
}

void StreamingResponseHandler::publish()
{
    if (m_onUpdate)
        m_onUpdate(m_messageId, m_currentSegments);
}

void StreamingResponseHandler::handleChunk(const StreamChunk &chunk)
{
    const auto &block = chunk.content_block;
    const auto &delta = chunk.delta;
    const bool blockStop = chunk.type == u"content_block_stop";

    if (block && block->type == u"thinking")
        return startThinking();
    if (delta && delta->thinking && m_isInThinkingBlock)
        return appendThinking(*delta->thinking);
    if (blockStop && m_isInThinkingBlock)
        return stopThinking();
    if (block && block->type == u"tool_use" && block->id && block->name)
        return startToolCall(*block->id, *block->name);
    if (delta && delta->partial_json && m_currentToolCallId) {
        m_accumulatedToolCalls[*m_currentToolCallId].inputJSON += *delta->partial_json;
        return;
    }
    if (blockStop && m_currentToolCallId) {
        m_accumulatedToolCalls[*m_currentToolCallId].isComplete = true;
        m_currentToolCallId.reset();
        return;
    }
    takeUsage(chunk);
    if (delta && delta->text)
        appendText(*delta->text);
}

// ---- thinking -----------------------------------------------------------------

void StreamingResponseHandler::startThinking()
{
    m_isInThinkingBlock = true;
    m_thinkingContent.clear();
    m_currentSegments.insert(0, MessageContent::thinking(QString(), true));
    m_thinkingSegmentIndex = 0;
    if (m_mirror.index >= 0)
        ++m_mirror.index; // the live text part moved up with the others
    publish();
}

void StreamingResponseHandler::appendThinking(const QString &text)
{
    const bool inRange = m_thinkingSegmentIndex && *m_thinkingSegmentIndex < m_currentSegments.size();
    // The part shares the thinking text: release it first so the append does
    // not copy the whole text.
    if (inRange)
        m_currentSegments[*m_thinkingSegmentIndex] = MessageContent::text(QString());
    m_thinkingContent.append(text);
    if (!inRange)
        return;
    m_currentSegments[*m_thinkingSegmentIndex] = MessageContent::thinking(m_thinkingContent, true);
    publish();
}

void StreamingResponseHandler::stopThinking()
{
    if (m_thinkingSegmentIndex && *m_thinkingSegmentIndex < m_currentSegments.size()) {
        m_currentSegments[*m_thinkingSegmentIndex] = MessageContent::thinking(m_thinkingContent, false);
        publish();
    }
    m_isInThinkingBlock = false;
}

// ---- tool calls ---------------------------------------------------------------

void StreamingResponseHandler::startToolCall(const QString &id, const QString &name)
{
    m_currentToolCallId = id;
    m_accumulatedToolCalls.insert(id, AccumulatedToolCall{id, name, QString(), false});
    m_toolCallOrder.removeAll(id);
    m_toolCallOrder.append(id);
    m_currentSegments.append(MessageContent::commandExecution(
        toolExecution(id, name, CommandExecution::Status::running, m_clock.now())));
    publish();
}

std::optional<qsizetype> StreamingResponseHandler::executionPartIndex(const QString &toolCallId) const
{
    for (qsizetype i = 0; i < m_currentSegments.size(); ++i) {
        if (const auto *e = m_currentSegments.at(i).as<CommandExecution>(); e && e->toolCallId == toolCallId)
            return i;
    }
    return std::nullopt;
}

void StreamingResponseHandler::markUnrunCallsCancelled(bool includeComplete)
{
    bool changed = false;
    for (const QString &id : std::as_const(m_toolCallOrder)) {
        const AccumulatedToolCall &call = m_accumulatedToolCalls[id];
        if (call.isComplete && !includeComplete)
            continue;
        const auto index = executionPartIndex(id);
        if (!index)
            continue;
        const auto *part = m_currentSegments.at(*index).as<CommandExecution>();
        if (!part || part->status != CommandExecution::Status::running)
            continue;
        m_currentSegments[*index] = MessageContent::commandExecution(
            toolExecution(id, call.name, CommandExecution::Status::cancelled, m_clock.now()));
        changed = true;
    }
    if (changed)
        publish();
}

QCoro::Task<void> StreamingResponseHandler::runToolCalls(ToolCallCallback onToolCall)
{
    const QStringList order = m_toolCallOrder;
    for (const QString &id : order) {
        const auto found = m_accumulatedToolCalls.constFind(id);
        if (found == m_accumulatedToolCalls.cend() || !found->isComplete)
            continue;
        const AccumulatedToolCall call = *found;

        ToolCall toolCall;
        toolCall.id = call.id;
        toolCall.type = QStringLiteral("function");
        toolCall.function = {call.name, call.inputJSON};

        std::optional<QString> result;
        QString failure;
        try {
            result = co_await onToolCall(toolCall);
        } catch (const CancelledError &) {
            throw;
        } catch (...) {
            failure = errorMessage(std::current_exception());
        }

        // The driver may have removed the part meanwhile (the plan tool).
        const auto index = executionPartIndex(call.id);
        if (!index)
            continue;
        CommandExecution e = toolExecution(call.id, call.name,
                                           result ? CommandExecution::Status::completed
                                                  : CommandExecution::Status::failed,
                                           m_clock.now(), call.inputJSON);
        if (result)
            e.output = text::graphemePrefix(*result, resultPreviewLength);
        else
            e.errorMessage = failure;
        m_currentSegments[*index] = MessageContent::commandExecution(std::move(e));
        publish();
    }
}

QList<MessageContent> StreamingResponseHandler::removeCreatePlanExecution()
{
    for (qsizetype i = m_currentSegments.size() - 1; i >= 0; --i) {
        const auto *e = m_currentSegments.at(i).as<CommandExecution>();
        if (e && e->command == u"create_plan") {
            m_currentSegments.removeAt(i);
            if (i < m_mirror.index)
                --m_mirror.index;
            break;
        }
    }
    return m_currentSegments;
}

// ---- usage --------------------------------------------------------------------

void StreamingResponseHandler::takeUsage(const StreamChunk &chunk)
{
    if (chunk.usage)
        m_lastUsage = *chunk.usage;
    else if (chunk.type == u"message_start" && chunk.message)
        m_lastUsage = chunk.message->usage;
    if (chunk.credit_usage)
        m_lastCreditUsage = *chunk.credit_usage;
}

// ---- text and code blocks -----------------------------------------------------

void StreamingResponseHandler::appendText(const QString &text)
{
    m_streamedContent.append(text);
    auto &state = m_detection;

    if (state.isInsideCodeApplicationBlock) {
        const qsizetype searchedLength = state.codeApplicationBuffer.text().size();
        state.codeApplicationBuffer.append(text);
        const auto index = state.progressSegmentIndex;
        if (index && *index < m_currentSegments.size()) {
            if (const auto *p = m_currentSegments.at(*index).as<CodeApplicationProgress>()) {
                CodeApplicationProgress progress = *p;
                progress.accumulatedChars = state.codeApplicationBuffer.size();
                m_currentSegments[*index] = MessageContent::codeApplicationProgress(std::move(progress));
                publish();
            }
        }
        // The text before this delta held no end marker; one may end in it.
        const qsizetype searchFrom = searchedLength - (CodeBlockDetector::endMarker().size() - 1);
        const bool closed = m_codeBlockDetector.completeActiveBlock(
            m_streamedContent, state.codeApplicationBuffer, state.codeApplicationStartPos,
            state.detectedBlockPositions, m_codeBlockQueue, state.codeApplicationInProgress, searchFrom);
        if (closed) {
            state.isInsideCodeApplicationBlock = false;
            state.codeApplicationBuffer.clear();
            state.codeApplicationStartPos.reset();
        }
    }

    if (!state.isInsideCodeApplicationBlock) {
        auto detection = m_codeBlockDetector.detectBlocks(m_streamedContent, std::move(m_currentSegments),
                                                          std::move(m_codeBlockQueue), state);
        m_currentSegments = std::move(detection.segments);
        m_codeBlockQueue = std::move(detection.queue);
    }
    if (!state.isInsideCodeApplicationBlock)
        updateLastTextPart();
    publish();
}

void StreamingResponseHandler::updateLastTextPart()
{
    qsizetype index = m_currentSegments.size() - 1;
    while (index >= 0 && m_currentSegments.at(index).kind() != MessageContent::Kind::text)
        --index;
    if (index < 0)
        return;

    const QString &text = m_streamedContent.text();
    if (!m_detection.hasDetectedCodeBlock)
        return setTextPart(index, 0, text.size());
    if (m_currentSegments.size() < 2)
        return;
    const auto &ranges = m_detection.detectedBlockPositions;
    if (ranges.isEmpty())
        return setTextPart(index, 0, 0);
    const qsizetype end = ranges.last().end;
    if (end >= m_streamedContent.size())
        return setTextPart(index, 0, 0);
    const qsizetype from = m_streamedContent.offsetOf(end);
    setTextPart(index, from, directiveStartFrom(from));
}

void StreamingResponseHandler::setTextPart(qsizetype index, qsizetype from, qsizetype to)
{
    const QString &text = m_streamedContent.text();
    const auto *current = m_currentSegments.at(index).as<MessageContent::Text>();
    const bool extends = m_mirror.index == index && m_mirror.from == from && m_mirror.to <= to && current
        && current->text.constData() == m_textMirror.constData() && current->text.size() == m_textMirror.size();
    if (extends) {
        if (m_mirror.to == to)
            return;
        // Drop the part's share of the text so that appending does not copy it.
        m_currentSegments[index] = MessageContent::text(QString());
        m_textMirror.append(QStringView(text).sliced(m_mirror.to, to - m_mirror.to));
    } else {
        m_textMirror = text.sliced(from, to - from);
    }
    m_mirror = {index, from, to};
    m_currentSegments[index] = MessageContent::text(m_textMirror);
}

qsizetype StreamingResponseHandler::directiveStartFrom(qsizetype from)
{
    auto &search = m_directiveSearch;
    if (search.from != from)
        search = {from, from, std::nullopt};
    if (search.found)
        return *search.found; // the text before it never changes
    const QString &text = m_streamedContent.text();
    const QString &prefix = CodeBlockDetector::prefix();
    for (qsizetype pos = text.indexOf(prefix, search.scanned); pos >= 0; pos = text.indexOf(prefix, pos + 1)) {
        const QStringView after = QStringView(text).sliced(pos + prefix.size());
        for (const QString &word : directiveWords()) {
            if (after.startsWith(word)) {
                search.found = pos;
                return pos;
            }
        }
        const bool mayComplete = std::any_of(directiveWords().cbegin(), directiveWords().cend(),
                                             [&](const QString &word) { return word.startsWith(after); });
        if (mayComplete) {
            search.scanned = pos; // the command word is still arriving
            return text.size();
        }
    }
    // A prefix may still begin in the last characters.
    search.scanned = std::max(from, text.size() - (prefix.size() - 1));
    return text.size();
}

} // namespace tandro
