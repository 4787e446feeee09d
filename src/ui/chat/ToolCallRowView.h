// A model's tool call as a command row whose status and output follow the tool's answer.
#pragma once

#include "base/Clock.h"
#include "model/ChatMessage.h"
#include "model/CommandExecution.h"
#include "wire/ToolCall.h"

#include <QHash>
#include <QObject>
#include <QWidget>

#include <optional>

// A tool call of the model, shown as a command row whose status and output
// follow the tool's answer somewhere in the conversation.
namespace tandro::ui {

class CommandExecutionView;

// The result text of the first tool-result part of message answering the call.
std::optional<QString> toolResultText(const ChatMessage *message, const QString &toolCallId);

// The tool results of a conversation by call id: the first message holding
// an answer wins, and within it the first answering part.
class ToolResultIndex {
public:
    // Rebuilds the index; true when any result changed.
    bool rebuild(const QList<ChatMessage> &messages);
    std::optional<QString> result(const QString &toolCallId) const;

private:
    QHash<QString, QString> m_results;
};

// The run shown for a call: running until a result arrives (and while the
// result reports progress, shown without its marker), failed when the result
// holds a failure marker (with the build error worth showing), else completed.
// The name is the tool's display name; id and timestamp are the row's own.
CommandExecution toolCallExecution(const ToolCall &call, const std::optional<QString> &result, const QUuid &id,
                                   const QDateTime &timestamp);

class ToolCallRowView final : public QWidget {
    Q_OBJECT
public:
    ToolCallRowView(const ToolCall &call, const std::optional<QString> &result, Clock &clock = Clock::system(),
                    QWidget *parent = nullptr);

    // The same call with a (possibly) newer result: shown in place, so the
    // spinner and an open popover stay.
    void setCall(const ToolCall &call, const std::optional<QString> &result);
    const ToolCall &call() const { return m_call; }
    CommandExecutionView *row() const { return m_row; }

private:
    ToolCall m_call;
    QUuid m_id;
    QDateTime m_timestamp;
    CommandExecutionView *m_row;
};

} // namespace tandro::ui
