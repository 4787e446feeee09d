// Cutting output into lines, swapping non-numeric ids for integers and back, and describing messages.
#include "toolserver/MCPWire.h"

#include "base/Error.h"
#include "base/Json.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tandro {

namespace {

// Gives nothing for text that does not parse, for other JSON values and for objects without an
// "id", such as notifications; both mapper directions then pass the bytes on as they are.
std::optional<QJsonObject> mcpWireObject(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    QJsonObject object = doc.object();
    if (object.isEmpty() || !object.contains(QStringLiteral("id")))
        return std::nullopt;
    return object;
}

} // namespace

QList<QByteArray> MCPLineFramer::push(const QByteArray &chunk)
{
    QList<QByteArray> lines;
    // The bytes already buffered hold no newline, so the search starts at the new chunk. With "ab"
    // buffered and "c\nd" pushed, it starts at 2, finds 3 and gives "abc"; "d" stays pending.
    qsizetype searchFrom = m_buffer.size();
    m_buffer.append(chunk);
    qsizetype newline;
    while ((newline = m_buffer.indexOf('\n', searchFrom)) >= 0) {
        if (newline > m_start)
            lines.append(m_buffer.mid(m_start, newline - m_start));
        m_start = newline + 1;
        searchFrom = m_start;
    }
    // Drop what was handed out once in a while, not on every chunk.
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    } else if (m_start > 0 && m_start >= m_buffer.size() / 2) {
        // Waiting until about half the buffer is consumed keeps the bytes moved in proportion to
        // the bytes handed out.
        m_buffer.remove(0, m_start);
        m_start = 0;
    }
    if (pendingBytes() > maxLineBytes)
        throw Error(QStringLiteral("The server sent a message longer than %1 MiB").arg(maxLineBytes / (1024 * 1024)));
    return lines;
}

QByteArray MCPIdMapper::outgoing(const QByteArray &message)
{
    auto object = mcpWireObject(message);
    if (!object)
        return message;
    const QJsonValue id = object->value(QStringLiteral("id"));
    if (id.isDouble())
        return message;
    // The counter only goes up, so an integer is not given out twice, even after its entry is
    // erased.
    const qint64 n = m_nextIntegerId++;
    m_mapping.insert(n, id);
    object->insert(QStringLiteral("id"), n);
    // Compact output contains no raw newline, which the line framing depends on.
    return QJsonDocument(*object).toJson(QJsonDocument::Compact);
}

QByteArray MCPIdMapper::incoming(const QByteArray &line)
{
    // With nothing to restore, the line is not parsed at all.
    if (m_mapping.isEmpty())
        return line;
    auto object = mcpWireObject(line);
    if (!object || object->contains(QStringLiteral("method")))
        return line;
    if (!object->contains(QStringLiteral("result")) && !object->contains(QStringLiteral("error")))
        return line;
    const auto n = json::as<qint64>(object->value(QStringLiteral("id")));
    if (!n)
        return line;
    const auto it = m_mapping.find(*n);
    if (it == m_mapping.end())
        return line;
    // The original id is copied out before its entry is erased. A second response with the same
    // integer finds no entry and passes unchanged.
    object->insert(QStringLiteral("id"), it.value());
    m_mapping.erase(it);
    return QJsonDocument(*object).toJson(QJsonDocument::Compact);
}

QByteArray MCPLineFraming::frame(const QByteArray &message)
{
    // Logged before the id is mapped, while unframe logs after it is restored, so a request and
    // its response show the same id.
    if (m_logger.isDebugEnabled())
        m_logger.debug(QStringLiteral("Sent: ") + describeMCPMessage(message));
    return m_ids.outgoing(message) + '\n';
}

QList<QByteArray> MCPLineFraming::unframe(const QByteArray &chunk)
{
    QList<QByteArray> messages = m_framer.push(chunk);
    for (QByteArray &message : messages) {
        message = m_ids.incoming(message);
        if (m_logger.isDebugEnabled())
            m_logger.debug(QStringLiteral("Received: ") + describeMCPMessage(message));
    }
    return messages;
}

// A message with "method" is named by it, whether request or notification: id 3 with method "ping"
// gives "ping #3", and its answer "response #3". Unreadable input is described by size alone, so
// its content stays out of the log.
QString describeMCPMessage(const QByteArray &bytes)
{
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return QStringLiteral("%1 bytes that are not a JSON object").arg(bytes.size());
    const QJsonObject o = doc.object();
    QString text = o.contains(QStringLiteral("method")) ? o.value(QStringLiteral("method")).toString()
                   : o.contains(QStringLiteral("error")) ? QStringLiteral("error response")
                                                          : QStringLiteral("response");
    const QJsonValue id = o.value(QStringLiteral("id"));
    if (id.isDouble())
        text += QStringLiteral(" #") + QString::number(id.toInteger());
    else if (id.isString())
        text += QStringLiteral(" #") + id.toString();
    return text;
}

} // namespace tandro
