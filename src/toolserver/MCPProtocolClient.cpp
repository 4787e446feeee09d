#include "toolserver/MCPProtocolClient.h"

#include "base/Async.h"
#include "base/Channel.h"
#include "base/Json.h"
#include "toolserver/MCPProcessTransport.h"

#include <QHash>
#include <QJsonDocument>

#include <functional>
#include <optional>

namespace tandro {

struct MCPProtocolClient::State {
    std::shared_ptr<MCPProcessTransport> transport;
    Clock *clock = nullptr;
    qint64 nextId = 1;
    QHash<qint64, ChannelWriter<QJsonObject>> pending;
    std::stop_source readerStop;
};

namespace {

using MCPClientState = MCPProtocolClient::State;

void sendMCPQuietly(MCPClientState &state, const QJsonObject &message)
{
    try {
        state.transport->send(QJsonDocument(message).toJson(QJsonDocument::Compact));
    } catch (const std::exception &) {
        // The server is gone; whatever waits on it learns so from the stream's end.
    }
}

void answerMCPServerRequest(MCPClientState &state, const QJsonObject &request)
{
    QJsonObject reply{{"jsonrpc", "2.0"}, {"id", request.value(QStringLiteral("id"))}};
    if (request.value(QStringLiteral("method")).toString() == QStringLiteral("ping"))
        reply.insert(QStringLiteral("result"), QJsonObject());
    else
        reply.insert(QStringLiteral("error"), QJsonObject{{"code", -32601}, {"message", "Method not found"}});
    sendMCPQuietly(state, reply);
}

void handleMCPLine(MCPClientState &state, const QByteArray &line)
{
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject())
        return;
    const QJsonObject message = doc.object();
    if (message.contains(QStringLiteral("method"))) {
        if (message.contains(QStringLiteral("id")))
            answerMCPServerRequest(state, message);
        return; // notifications: progress, log messages, list changes
    }
    const auto id = json::as<qint64>(message.value(QStringLiteral("id")));
    if (!id)
        return;
    const auto it = state.pending.find(*id);
    if (it == state.pending.end())
        return;
    ChannelWriter<QJsonObject> writer = it.value();
    state.pending.erase(it);
    const QJsonValue error = message.value(QStringLiteral("error"));
    const QJsonValue result = message.value(QStringLiteral("result"));
    if (error.isObject()) {
        const QJsonObject e = error.toObject();
        writer.fail(MCPRequestError::serverError(e.value(QStringLiteral("code")).toInteger(),
                                                 e.value(QStringLiteral("message")).toString()));
    } else if (result.isObject()) {
        writer.push(result.toObject());
        writer.finish();
    } else {
        writer.fail(MCPRequestError::invalidAnswer(QStringLiteral("a request"), QStringLiteral("no result object")));
    }
}

void failPendingMCPRequests(MCPClientState &state, std::exception_ptr error)
{
    const auto pending = std::exchange(state.pending, {});
    for (auto writer : pending)
        writer.fail(error);
}

QCoro::Task<void> readMCPMessages(std::shared_ptr<MCPClientState> state, Channel<QByteArray> messages)
{
    std::exception_ptr end;
    try {
        const std::stop_token stop = state->readerStop.get_token();
        while (auto line = co_await messages.next(stop))
            handleMCPLine(*state, *line);
        end = std::make_exception_ptr(MCPProcessTransportError::notConnected());
    } catch (...) {
        end = std::current_exception();
    }
    failPendingMCPRequests(*state, end);
}

// Cancels the limit timer with the frame that set it, however the frame ends.
struct MCPRequestTimerGuard {
    Clock *clock;
    Clock::TimerId id = 0;
    ~MCPRequestTimerGuard()
    {
        if (id)
            clock->cancel(id);
    }
};

} // namespace

MCPProtocolClient::MCPProtocolClient(std::shared_ptr<MCPProcessTransport> transport, Clock &clock)
    : m_state(std::make_shared<State>())
{
    m_state->transport = std::move(transport);
    m_state->clock = &clock;
}

MCPProtocolClient::~MCPProtocolClient()
{
    m_state->readerStop.request_stop();
}

QCoro::Task<QJsonObject> MCPProtocolClient::connect(std::stop_token stop)
{
    const std::shared_ptr<State> state = m_state;
    state->transport->connect();
    spawn(readMCPMessages(state, state->transport->receive()), QStringLiteral("MCPProtocolClient"));
    const QJsonObject params{
        {"protocolVersion", protocolVersion},
        {"capabilities", QJsonObject()},
        {"clientInfo", QJsonObject{{"name", clientName}, {"version", clientVersion}}},
    };
    QJsonObject result = co_await request(QStringLiteral("initialize"), params, Duration::zero(), stop);
    notify(QStringLiteral("notifications/initialized"), {});
    co_return result;
}

void MCPProtocolClient::notify(const QString &method, const QJsonObject &params)
{
    QJsonObject message{{"jsonrpc", "2.0"}, {"method", method}};
    if (!params.isEmpty())
        message.insert(QStringLiteral("params"), params);
    sendMCPQuietly(*m_state, message);
}

QCoro::Task<QJsonObject> MCPProtocolClient::request(QString method, QJsonObject params, Duration timeout,
                                                    std::stop_token stop)
{
    const std::shared_ptr<State> state = m_state;
    if (stop.stop_requested())
        throw CancelledError();
    const qint64 id = state->nextId++;
    auto [writer, answer] = makeChannel<QJsonObject>();
    state->pending.insert(id, writer);
    QJsonObject message{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.isEmpty())
        message.insert(QStringLiteral("params"), params);
    try {
        state->transport->send(QJsonDocument(message).toJson(QJsonDocument::Compact));
    } catch (...) {
        state->pending.remove(id);
        throw;
    }

    // One token for the wait: the caller's stop or the time limit.
    std::stop_source waitStop;
    bool timedOut = false;
    const auto forwardStop = [&waitStop] { waitStop.request_stop(); };
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    onStop.emplace(stop, forwardStop);
    MCPRequestTimerGuard timer{state->clock};
    if (timeout > Duration::zero()) {
        bool *flag = &timedOut;
        std::stop_source *source = &waitStop;
        timer.id = state->clock->callAfter(timeout, [flag, source] {
            *flag = true;
            source->request_stop();
        });
    }

    std::optional<QJsonObject> result;
    try {
        result = co_await answer.next(waitStop.get_token());
    } catch (const CancelledError &) {
        onStop.reset();
        state->pending.remove(id);
        const QJsonObject cancelled{{"jsonrpc", "2.0"},
                                    {"method", "notifications/cancelled"},
                                    {"params", QJsonObject{{"requestId", id},
                                                           {"reason", timedOut ? "timed out" : "cancelled"}}}};
        if (method != QStringLiteral("initialize")) // the protocol does not let a client cancel the handshake
            sendMCPQuietly(*state, cancelled);
        if (timedOut)
            throw MCPRequestError::timedOut(method, timeout);
        throw;
    }
    onStop.reset();
    if (!result)
        throw MCPProcessTransportError::notConnected();
    co_return *std::move(result);
}

} // namespace tandro
