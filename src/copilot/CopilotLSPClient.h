// CopilotLSPClient: runs the Copilot language server as a child and speaks JSON-RPC with it.
#pragma once

#include "base/Channel.h"
#include "base/Clock.h"
#include "wire/JsonRpcPeer.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

// The client of the Copilot language server: it runs the server as a child
// process, speaks JSON-RPC 2.0 with it in Content-Length frames, and answers
// the server's own requests (tool invocations, context requests; anything else
// gets {}). One instance lives for the whole run; every start launches a fresh
// process with a fresh JsonRpcPeer (framing, ids, requests in flight).
namespace tandro {

// One "$/progress" notification: its token as text (a number as its digits)
// and its value object.
struct ProgressNotification {
    QString token;
    QJsonObject value;
};

namespace copilotlsp {
struct Run;
}

// The answer to one request of the server, sent at most once. A tool
// invocation's answer that is dropped unsent goes out as a tool error, so the
// server never waits for a reply that will not come.
class ServerRequestReply {
public:
    ServerRequestReply(std::weak_ptr<copilotlsp::Run> run, QJsonValue id, std::optional<QJsonValue> unansweredResult = {});
    ~ServerRequestReply();
    ServerRequestReply(const ServerRequestReply &) = delete;
    ServerRequestReply &operator=(const ServerRequestReply &) = delete;

    void sendResult(const QJsonValue &result);
    void sendError(int code, const QString &message);
    bool isAnswered() const { return m_answered; }
    const QJsonValue &id() const { return m_id; }

private:

    std::weak_ptr<copilotlsp::Run> m_run;
    QJsonValue m_id;
    std::optional<QJsonValue> m_unansweredResult;
    bool m_answered = false;
};

class CopilotLSPClient : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The server program: a name found on PATH, or an absolute path.
        QString program = QStringLiteral("copilot-language-server");
        // Arguments before "--stdio" (a script when the program is node).
        QStringList leadingArguments;
        // Added to the application's environment (HOME is always the user's home).
        QMap<QString, QString> environment;
        // Timeouts are measured here; null is the system clock.
        Clock *clock = nullptr;
        // How long a request waits for its answer.
        Duration requestTimeout = std::chrono::minutes(2);
        // The wait between the steps of stopping the process.
        Duration stopGrace = std::chrono::seconds(2);

        // The program from the preferences key "copilot_language_server_path",
        // the default name when it is unset or empty.
        static Options fromPreferences();
    };

    // The conversation and turn a tool invocation belongs to, as the server named them.
    struct ToolInvocationOrigin {
        std::optional<QString> conversationId;
        std::optional<QString> turnId;
        // How many notifications the progress stream had been given when the
        // invocation was read: the begin report that names its turn is among
        // them, though its reader may not have seen it yet.
        qint64 progressBefore = 0;
    };

    struct ToolInvocationRequest {
        QJsonValue requestId;
        QString toolName;
        QJsonObject parameters;
        std::optional<QString> toolCallId;
        std::shared_ptr<ServerRequestReply> handler;
        ToolInvocationOrigin origin;
    };

    using ToolHandler =
        std::function<QCoro::Task<QString>(QString toolName, QJsonObject arguments, ToolInvocationOrigin origin)>;
    using ContextHandler =
        std::function<QCoro::Task<QList<QJsonObject>>(QString skillId, QString conversationId, QString turnId)>;

    explicit CopilotLSPClient(QObject *parent = nullptr);
    explicit CopilotLSPClient(Options options, QObject *parent = nullptr);
    ~CopilotLSPClient() override;

    // Launches the server; returns at once when connected. Fails with
    // binaryNotFound or launchFailed.
    QCoro::Task<void> start();
    // Ends the process and fails the requests in flight with serverStopped.
    // Does nothing when not connected. Never fails.
    QCoro::Task<void> stop();

    // Sends a request (params {} when none) and returns its result. Fails with
    // notConnected, rpcError (the server's error; code -1 for a broken
    // channel), decodingFailed (neither result nor error), timeout, or
    // serverTerminated / serverStopped when the server goes away first.
    // A stop while the answer is awaited tells the server ($/cancelRequest with
    // the request's id) and fails with CancelledError.
    QCoro::Task<QJsonValue> sendRequest(QString method, std::optional<QJsonObject> params = std::nullopt,
                                        std::stop_token stop = {});
    // Sends a notification (no params member when none). Fails with notConnected.
    QCoro::Task<void> sendNotification(QString method, std::optional<QJsonObject> params = std::nullopt);

    bool isConnected() const { return m_connected; }
    // The operating-system id of the running server, or 0.
    qint64 serverProcessId() const;

    // The progress notifications of the current run; the stream ends when the
    // server exits or is stopped. Taken once per run (later calls give an
    // invalid channel).
    Channel<ProgressNotification> takeProgressStream();
    // The tool invocations that arrive while no tool handler is set. Taking it
    // again replaces the earlier stream.
    Channel<ToolInvocationRequest> takeToolInvocationStream();

    void setOnToolInvocationRequest(ToolHandler handler) { m_onToolInvocationRequest = std::move(handler); }
    const ToolHandler &onToolInvocationRequest() const { return m_onToolInvocationRequest; }
    void setOnContextRequest(ContextHandler handler) { m_onContextRequest = std::move(handler); }
    const ContextHandler &onContextRequest() const { return m_onContextRequest; }

    // Answers a streamed tool invocation: the error when given, else the
    // result, else an empty success.
    QCoro::Task<void> sendToolResult(ToolInvocationRequest request, std::optional<QString> result,
                                     std::optional<QString> error);

Q_SIGNALS:
    void didConnect();
    void didTerminate(int exitCode);
    // params is undefined when the notification carried no params object.
    void didReceiveNotification(const QString &method, const QJsonValue &params);
    void didReceiveStderr(const QString &text);

public:
    // Called for a run's messages and at its end, while the client owns the run.
    void handleServerRequest(const std::shared_ptr<copilotlsp::Run> &run, const QJsonObject &message);
    void handleNotification(const std::shared_ptr<copilotlsp::Run> &run, const QJsonObject &message);
    void handleTermination(const std::shared_ptr<copilotlsp::Run> &run, int exitCode);

private:
    JsonRpcPeerOptions peerOptions(std::weak_ptr<copilotlsp::Run> run);
    void handleToolInvocation(std::shared_ptr<ServerRequestReply> reply, const QJsonObject &params,
                              qint64 progressBefore);
    void handleContextRequest(std::shared_ptr<ServerRequestReply> reply, const QJsonObject &params);
    Clock &clock() const;

    Options m_options;
    std::shared_ptr<copilotlsp::Run> m_run;
    bool m_connected = false;
    std::optional<ChannelWriter<ToolInvocationRequest>> m_toolInvocationWriter;
    ToolHandler m_onToolInvocationRequest;
    ContextHandler m_onContextRequest;
};

} // namespace tandro
