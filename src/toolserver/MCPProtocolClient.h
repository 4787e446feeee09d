// MCPProtocolClient: JSON-RPC over one process transport, with request limits and the server's requests.
#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "toolserver/MCPRecords.h"

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <stop_token>

namespace tandro {

class MCPProcessTransport;
class JsonRpcPeer;

enum class MCPRequestErrorKind { serverError, timedOut, invalidAnswer };
// A request that the server refused, did not answer in time or answered with
// something that is not a result.
class MCPRequestError : public KindError<MCPRequestError, MCPRequestErrorKind> {
public:
    using KindError::KindError;
    static MCPRequestError serverError(qint64 code, const QString &message)
    {
        return {Kind::serverError, QStringLiteral("MCP error %1: %2").arg(code).arg(message)};
    }
    static MCPRequestError timedOut(const QString &method, Duration limit)
    {
        return {Kind::timedOut, QStringLiteral("The server did not answer %1 within %2 seconds")
                                    .arg(method, QString::number(static_cast<double>(limit.count()) / 1000.0))};
    }
    static MCPRequestError invalidAnswer(const QString &method, const QString &reason)
    {
        return {Kind::invalidAnswer, QStringLiteral("The server's answer to %1 could not be read: %2").arg(method, reason)};
    }
};

// JSON-RPC over one process transport (a JsonRpcPeer with one message per
// line): requests with integer ids of our own, each matched to its response
// by id, each with a time limit and a stop token (a stopped or timed-out
// request tells the server with "notifications/cancelled"). The server's own
// requests are answered ("ping" with an empty result, any other with "Method
// not found"); its notifications go to `onNotification` when one is given,
// else they are dropped. When the transport's
// stream ends, every waiting request fails with its error.
class MCPProtocolClient {
public:
    static constexpr auto clientName = "Tandro";
    static constexpr auto clientVersion = "1.0.0";
    static constexpr auto protocolVersion = "2025-06-18";

    MCPProtocolClient(std::shared_ptr<MCPProcessTransport> transport, Clock &clock,
                      std::function<void(const QJsonObject &notification)> onNotification = {});
    ~MCPProtocolClient();
    MCPProtocolClient(const MCPProtocolClient &) = delete;
    MCPProtocolClient &operator=(const MCPProtocolClient &) = delete;

    // Connects the transport, sends "initialize" and, once answered,
    // "notifications/initialized"; gives the initialise result object. Waits
    // as long as `stop` lets it (the caller sets the limit).
    QCoro::Task<QJsonObject> connect(std::stop_token stop);
    // The result object of one request. A zero timeout waits as long as `stop` lets it.
    QCoro::Task<QJsonObject> request(QString method, QJsonObject params, Duration timeout, std::stop_token stop);
    void notify(const QString &method, const QJsonObject &params);

private:
    std::shared_ptr<MCPProcessTransport> m_transport;
    std::shared_ptr<JsonRpcPeer> m_peer;
};

} // namespace tandro
