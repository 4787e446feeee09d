// How a model's tool call finds its answer in the conversation and shows it as a command row.
#include "ui/chat/ToolCallRowView.h"

#include "agent/ToolCatalogue.h"
#include "chat/ChatViewModel.h"
#include "ui/chat/CommandExecutionView.h"
#include "ui/common/Toolkit.h"

namespace tandro::ui {

namespace {

// One shared string serves both the test for progress and the removal of the marker, so the two
// cannot drift apart.
const QString &toolProgressMarker()
{
    static const QString marker = QStringLiteral("⏳ PROGRESS:");
    return marker;
}

// A case-sensitive search anywhere in the text: "Build failed" matches through "failed", while
// "Failed" alone does not.
bool hasToolFailureMarker(const QString &result)
{
    static const QStringList markers{QStringLiteral("Error reading file:"), QStringLiteral("❌"),
                                     QStringLiteral("Compilation failed"), QStringLiteral("BUILD FAILED"),
                                     QStringLiteral("error:"),              QStringLiteral("failed")};
    for (const QString &marker : markers)
        if (result.contains(marker))
            return true;
    return false;
}

} // namespace

// A null message and a message without an answer to this call both give nullopt; an answer with
// empty text still counts as a result.
std::optional<QString> toolResultText(const ChatMessage *message, const QString &toolCallId)
{
    if (!message)
        return std::nullopt;
    for (const MessageContent &part : message->content)
        if (const auto *result = part.as<MessageContent::ToolResult>(); result && result->toolCallId == toolCallId)
            return result->result;
    return std::nullopt;
}

bool ToolResultIndex::rebuild(const QList<ChatMessage> &messages)
{
    // Built aside and compared before it replaces the old index, so a conversation that changed
    // without touching any result reports false. The contains() test makes the first answer win,
    // since QHash::insert would overwrite it.
    QHash<QString, QString> results;
    for (const ChatMessage &message : messages)
        for (const MessageContent &part : message.content)
            if (const auto *result = part.as<MessageContent::ToolResult>(); result && !results.contains(result->toolCallId))
                results.insert(result->toolCallId, result->result);
    if (results == m_results)
        return false;
    m_results = std::move(results);
    return true;
}

std::optional<QString> ToolResultIndex::result(const QString &toolCallId) const
{
    const auto found = m_results.constFind(toolCallId);
    if (found == m_results.constEnd())
        return std::nullopt;
    return *found;
}

// Works from its arguments alone and starts afresh each time, so nothing of an earlier result
// lingers in the returned run.
CommandExecution toolCallExecution(const ToolCall &call, const std::optional<QString> &result, const QUuid &id,
                                   const QDateTime &timestamp)
{
    CommandExecution execution;
    execution.id = id;
    execution.command = ToolCatalogue::displayName(call.function.name);
    execution.timestamp = timestamp;
    execution.type = CommandExecution::ExecutionType::tool(call.function.name, call.function.arguments);
    execution.status = CommandExecution::Status::running;
    if (result) {
        const bool progress = result->startsWith(toolProgressMarker());
        // Tested independently of progress. A result "⏳ PROGRESS: 2 failed" stays running, as
        // progress is checked first for the status, yet it also carries an error message.
        const bool failure = hasToolFailureMarker(*result);
        // remove() edits in place, hence the copy. "⏳ PROGRESS: Compiling" becomes "Compiling";
        // every further marker followed by a space goes too.
        execution.output = progress ? QString(*result).remove(toolProgressMarker() + u' ') : *result;
        if (failure)
            execution.errorMessage = ChatViewModel::extractBuildError(*result);
        execution.status = progress  ? CommandExecution::Status::running
                           : failure ? CommandExecution::Status::failed
                                     : CommandExecution::Status::completed;
    }
    return execution;
}

// The id and timestamp are made once here and reused by setCall, so each newer result reaches the
// row as the same execution.
ToolCallRowView::ToolCallRowView(const ToolCall &call, const std::optional<QString> &result, Clock &clock,
                                 QWidget *parent)
    : QWidget(parent), m_call(call), m_id(QUuid::createUuid()), m_timestamp(clock.now())
{
    m_row = new CommandExecutionView(toolCallExecution(call, result, m_id, m_timestamp), clock);
    auto *layout = vstack();
    layout->addWidget(m_row);
    setLayout(layout);
}

void ToolCallRowView::setCall(const ToolCall &call, const std::optional<QString> &result)
{
    m_call = call;
    // Passes a complete new execution to the existing row instead of replacing the widget.
    m_row->setExecution(toolCallExecution(call, result, m_id, m_timestamp));
}

} // namespace tandro::ui
