// One run of the language server: launching it, reading its frames, answering its requests, stopping it.
#include "copilot/CopilotLSPClient.h"

#include "base/AppPaths.h"
#include "base/Async.h"
#include "base/Json.h"
#include "base/Log.h"
#include "base/Process.h"
#include "base/Text.h"
#include "copilot/CopilotConversationRecords.h"
#include "copilot/CopilotErrors.h"
#include "copilot/LSPMessageParser.h"
#include "copilot/Logging.h"
#include "wire/JsonRpcPeer.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

namespace tandro {

namespace copilotlsp {

// Everything of one launched server process. Requests in flight, the reader
// and the replies hold it; the client forgets it when it stops or relaunches.
struct Run {
    // A plain back pointer, cleared by stop(), by a relaunch, by the client's destructor and by
    // handleTermination. While it is null, messages from the process no longer reach the client.
    CopilotLSPClient *owner = nullptr;
    std::unique_ptr<ChildProcess> process;
    // Shared so that sendRequest can hold the peer while it waits, even if the client is deleted
    // meanwhile.
    std::shared_ptr<JsonRpcPeer> peer;
    std::optional<ChannelWriter<ProgressNotification>> progressWriter;
    // The reading end waits here until takeProgressStream moves it out, so progress that arrives
    // before a reader is there goes into the channel.
    std::optional<Channel<ProgressNotification>> progressChannel;
    // Progress notifications handed to progressWriter so far.
    qint64 progressPushed = 0;

    // Fails what still waits on this process and ends its progress stream.
    void end(const CopilotLSPError &error)
    {
        // This can run twice for one run: stop() ends it, and readCopilotServerOutput ends it
        // again once the process has exited.
        peer->close(std::make_exception_ptr(error));
        if (progressWriter)
            progressWriter->finish();
    }
};

} // namespace copilotlsp

using copilotlsp::Run;

namespace {

// The language server's framing: a Content-Length header block before each
// body. A block that cannot be read is logged and skipped.
class LSPFraming : public JsonRpcFramingProtocol {
public:
    QByteArray frame(const QByteArray &message) override { return frameLSPMessage(message); }
    QList<QByteArray> unframe(const QByteArray &chunk) override
    {
        const LSPMessageParser::Extracted extracted = m_parser.appendAndExtract(chunk);
        for (const QString &problem : extracted.protocolErrors)
            logLine(lcCopilot(), QStringLiteral("⚠️"), QStringLiteral("[COPILOT]"), QStringLiteral("Protocol error: ") + problem);
        return extracted.bodies;
    }

private:
    // One parser serves the whole run, because a chunk read from a pipe can end anywhere, even
    // within a header or a body.
    LSPMessageParser m_parser;
};

// The code JSON-RPC defines for invalid params.
constexpr int copilotInvalidParamsCode = -32602;
const QString copilotToolNotConfigured = QStringLiteral("Tool invocation not configured");

// Missing params, or params that are not an object, give an empty object, so the handlers only
// have to check for absent fields.
QJsonObject copilotParamsOf(const QJsonObject &message)
{
    return message.value(QStringLiteral("params")).toObject();
}

// Holding the Run by value keeps the process and the peer alive until the exit code is known, even
// after the client has let go of them.
QCoro::Task<void> readCopilotServerOutput(std::shared_ptr<Run> run, Channel<QByteArray> output)
{
    const std::shared_ptr<JsonRpcPeer> peer = run->peer;
    co_await peer->serve(std::move(output));
    const ProcessResult end = co_await run->process->waitForFinished();
    // A normal exit with code 3 is reported as 3, while a process that ended in another way is
    // reported as -1.
    const int exitCode = end.exitStatus == ProcessExitStatus::normal ? end.exitCode : -1;
    // After stop() or a relaunch the owner is null, so an intended end emits no didTerminate. The
    // client hears of a termination before end() runs, so slots connected directly to didTerminate
    // finish before waiting requests fail and the progress stream closes.
    if (run->owner)
        run->owner->handleTermination(run, exitCode);
    run->end(CopilotLSPError::serverTerminated(exitCode));
}

QCoro::Task<void> runCopilotToolHandler(CopilotLSPClient::ToolHandler handler, QString name, QJsonObject arguments,
                                        CopilotLSPClient::ToolInvocationOrigin origin,
                                        std::shared_ptr<ServerRequestReply> reply)
{
    ToolCallResult result;
    try {
        const QString text = co_await handler(name, arguments, std::move(origin));
        // A handler's failure is an answer too: the server gets an error result carrying the
        // exception's text. An exception not derived from std::exception passes this by, and the
        // reply then falls back on its unanswered result when its last holder lets go.
        result = {ToolInvocationStatus::success, {ToolResultContent{text}}};
    } catch (const std::exception &e) {
        logLine(lcCopilot(), QStringLiteral("❌"), QStringLiteral("[COPILOT]"),
                QStringLiteral("Tool '%1' failed: %2").arg(name, errorMessage(e)));
        result = {ToolInvocationStatus::error, {ToolResultContent{errorMessage(e)}}};
    }
    reply->sendResult(toolResponseWrapper(result));
}

QCoro::Task<void> runCopilotContextHandler(CopilotLSPClient::ContextHandler handler, QString skillId,
                                           QString conversationId, QString turnId,
                                           std::shared_ptr<ServerRequestReply> reply)
{
    QJsonArray items;
    // An unset handler and a failing one both lead to an empty array, so the server's turn can go
    // on without the extra context.
    if (handler) {
        try {
            const QList<QJsonObject> objects = co_await handler(skillId, conversationId, turnId);
            for (const QJsonObject &object : objects)
                items.append(object);
        } catch (const std::exception &e) {
            logLine(lcCopilot(), QStringLiteral("⚠️"), QStringLiteral("[COPILOT]"),
                    QStringLiteral("Context for %1 failed, answering with none: %2").arg(skillId, errorMessage(e)));
            items = {};
        }
    }
    reply->sendResult(items);
}

} // namespace

// ---- replies -------------------------------------------------------------------

ServerRequestReply::ServerRequestReply(std::weak_ptr<Run> run, QJsonValue id, std::optional<QJsonValue> unansweredResult)
    : m_run(std::move(run)), m_id(std::move(id)), m_unansweredResult(std::move(unansweredResult))
{
}

// Runs when the last holder lets go. A request dropped unread, or a handler's coroutine destroyed
// midway, is thus still answered, provided a fallback result was given.
ServerRequestReply::~ServerRequestReply()
{
    if (!m_answered && m_unansweredResult)
        sendResult(*m_unansweredResult);
}

void ServerRequestReply::sendResult(const QJsonValue &result)
{
    // The first answer wins and later ones are ignored. The mark is set before sending, so the
    // destructor does not answer again, even when the run has gone and nothing could be sent.
    if (std::exchange(m_answered, true))
        return;
    // The reply holds the run weakly, so a slow tool does not keep a finished process alive; its
    // late answer is dropped once the run is gone.
    if (const std::shared_ptr<Run> run = m_run.lock())
        run->peer->respond(m_id, result);
}

void ServerRequestReply::sendError(int code, const QString &message)
{
    // Shares the mark with sendResult: an error sent for invalid params also stops the destructor
    // from sending the fallback.
    if (std::exchange(m_answered, true))
        return;
    if (const std::shared_ptr<Run> run = m_run.lock())
        run->peer->respondError(m_id, code, message);
}

// ---- client ----------------------------------------------------------------------

CopilotLSPClient::Options CopilotLSPClient::Options::fromPreferences()
{
    Options options;
    const QString configured =
        appPaths::openPreferences()->value(QStringLiteral("copilot_language_server_path")).toString();
    // A setting of nothing but spaces counts as unset and leaves the default program in place.
    if (!configured.trimmed().isEmpty())
        options.program = configured.trimmed();
    return options;
}

// Options() carries the plain defaults; the stored preferences are read only through
// Options::fromPreferences.
CopilotLSPClient::CopilotLSPClient(QObject *parent) : CopilotLSPClient(Options(), parent) {}

CopilotLSPClient::CopilotLSPClient(Options options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
}

CopilotLSPClient::~CopilotLSPClient()
{
    if (m_run) {
        // Cleared first, because the output reader still holds the run and would otherwise call
        // into a deleted client when the process exits.
        m_run->owner = nullptr;
        m_run->end(CopilotLSPError::serverStopped());
        // A destructor cannot wait on a coroutine, so it only requests the stop, where stop()
        // waits for it.
        if (m_run->process)
            m_run->process->requestStop();
    }
    if (m_toolInvocationWriter)
        m_toolInvocationWriter->finish();
}

Clock &CopilotLSPClient::clock() const
{
    // With no clock in the options, the system clock is used.
    return m_options.clock ? *m_options.clock : Clock::system();
}

// Gives 0 when no server is connected. The flag is needed because m_run is kept after a
// termination.
qint64 CopilotLSPClient::serverProcessId() const
{
    return m_connected && m_run && m_run->process ? m_run->process->processId() : 0;
}

QCoro::Task<void> CopilotLSPClient::start()
{
    if (m_connected)
        co_return;
    const QString program = findProgram(m_options.program, m_options.environment);
    if (program.isEmpty())
        throw CopilotLSPError::binaryNotFound();

    ProcessSpec spec;
    spec.program = program;
    spec.arguments = m_options.leadingArguments;
    spec.arguments.append(QStringLiteral("--stdio"));
    spec.environment = m_options.environment;
    // Inserted after the configured environment is copied, so it replaces a HOME given there.
    spec.environment.insert(QStringLiteral("HOME"), QDir::homePath());
    spec.stopGrace = m_options.stopGrace;
    spec.clock = m_options.clock;
    spec.outputLimit = 1024 * 1024;

    auto run = std::make_shared<Run>();
    run->owner = this;
    run->process = std::make_unique<ChildProcess>();
    // The run owns the peer and the peer owns its callbacks, so a strong pointer in them would
    // form a cycle that keeps the run alive for good.
    const std::weak_ptr<Run> weakRun = run;
    run->peer = std::make_shared<JsonRpcPeer>(peerOptions(weakRun));
    connect(run->process.get(), &ChildProcess::standardErrorReceived, this, [this, weakRun](const QByteArray &data) {
        const std::shared_ptr<Run> current = weakRun.lock();
        // Output from a process that is no longer current, or not yet made current below, is not
        // passed on.
        if (!current || current != m_run)
            return;
        if (const std::optional<QString> text = text::decodeUtf8Strict(data))
            Q_EMIT didReceiveStderr(*text);
    });
    run->process->start(spec);
    // A failed launch shows as a process that has already finished, and waiting for it gives the
    // error text. A process that did start but has already exited is not an error here; the reader
    // spawned below reports its end.
    if (run->process->hasFinished()) {
        const ProcessResult result = co_await run->process->waitForFinished();
        if (result.failedToStart)
            throw CopilotLSPError::launchFailed(result.errorMessage);
    }
    if (m_connected) // another start finished while this one waited
        co_return;

    // Both ends exist before the reader is spawned, so the first progress notification already has
    // a writer to go to.
    auto [progressWriter, progressChannel] = makeChannel<ProgressNotification>();
    run->progressWriter = std::move(progressWriter);
    run->progressChannel = std::move(progressChannel);
    // handleTermination leaves m_run set, so after an unexpected exit the old run is still here
    // when start() is called again.
    if (m_run) {
        // The earlier process has gone; whatever still waits on it ends now.
        m_run->owner = nullptr;
        m_run->end(CopilotLSPError::serverStopped());
    }
    // Set before the reader is spawned: handleTermination compares its run with m_run, and would
    // take a process that exits at once for an earlier one.
    m_run = run;
    m_connected = true;
    spawn(readCopilotServerOutput(run, run->process->takeStandardOutput()), QStringLiteral("Copilot server output"));
    Q_EMIT didConnect();
}

QCoro::Task<void> CopilotLSPClient::stop()
{
    if (!m_connected)
        co_return;
    // The state is cleared before the wait below, so a sendRequest made meanwhile fails with
    // notConnected and a start() launches a new process rather than returning early.
    m_connected = false;
    // The local pointer keeps the process alive until its stop has finished, whatever becomes of
    // m_run.
    const std::shared_ptr<Run> run = std::exchange(m_run, {});
    run->owner = nullptr;
    run->end(CopilotLSPError::serverStopped());
    if (run->process)
        co_await run->process->stop();
}

JsonRpcPeer::Options CopilotLSPClient::peerOptions(std::weak_ptr<Run> weakRun)
{
    JsonRpcPeer::Options options;
    options.framing = std::make_unique<LSPFraming>();
    options.write = [weakRun](const QByteArray &bytes) {
        const std::shared_ptr<Run> run = weakRun.lock();
        // A missing run and a failed write are reported alike, as an rpcError with code -1.
        if (!run || !run->process || !run->process->write(bytes))
            throw CopilotLSPError::rpcError(-1, QStringLiteral("Failed to write to the Copilot Language Server"));
    };
    options.clock = m_options.clock;
    // The Language Server Protocol's cancel notification, which names the request under "id". It
    // is how a reader dropping its stream cancels the request at the server.
    options.cancelMethod = QStringLiteral("$/cancelRequest");
    options.cancelIdKey = QStringLiteral("id");
    // These three callbacks turn the peer's failures into CopilotLSPError, so callers can branch
    // on its kind, as openConversation does for a timeout.
    options.errorReply = [](qint64 code, const QString &message) {
        return std::make_exception_ptr(CopilotLSPError::rpcError(code, message));
    };
    options.noResult = [](const QString &) { return std::make_exception_ptr(CopilotLSPError::decodingFailed()); };
    options.timedOut = [](const QString &, Duration) { return std::make_exception_ptr(CopilotLSPError::timeout()); };
    // Messages reach the client only while it still owns the run.
    options.onRequest = [weakRun](JsonRpcPeer &, const QJsonObject &message) {
        if (const std::shared_ptr<Run> run = weakRun.lock(); run && run->owner)
            run->owner->handleServerRequest(run, message);
    };
    options.onNotification = [weakRun](const QJsonObject &message) {
        if (const std::shared_ptr<Run> run = weakRun.lock(); run && run->owner)
            run->owner->handleNotification(run, message);
    };
    options.logTag = QStringLiteral("[COPILOT]");
    return options;
}

QCoro::Task<QJsonValue> CopilotLSPClient::sendRequest(QString method, std::optional<QJsonObject> params,
                                                      std::stop_token stop)
{
    if (!m_connected || !m_run)
        throw CopilotLSPError::notConnected();
    // Nothing after the wait touches the client: it may be deleted while the
    // request waits (its destructor fails the request). The peer outlives it.
    const std::shared_ptr<JsonRpcPeer> peer = m_run->peer;
    // Absent params are sent as an empty object, unlike in sendNotification, which passes the
    // missing value on.
    const std::optional<QJsonObject> sent = params.value_or(QJsonObject());
    const QJsonValue result = co_await peer->request(method, sent, m_options.requestTimeout, stop);
    co_return result;
}

QCoro::Task<void> CopilotLSPClient::sendNotification(QString method, std::optional<QJsonObject> params)
{
    if (!m_connected || !m_run)
        throw CopilotLSPError::notConnected();
    m_run->peer->notify(method, params);
    co_return;
}

Channel<ProgressNotification> CopilotLSPClient::takeProgressStream()
{
    if (!m_run || !m_run->progressChannel)
        return {};
    Channel<ProgressNotification> channel = std::move(*m_run->progressChannel);
    // Moving from the channel leaves the optional engaged, so it is reset; otherwise a second
    // caller would get the emptied channel instead of the default one returned above.
    m_run->progressChannel.reset();
    return channel;
}

Channel<CopilotLSPClient::ToolInvocationRequest> CopilotLSPClient::takeToolInvocationStream()
{
    // Only one stream is fed at a time, so taking a new one ends the earlier one. The writer
    // belongs to the client and not to a run, so the stream carries on over a stop and a relaunch.
    if (m_toolInvocationWriter)
        m_toolInvocationWriter->finish();
    auto [writer, channel] = makeChannel<ToolInvocationRequest>();
    m_toolInvocationWriter = std::move(writer);
    return std::move(channel);
}

QCoro::Task<void> CopilotLSPClient::sendToolResult(ToolInvocationRequest request, std::optional<QString> result,
                                                   std::optional<QString> error)
{
    ToolCallResult outcome;
    // An error outranks a result when both are given. With neither, the server gets a success with
    // no content, which suits a tool that has nothing to say.
    if (error)
        outcome = {ToolInvocationStatus::error, {ToolResultContent{*error}}};
    else if (result)
        outcome = {ToolInvocationStatus::success, {ToolResultContent{*result}}};
    else
        outcome = {ToolInvocationStatus::success, {}};
    // The reply ignores a second answer, so sending the result of one request twice does no harm.
    if (request.handler)
        request.handler->sendResult(toolResponseWrapper(outcome));
    co_return;
}

void CopilotLSPClient::handleServerRequest(const std::shared_ptr<Run> &run, const QJsonObject &message)
{
    const QString method = message.value(QStringLiteral("method")).toString();
    const QJsonValue id = message.value(QStringLiteral("id"));
    const QJsonObject params = copilotParamsOf(message);
    if (method == u"invokeClientTool" || method == u"copilot/invokeClientTool" ||
        method == u"conversation/invokeClientTool") {
        // Given to the reply as its fallback, so a tool invocation that nobody answers ends in an
        // error at the server instead of hanging.
        const QJsonValue unhandled =
            toolResponseWrapper({ToolInvocationStatus::error, {ToolResultContent{copilotToolNotConfigured}}});
        // The count is read as the invocation arrives: if three progress notifications came before
        // it, it carries 3, and progressCaughtUp can hold it until those three have been
        // dispatched.
        handleToolInvocation(std::make_shared<ServerRequestReply>(run, id, unhandled), params, run->progressPushed);
        return;
    }
    auto reply = std::make_shared<ServerRequestReply>(run, id);
    if (method == u"conversation/context") {
        handleContextRequest(std::move(reply), params);
        return;
    }
    // Methods not handled above get an empty object, so the server does not wait on them.
    reply->sendResult(QJsonObject());
}

void CopilotLSPClient::handleToolInvocation(std::shared_ptr<ServerRequestReply> reply, const QJsonObject &params,
                                            qint64 progressBefore)
{
    const QJsonValue name = params.value(QStringLiteral("name"));
    // An invocation without a name cannot be routed to a tool, so it is refused with an error
    // instead of a tool result.
    if (params.isEmpty() || !name.isString()) {
        reply->sendError(copilotInvalidParamsCode, QStringLiteral("Invalid params"));
        return;
    }
    QJsonObject arguments;
    // "parameters" is preferred to "input". If neither is an object the tool runs with empty
    // arguments, and the call is not refused.
    if (params.value(QStringLiteral("parameters")).isObject())
        arguments = params.value(QStringLiteral("parameters")).toObject();
    else if (params.value(QStringLiteral("input")).isObject())
        arguments = params.value(QStringLiteral("input")).toObject();

    // The ids stay empty when absent or not strings; whoever decides on the invocation has to
    // allow for that.
    const ToolInvocationOrigin origin{json::as<QString>(params.value(QStringLiteral("conversationId"))),
                                      json::as<QString>(params.value(QStringLiteral("turnId"))), progressBefore};

    // A handler takes precedence over the stream: while one is set, nothing is pushed to a
    // stream's reader.
    if (m_onToolInvocationRequest) {
        spawn(runCopilotToolHandler(m_onToolInvocationRequest, name.toString(), arguments, origin, std::move(reply)),
              QStringLiteral("Copilot tool invocation"));
        return;
    }
    // A stream whose reader has left or that has been finished is passed over, so the server gets
    // the immediate error below.
    if (m_toolInvocationWriter && !m_toolInvocationWriter->isConsumerGone() && !m_toolInvocationWriter->isFinished()) {
        // The request shares the reply, so if it is discarded unread, the reply's destructor
        // answers in its place.
        ToolInvocationRequest request{reply->id(), name.toString(), arguments,
                                      json::as<QString>(params.value(QStringLiteral("toolCallId"))), reply, origin};
        m_toolInvocationWriter->push(std::move(request));
        return;
    }
    // Nothing here can run it: answer at once rather than leave the server waiting.
    reply->sendResult(
        toolResponseWrapper({ToolInvocationStatus::error, {ToolResultContent{copilotToolNotConfigured}}}));
}

void CopilotLSPClient::handleContextRequest(std::shared_ptr<ServerRequestReply> reply, const QJsonObject &params)
{
    const std::optional<QString> skillId = json::as<QString>(params.value(QStringLiteral("skillId")));
    const std::optional<QString> conversationId = json::as<QString>(params.value(QStringLiteral("conversationId")));
    const std::optional<QString> turnId = json::as<QString>(params.value(QStringLiteral("turnId")));
    // All three ids must be present as strings, though an empty string is accepted.
    if (!skillId || !conversationId || !turnId) {
        reply->sendError(copilotInvalidParamsCode, QStringLiteral("Invalid params"));
        return;
    }
    // The handler may be unset here; runCopilotContextHandler then answers with an empty array.
    spawn(runCopilotContextHandler(m_onContextRequest, *skillId, *conversationId, *turnId, std::move(reply)),
          QStringLiteral("Copilot context request"));
}

void CopilotLSPClient::handleNotification(const std::shared_ptr<Run> &run, const QJsonObject &message)
{
    const QString method = message.value(QStringLiteral("method")).toString();
    const QJsonValue params = message.value(QStringLiteral("params"));
    if (method == u"$/progress" && params.isObject()) {
        const QJsonObject object = params.toObject();
        const QJsonValue token = object.value(QStringLiteral("token"));
        const QJsonValue value = object.value(QStringLiteral("value"));
        if (!token.isUndefined() && value.isObject() && run->progressWriter) {
            // Conversations are keyed by text, so a token is turned into text whatever its JSON
            // type: "abc" stays as it is, the number 7 becomes "7", and other values use their
            // JSON form.
            QString tokenText;
            if (token.isString())
                tokenText = token.toString();
            else if (const std::optional<qint64> number = json::as<qint64>(token))
                tokenText = QString::number(*number);
            else
                tokenText = QString::fromUtf8(json::toBytes(token));
            run->progressWriter->push(ProgressNotification{tokenText, value.toObject()});
            // Raised together with the push, and only then, because progressBefore has to match
            // the number of notifications the progress loop will take from the stream.
            ++run->progressPushed;
        }
    }
    // Emitted for progress as well, after it has been pushed. Params that are not an object, such
    // as an array, are passed on as undefined.
    Q_EMIT didReceiveNotification(method, params.isObject() ? params : QJsonValue(QJsonValue::Undefined));
}

void CopilotLSPClient::handleTermination(const std::shared_ptr<Run> &run, int exitCode)
{
    // The process has gone, so the run is detached whether or not it is still the current one.
    run->owner = nullptr;
    if (run != m_run)
        return; // an earlier process; the current one is not touched
    // m_run is kept: start() ends it before putting a new run in its place.
    m_connected = false;
    logLine(lcCopilot(), QStringLiteral("⚠️"), QStringLiteral("[COPILOT]"),
            QStringLiteral("Copilot Language Server terminated with exit code: %1").arg(exitCode));
    // Emitted once m_connected is false, so a slot that calls start() is not turned away as
    // already connected.
    Q_EMIT didTerminate(exitCode);
}

} // namespace tandro
