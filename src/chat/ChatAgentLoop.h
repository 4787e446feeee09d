// ChatAgentLoop: a chat's request in rounds of streamed answer and tool calls, then the code-block merge.
#pragma once

#include "agent/MCPToolConversion.h"
#include "apply/QueuedCodeBlock.h"
#include "base/Async.h"
#include "chat/ChatServices.h"
#include "model/AIService.h"
#include "model/MessageContent.h"
#include "wire/MessagePayload.h"
#include "wire/ToolCall.h"
#include "wire/ToolDefinition.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace tandro {

class ToolExecutor;

// The request of a chat and its agent loop: one request at a time, from its
// request messages to the end of its answer, in rounds of a streamed answer
// and the tool calls it makes (at most maxToolRounds), then the merge of the
// code blocks its answers queued. It offers the switched-on tools, runs them
// through the request's executor and guards against a call repeated with
// the same arguments. Main thread only.
//
// What a round shows, costs and asks of the user goes to its Host: the chat
// that owns the transcript, the token figures and the plan card.
class ChatAgentLoop : public QObject {
    Q_OBJECT

public:
    // Longest run of the loop, in rounds.
    static constexpr int maxToolRounds = 10;
    // Output limit asked for with every round.
    static constexpr qint64 maxOutputTokens = 16384;

    // The per-request state of the loop, shared with the stream handler's
    // callbacks.
    struct RequestState {
        QList<MessagePayload> messages;
        bool shouldContinue = true;
        QList<QueuedCodeBlock> allQueuedBlocks;
        QString fullResponse;
        // Name and arguments of the calls of earlier rounds, and of this
        // round's: a call repeated within one answer runs (a model may read
        // a file twice), one repeated from an earlier round ends the turn.
        QSet<QString> executedToolSignatures;
        QSet<QString> roundToolSignatures;
        bool repeatedToolCall = false;
        QList<ToolCall> executedToolCalls;
        QStringList toolResults;
        // The reasons of the calls that failed, by call id, until their rows
        // are drawn.
        QHash<QString, QString> toolFailures;
        // The calls answered without running, by call id, until their rows
        // are drawn.
        QSet<QString> toolsNotRun;
        // The request's assistant message.
        QUuid messageId;
    };

    // What the loop needs of the chat it runs for.
    class Host {
    public:
        virtual ~Host() = default;
        // The model a round asks, and whether it thinks first.
        virtual AIService requestModel() const = 0;
        virtual bool requestThinking() const = 0;
        // The answer's parts as the stream has them so far.
        virtual void showAnswer(const QUuid &messageId, const QList<MessageContent> &parts) = 0;
        // A round failed: shows why, lastingly, and ends the answer; true when
        // the chat offers to retry it.
        virtual bool failAnswer(const QString &errorText, const QUuid &messageId) = 0;
        // A round finished: its token figures are in the stream handler.
        virtual void roundFinished() = 0;
        // Answers "create_plan" (waiting for the user) or "update_plan_step",
        // and records the call and its answer in the request's state.
        virtual QCoro::Task<QString> answerPlanTool(ToolCall call, std::shared_ptr<RequestState> state,
                                                    std::stop_token stop) = 0;
        // Merges the code blocks the answers queued.
        virtual QCoro::Task<void> mergeQueuedBlocks(QList<QueuedCodeBlock> blocks, QUuid messageId,
                                                    std::stop_token stop) = 0;
        // The request ran to its end.
        virtual void requestEnded() = 0;
    };

    // Uses the services' stream handler, provider route, tool settings,
    // tool-server client, code index, memories and clock.
    ChatAgentLoop(ChatServices services, Host &host, QObject *parent = nullptr);

    // Replaces the running request by request(stop); the old one is stopped:
    // nothing it would still write reaches the chat.
    void start(std::function<QCoro::Task<void>(std::stop_token)> request, QString label);
    void cancel() { m_request.cancel(); }
    bool isRunning() const { return m_request.isActive(); }

    // Runs the rounds of one request whose assistant message is messageId.
    // Never throws except CancelledError when the request is stopped.
    QCoro::Task<void> run(QList<MessagePayload> messages, QUuid messageId, std::shared_ptr<ToolExecutor> executor,
                          bool isCommand, std::stop_token stop);

    // The request of the round that failed (what earlier rounds of the
    // answer asked and their calls' results included), kept for a retry.
    struct FailedRequest {
        QList<MessagePayload> messages;
        bool isCommand = false;
    };
    bool hasFailedRequest() const { return m_failedRequest.has_value(); }
    std::optional<FailedRequest> takeFailedRequest() { return std::exchange(m_failedRequest, std::nullopt); }
    void forgetFailedRequest() { m_failedRequest.reset(); }

    // The tool-server tools offered in a round, with the way back from the
    // offered names.
    MCPToolNames buildMCPToolNames() const;
    std::shared_ptr<ToolExecutor> makeToolExecutor(const QString &projectPath, MCPToolNames mcpToolNames) const;

    // A text as a JSON string literal, quotes included.
    static QString jsonString(const QString &text);

private:
    // The tools offered in a round: the switched-on built-in tools, the two
    // plan tools unless either is listed, then the tool-server tools that are
    // not switched off. Absent when empty.
    std::optional<QList<ToolDefinition>> buildTools() const;
    // Answers one tool call of a round: the plan tools through the host, any
    // other tool through the request's executor, guarded by loop detection.
    // Failures become result texts; only a stop escapes.
    QCoro::Task<QString> handleToolCall(ToolCall call, std::shared_ptr<RequestState> state,
                                        std::shared_ptr<ToolExecutor> executor, std::stop_token stop);
    // A tool call of the streamed answer: the model gets the result text
    // either way; a call that failed is reported to the stream handler as
    // failed, so its row shows it. After the loop is gone it answers with an
    // empty text.
    static QCoro::Task<QString> runAnswerToolCall(QPointer<ChatAgentLoop> loop, ToolCall call,
                                                  std::shared_ptr<RequestState> state,
                                                  std::shared_ptr<ToolExecutor> executor, std::stop_token stop);

private:
    ChatServices m_services;
    Host &m_host;
    TaskHandle m_request;
    std::optional<FailedRequest> m_failedRequest;
};

} // namespace tandro
