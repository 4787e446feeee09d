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

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

namespace tandro {

namespace copilotlsp {

// Everything of one launched server process. Requests in flight, the reader
// and the replies hold it; the client forgets it when it stops or relaunches.
struct Run {
    CopilotLSPClient *owner = nullptr;
    std::unique_ptr<ChildProcess> process;
    LSPMessageParser parser;
    QMap<qint64, ChannelWriter<QJsonObject>> pending;
    std::optional<ChannelWriter<ProgressNotification>> progressWriter;
    std::optional<Channel<ProgressNotification>> progressChannel;
    bool ended = false;

    bool write(const QJsonObject &message)
    {
        return !ended && process && process->write(frameLSPMessage(json::toBytes(message)));
    }

    void endProgress()
    {
        if (progressWriter)
            progressWriter->finish();
    }

    void failPending(const CopilotLSPError &error)
    {
        const auto requests = std::exchange(pending, {});
        for (auto writer : requests)
            writer.fail(error);
    }
};

} // namespace copilotlsp

using copilotlsp::Run;

namespace {

// Cancels a request's time limit however the request's frame ends.
struct CopilotRequestTimerGuard {
    Clock *clock;
    Clock::TimerId id = 0;
    ~CopilotRequestTimerGuard()
    {
        if (id)
            clock->cancel(id);
    }
};

constexpr int copilotInvalidParamsCode = -32602;
const QString copilotToolNotConfigured = QStringLiteral("Tool invocation not configured");

QJsonObject copilotParamsOf(const QJsonObject &message)
{
    return message.value(QStringLiteral("params")).toObject();
}

QCoro::Task<void> readCopilotServerOutput(std::shared_ptr<Run> run, Channel<QByteArray> output)
{
    while (std::optional<QByteArray> chunk = co_await output.next()) {
        const LSPMessageParser::Extracted extracted = run->parser.appendAndExtract(*chunk);
        for (const QString &problem : extracted.protocolErrors)
            logLine(QStringLiteral("⚠️"), QStringLiteral("[COPILOT]"), QStringLiteral("Protocol error: ") + problem);
        for (const QByteArray &body : extracted.bodies) {
            if (run->owner)
                run->owner->handleMessage(run, body);
        }
    }
    const ProcessResult end = co_await run->process->waitForFinished();
    const int exitCode = end.exitStatus == ProcessExitStatus::normal ? end.exitCode : -1;
    run->ended = true;
    if (run->owner)
        run->owner->handleTermination(run, exitCode);
    run->failPending(CopilotLSPError::serverTerminated(exitCode));
    run->endProgress();
}

QCoro::Task<void> runCopilotToolHandler(CopilotLSPClient::ToolHandler handler, QString name, QJsonObject arguments,
                                        CopilotLSPClient::ToolInvocationOrigin origin,
                                        std::shared_ptr<ServerRequestReply> reply)
{
    ToolCallResult result;
    try {
        const QString text = co_await handler(name, arguments, std::move(origin));
        result = {ToolInvocationStatus::success, {ToolResultContent{text}}};
    } catch (const std::exception &e) {
        logLine(QStringLiteral("❌"), QStringLiteral("[COPILOT]"),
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
    if (handler) {
        try {
            const QList<QJsonObject> objects = co_await handler(skillId, conversationId, turnId);
            for (const QJsonObject &object : objects)
                items.append(object);
        } catch (const std::exception &e) {
            logLine(QStringLiteral("⚠️"), QStringLiteral("[COPILOT]"),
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

ServerRequestReply::~ServerRequestReply()
{
    if (!m_answered && m_unansweredResult)
        sendResult(*m_unansweredResult);
}

void ServerRequestReply::sendResult(const QJsonValue &result)
{
    send(QJsonObject{{QStringLiteral("result"), result}});
}

void ServerRequestReply::sendError(int code, const QString &message)
{
    send(QJsonObject{{QStringLiteral("error"),
                      QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}});
}

void ServerRequestReply::send(const QJsonObject &message)
{
    if (m_answered)
        return;
    m_answered = true;
    QJsonObject full = message;
    full.insert(QStringLiteral("jsonrpc"), QStringLiteral("2.0"));
    full.insert(QStringLiteral("id"), m_id);
    if (const std::shared_ptr<Run> run = m_run.lock())
        run->write(full);
}

// ---- client ----------------------------------------------------------------------

CopilotLSPClient::Options CopilotLSPClient::Options::fromPreferences()
{
    Options options;
    const QString configured =
        appPaths::openPreferences()->value(QStringLiteral("copilot_language_server_path")).toString();
    if (!configured.trimmed().isEmpty())
        options.program = configured.trimmed();
    return options;
}

CopilotLSPClient::CopilotLSPClient(QObject *parent) : CopilotLSPClient(Options(), parent) {}

CopilotLSPClient::CopilotLSPClient(Options options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
}

CopilotLSPClient::~CopilotLSPClient()
{
    if (m_run) {
        m_run->owner = nullptr;
        m_run->failPending(CopilotLSPError::serverStopped());
        m_run->endProgress();
        if (m_run->process)
            m_run->process->requestStop();
    }
    if (m_toolInvocationWriter)
        m_toolInvocationWriter->finish();
}

Clock &CopilotLSPClient::clock() const
{
    return m_options.clock ? *m_options.clock : Clock::system();
}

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
    spec.environment.insert(QStringLiteral("HOME"), QDir::homePath());
    spec.stopGrace = m_options.stopGrace;
    spec.clock = m_options.clock;
    spec.outputLimit = 1024 * 1024;

    auto run = std::make_shared<Run>();
    run->owner = this;
    run->process = std::make_unique<ChildProcess>();
    const std::weak_ptr<Run> weakRun = run;
    connect(run->process.get(), &ChildProcess::standardErrorReceived, this, [this, weakRun](const QByteArray &data) {
        const std::shared_ptr<Run> current = weakRun.lock();
        if (!current || current != m_run)
            return;
        if (const std::optional<QString> text = text::decodeUtf8Strict(data))
            Q_EMIT didReceiveStderr(*text);
    });
    run->process->start(spec);
    if (run->process->hasFinished()) {
        const ProcessResult result = co_await run->process->waitForFinished();
        if (result.failedToStart)
            throw CopilotLSPError::launchFailed(result.errorMessage);
    }
    if (m_connected) // another start finished while this one waited
        co_return;

    auto [progressWriter, progressChannel] = makeChannel<ProgressNotification>();
    run->progressWriter = std::move(progressWriter);
    run->progressChannel = std::move(progressChannel);
    if (m_run) {
        // The earlier process has gone; whatever still waits on it ends now.
        m_run->owner = nullptr;
        m_run->failPending(CopilotLSPError::serverStopped());
        m_run->endProgress();
    }
    m_run = run;
    m_connected = true;
    spawn(readCopilotServerOutput(run, run->process->takeStandardOutput()), QStringLiteral("Copilot server output"));
    Q_EMIT didConnect();
}

QCoro::Task<void> CopilotLSPClient::stop()
{
    if (!m_connected)
        co_return;
    m_connected = false;
    const std::shared_ptr<Run> run = std::exchange(m_run, {});
    run->owner = nullptr;
    run->failPending(CopilotLSPError::serverStopped());
    run->endProgress();
    if (run->process)
        co_await run->process->stop();
}

QCoro::Task<QJsonValue> CopilotLSPClient::sendRequest(QString method, std::optional<QJsonObject> params,
                                                      std::stop_token stop)
{
    if (!m_connected || !m_run)
        throw CopilotLSPError::notConnected();
    const std::shared_ptr<Run> run = m_run;
    const qint64 id = ++m_nextRequestId;
    auto [writer, channel] = makeChannel<QJsonObject>();
    run->pending.insert(id, writer);
    const QJsonObject message{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("id"), id},
                              {QStringLiteral("method"), method},
                              {QStringLiteral("params"), params.value_or(QJsonObject())}};
    if (!run->write(message)) {
        run->pending.remove(id);
        throw CopilotLSPError::rpcError(-1, QStringLiteral("Failed to write to the Copilot Language Server"));
    }
    // Nothing below the wait touches the client: it may be deleted while the
    // request waits (its destructor fails the request). The run and the clock
    // outlive it.
    Clock *timerClock = &clock();
    const std::weak_ptr<Run> weakRun = run;
    CopilotRequestTimerGuard timer{timerClock, timerClock->callAfter(m_options.requestTimeout, [weakRun, id] {
        if (const std::shared_ptr<Run> waiting = weakRun.lock()) {
            if (auto pending = waiting->pending.find(id); pending != waiting->pending.end()) {
                ChannelWriter<QJsonObject> timedOut = *pending;
                waiting->pending.erase(pending);
                timedOut.fail(CopilotLSPError::timeout());
            }
        }
    })};
    std::optional<QJsonObject> response;
    try {
        response = co_await channel.next(stop);
    } catch (const CancelledError &) {
        // Still unanswered: the server stops working on it.
        if (run->pending.remove(id) > 0 && !run->ended) {
            const QJsonObject cancel{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                     {QStringLiteral("method"), QStringLiteral("$/cancelRequest")},
                                     {QStringLiteral("params"), QJsonObject{{QStringLiteral("id"), id}}}};
            run->write(cancel);
        }
        throw;
    } catch (...) {
        run->pending.remove(id);
        throw;
    }
    if (!response)
        throw CopilotLSPError::serverStopped();
    const QJsonValue result = response->value(QStringLiteral("result"));
    if (!result.isUndefined() && !result.isNull())
        co_return result;
    const QJsonValue error = response->value(QStringLiteral("error"));
    if (error.isObject()) {
        const QJsonObject object = error.toObject();
        throw CopilotLSPError::rpcError(object.value(QStringLiteral("code")).toInteger(),
                                        object.value(QStringLiteral("message")).toString());
    }
    throw CopilotLSPError::decodingFailed();
}

QCoro::Task<void> CopilotLSPClient::sendNotification(QString method, std::optional<QJsonObject> params)
{
    if (!m_connected || !m_run)
        throw CopilotLSPError::notConnected();
    QJsonObject message{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("method"), method}};
    if (params)
        message.insert(QStringLiteral("params"), *params);
    if (!m_run->write(message))
        throw CopilotLSPError::rpcError(-1, QStringLiteral("Failed to write to the Copilot Language Server"));
    co_return;
}

Channel<ProgressNotification> CopilotLSPClient::takeProgressStream()
{
    if (!m_run || !m_run->progressChannel)
        return {};
    Channel<ProgressNotification> channel = std::move(*m_run->progressChannel);
    m_run->progressChannel.reset();
    return channel;
}

Channel<CopilotLSPClient::ToolInvocationRequest> CopilotLSPClient::takeToolInvocationStream()
{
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
    if (error)
        outcome = {ToolInvocationStatus::error, {ToolResultContent{*error}}};
    else if (result)
        outcome = {ToolInvocationStatus::success, {ToolResultContent{*result}}};
    else
        outcome = {ToolInvocationStatus::success, {}};
    if (request.handler)
        request.handler->sendResult(toolResponseWrapper(outcome));
    co_return;
}

void CopilotLSPClient::handleMessage(const std::shared_ptr<Run> &run, const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (!document.isObject()) {
        logLine(QStringLiteral("⚠️"), QStringLiteral("[COPILOT]"),
                QStringLiteral("Dropped a message that is not a JSON object (%1 bytes)").arg(body.size()));
        return;
    }
    const QJsonObject message = document.object();
    const bool hasMethod = message.value(QStringLiteral("method")).isString();
    const QJsonValue id = message.value(QStringLiteral("id"));
    if (!hasMethod) {
        // A response: match it to the request by id.
        const std::optional<qint64> requestId = json::as<qint64>(id);
        if (!requestId)
            return;
        if (auto pending = run->pending.find(*requestId); pending != run->pending.end()) {
            ChannelWriter<QJsonObject> writer = *pending;
            run->pending.erase(pending);
            writer.push(message);
            writer.finish();
        }
        return;
    }
    if (!id.isUndefined() && !id.isNull())
        handleServerRequest(run, message);
    else
        handleNotification(run, message);
}

void CopilotLSPClient::handleServerRequest(const std::shared_ptr<Run> &run, const QJsonObject &message)
{
    const QString method = message.value(QStringLiteral("method")).toString();
    const QJsonValue id = message.value(QStringLiteral("id"));
    const QJsonObject params = copilotParamsOf(message);
    if (method == u"invokeClientTool" || method == u"copilot/invokeClientTool" ||
        method == u"conversation/invokeClientTool") {
        const QJsonValue unhandled =
            toolResponseWrapper({ToolInvocationStatus::error, {ToolResultContent{copilotToolNotConfigured}}});
        handleToolInvocation(std::make_shared<ServerRequestReply>(run, id, unhandled), params);
        return;
    }
    auto reply = std::make_shared<ServerRequestReply>(run, id);
    if (method == u"conversation/context") {
        handleContextRequest(std::move(reply), params);
        return;
    }
    reply->sendResult(QJsonObject());
}

void CopilotLSPClient::handleToolInvocation(std::shared_ptr<ServerRequestReply> reply, const QJsonObject &params)
{
    const QJsonValue name = params.value(QStringLiteral("name"));
    if (params.isEmpty() || !name.isString()) {
        reply->sendError(copilotInvalidParamsCode, QStringLiteral("Invalid params"));
        return;
    }
    QJsonObject arguments;
    if (params.value(QStringLiteral("parameters")).isObject())
        arguments = params.value(QStringLiteral("parameters")).toObject();
    else if (params.value(QStringLiteral("input")).isObject())
        arguments = params.value(QStringLiteral("input")).toObject();

    const ToolInvocationOrigin origin{json::as<QString>(params.value(QStringLiteral("conversationId"))),
                                      json::as<QString>(params.value(QStringLiteral("turnId")))};

    if (m_onToolInvocationRequest) {
        spawn(runCopilotToolHandler(m_onToolInvocationRequest, name.toString(), arguments, origin, std::move(reply)),
              QStringLiteral("Copilot tool invocation"));
        return;
    }
    if (m_toolInvocationWriter && !m_toolInvocationWriter->isConsumerGone() && !m_toolInvocationWriter->isFinished()) {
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
    if (!skillId || !conversationId || !turnId) {
        reply->sendError(copilotInvalidParamsCode, QStringLiteral("Invalid params"));
        return;
    }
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
            QString tokenText;
            if (token.isString())
                tokenText = token.toString();
            else if (const std::optional<qint64> number = json::as<qint64>(token))
                tokenText = QString::number(*number);
            else
                tokenText = QString::fromUtf8(json::toBytes(token));
            run->progressWriter->push(ProgressNotification{tokenText, value.toObject()});
        }
    }
    Q_EMIT didReceiveNotification(method, params.isObject() ? params : QJsonValue(QJsonValue::Undefined));
}

void CopilotLSPClient::handleTermination(const std::shared_ptr<Run> &run, int exitCode)
{
    run->owner = nullptr;
    if (run != m_run)
        return; // an earlier process; the current one is not touched
    m_connected = false;
    logLine(QStringLiteral("⚠️"), QStringLiteral("[COPILOT]"),
            QStringLiteral("Copilot Language Server terminated with exit code: %1").arg(exitCode));
    Q_EMIT didTerminate(exitCode);
}

} // namespace tandro
