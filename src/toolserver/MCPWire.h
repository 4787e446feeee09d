// A tool server's messages on the wire: one JSON text per line, non-numeric ids mapped to integers.
#pragma once

#include "toolserver/MCPLogger.h"
#include "wire/JsonRpcPeer.h"

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>

// What a tool server's messages look like on the wire: one JSON text per line
// of standard output and input, outgoing ids that are not numbers given an
// integer for the wire.
namespace tandro {

// Splits standard output at newline bytes. Empty lines are skipped; nothing is
// stripped from a line (a carriage return stays). A line longer than the
// ceiling is an error: the server is not speaking the protocol.
class MCPLineFramer {
public:
    static constexpr qsizetype maxLineBytes = 64 * 1024 * 1024;

    // The complete lines the chunk finishes, in order. Throws Error when the
    // unfinished line grows past the ceiling.
    QList<QByteArray> push(const QByteArray &chunk);
    qsizetype pendingBytes() const { return m_buffer.size() - m_start; }

private:
    QByteArray m_buffer;
    qsizetype m_start = 0;
};

// Outgoing messages whose "id" is not a number get the next integer (from 1)
// and the original is kept; the server's response with that integer gets the
// original back. Only responses (a "result" or "error" member and no
// "method") are restored: a request the server sends never takes the place
// of a pending response. Everything else passes unchanged.
class MCPIdMapper {
public:
    QByteArray outgoing(const QByteArray &message);
    QByteArray incoming(const QByteArray &line);

    qint64 nextIntegerId() const { return m_nextIntegerId; }
    qsizetype outstanding() const { return m_mapping.size(); }

private:
    qint64 m_nextIntegerId = 1;
    QHash<qint64, QJsonValue> m_mapping;
};

// The tool servers' framing: a message per line, its id mapped for the wire,
// and each message's kind, method and id in the debug log (never its
// parameters: tool arguments may hold anything the user typed).
class MCPLineFraming : public JsonRpcFramingProtocol {
public:
    explicit MCPLineFraming(MCPLogger logger = MCPLogger()) : m_logger(std::move(logger)) {}

    QByteArray frame(const QByteArray &message) override;
    QList<QByteArray> unframe(const QByteArray &chunk) override;

private:
    MCPLogger m_logger;
    MCPLineFramer m_framer;
    MCPIdMapper m_ids;
};

// What the debug log says about one message: its kind, method and id.
QString describeMCPMessage(const QByteArray &bytes);

} // namespace tandro
