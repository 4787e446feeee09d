// How the server-sent event stream is cut into lines, fields and events under the size ceiling.
#include "base/SseFramer.h"

#include <QStringDecoder>

namespace tandro {

namespace {

// Lossy UTF-8 that keeps a leading U+FEFF of a value (fromUtf8 drops it).
QString decode(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end of the bytes decode as an error character
    // instead of being held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

} // namespace

SseFramer::SseFramer(qsizetype maxEventBytes) : m_maxEventBytes(maxEventBytes) {}

QList<SseEvent> SseFramer::feed(QByteArrayView chunk)
{
    if (m_failed)
        throw SseError::eventTooLarge();
    QList<SseEvent> out;
    const char *p = chunk.data();
    const char *end = p + chunk.size();
    while (p < end) {
        // A CR has already ended its line, so an LF right after it, even in a later chunk, is
        // swallowed here; otherwise "data: x\r\n" would yield an extra blank line and dispatch the
        // event early.
        if (m_skipLf) {
            m_skipLf = false;
            if (*p == '\n') {
                ++p;
                continue;
            }
        }
        // The rest of this line, up to its terminator.
        const char *q = p;
        while (q < end && *q != '\n' && *q != '\r')
            ++q;
        m_line.append(p, q - p);
        if (q == end) {
            // The unfinished line is checked too, so input that never sends a terminator still
            // meets the ceiling.
            checkSize();
            break;
        }
        m_skipLf = *q == '\r';
        p = q + 1;
        checkSize();
        processLine(out);
    }
    return out;
}

QList<SseEvent> SseFramer::finish()
{
    if (m_failed)
        throw SseError::eventTooLarge();
    QList<SseEvent> out;
    // An unterminated last line still counts as a field, so it has to be processed before the
    // dispatch.
    if (!m_line.isEmpty())
        processLine(out);
    dispatch(out);
    m_skipLf = false;
    m_atStreamStart = true;
    return out;
}

void SseFramer::reset()
{
    m_line.clear();
    m_data.clear();
    m_event.clear();
    m_lastId.clear();
    m_pendingBytes = 0;
    m_hasData = false;
    m_skipLf = false;
    m_atStreamStart = true;
    m_failed = false;
}

void SseFramer::checkSize()
{
    // An event of exactly m_maxEventBytes passes. The flag is set before the throw so that later
    // calls fail at once.
    if (m_pendingBytes + m_line.size() > m_maxEventBytes) {
        m_failed = true;
        throw SseError::eventTooLarge();
    }
}

void SseFramer::processLine(QList<SseEvent> &out)
{
    QByteArray line = std::exchange(m_line, {});
    if (m_atStreamStart) {
        m_atStreamStart = false;
        if (line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
    }
    if (line.isEmpty()) {
        dispatch(out);
        return;
    }
    if (line.startsWith(':'))
        return;
    QByteArrayView field(line);
    QByteArrayView value;
    // Without a colon the whole line is the field name and the value stays empty.
    if (const qsizetype colon = line.indexOf(':'); colon >= 0) {
        field = QByteArrayView(line).first(colon);
        value = QByteArrayView(line).sliced(colon + 1);
        if (value.startsWith(' '))
            value = value.sliced(1);
    }
    if (field == "data") {
        // Testing m_hasData rather than m_data keeps empty lines: two "data:" lines give "\n".
        if (m_hasData)
            m_data.append('\n');
        m_data.append(value);
        m_hasData = true;
    } else if (field == "event") {
        m_event = value.toByteArray();
    } else if (field == "id") {
        if (!value.contains('\0'))
            m_lastId = value.toByteArray();
    } else {
        return;
    }
    // Recomputed rather than added up, because a repeated "event" field replaces the earlier one.
    m_pendingBytes = m_data.size() + m_event.size();
}

void SseFramer::dispatch(QList<SseEvent> &out)
{
    // m_lastId is not cleared below, so later events carry it.
    if (m_hasData)
        out.append(SseEvent{decode(m_event), decode(m_data), decode(m_lastId)});
    m_data.clear();
    m_event.clear();
    m_hasData = false;
    m_pendingBytes = 0;
}

} // namespace tandro
