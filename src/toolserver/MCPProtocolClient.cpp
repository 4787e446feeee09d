// Connecting the JSON-RPC peer to the transport, and sending requests and notifications with limits.
#include "toolserver/MCPProtocolClient.h"

#include "base/Async.h"
#include "toolserver/MCPProcessTransport.h"
#include "toolserver/MCPWire.h"
#include "wire/JsonRpcPeer.h"

namespace tandro {

namespace {

QCoro::Task<void> readMCPMessages(std::shared_ptr<JsonRpcPeer> peer, Channel<QByteArray> output)
{
    const JsonRpcPeer::InputEnd end = co_await peer->serve(std::move(output));
    peer->close(end.error ? end.error : std::make_exception_ptr(MCPProcessTransportError::notConnected()));
}

} // namespace

MCPProtocolClient::MCPProtocolClient(std::shared_ptr<MCPProcessTransport> transport, Clock &clock,
                                     std::function<void(const QJsonObject &notification)> onNotification)
    : m_transport(std::move(transport))
{
    JsonRpcPeer::Options options;
    options.onNotification = std::move(onNotification);
    options.framing = std::make_unique<MCPLineFraming>(m_transport->logger());
    // The peer may outlive this client; it holds the transport while it writes.
    options.write = [transport = m_transport](const QByteArray &bytes) { transport->send(bytes); };
    options.clock = &clock;
    options.cancelMethod = QStringLiteral("notifications/cancelled");
    options.cancelIdKey = QStringLiteral("requestId");
    options.cancelReasonKey = QStringLiteral("reason");
    // The protocol does not let a client cancel the handshake.
    options.uncancellable = {QStringLiteral("initialize")};
    options.errorReply = [](qint64 code, const QString &message) {
        return std::make_exception_ptr(MCPRequestError::serverError(code, message));
    };
    options.noResult = [](const QString &) {
        return std::make_exception_ptr(
            MCPRequestError::invalidAnswer(QStringLiteral("a request"), QStringLiteral("no result object")));
    };
    options.timedOut = [](const QString &method, Duration limit) {
        return std::make_exception_ptr(MCPRequestError::timedOut(method, limit));
    };
    options.onRequest = [](JsonRpcPeer &peer, const QJsonObject &request) {
        const QJsonValue id = request.value(QStringLiteral("id"));
        if (request.value(QStringLiteral("method")).toString() == QStringLiteral("ping"))
            peer.respond(id, QJsonObject());
        else
            peer.respondError(id, JsonRpcPeer::methodNotFoundCode, QStringLiteral("Method not found"));
    };
    m_peer = std::make_shared<JsonRpcPeer>(std::move(options));
}

MCPProtocolClient::~MCPProtocolClient()
{
    m_peer->close(std::make_exception_ptr(CancelledError()));
}

QCoro::Task<QJsonObject> MCPProtocolClient::connect(std::stop_token stop)
{
    const std::shared_ptr<JsonRpcPeer> peer = m_peer;
    m_transport->connect();
    spawn(readMCPMessages(peer, m_transport->receive()), QStringLiteral("MCPProtocolClient"));
    const QJsonObject params{
        {"protocolVersion", protocolVersion},
        {"capabilities", QJsonObject()},
        {"clientInfo", QJsonObject{{"name", clientName}, {"version", clientVersion}}},
    };
    QJsonObject result = co_await request(QStringLiteral("initialize"), params, Duration::zero(), stop);
    try {
        peer->notify(QStringLiteral("notifications/initialized"), std::nullopt);
    } catch (const std::exception &) {
        // Expected: the server is gone; the next request learns so.
    }
    co_return result;
}

void MCPProtocolClient::notify(const QString &method, const QJsonObject &params)
{
    try {
        m_peer->notify(method, params.isEmpty() ? std::nullopt : std::optional<QJsonObject>(params));
    } catch (const std::exception &) {
        // Expected: the server is gone; whatever waits on it learns so from the stream's end.
    }
}

QCoro::Task<QJsonObject> MCPProtocolClient::request(QString method, QJsonObject params, Duration timeout,
                                                    std::stop_token stop)
{
    // The peer, not this client, is what the wait touches: the client may go meanwhile.
    const std::shared_ptr<JsonRpcPeer> peer = m_peer;
    const std::optional<QJsonObject> sent = params.isEmpty() ? std::nullopt : std::optional<QJsonObject>(params);
    const QJsonValue result = co_await peer->request(method, sent, timeout, stop);
    if (!result.isObject())
        throw MCPRequestError::invalidAnswer(QStringLiteral("a request"), QStringLiteral("no result object"));
    co_return result.toObject();
}

} // namespace tandro
