// Reading header blocks and cutting message bodies out of the server's output, dropping bad frames.
#include "copilot/LSPMessageParser.h"

#include "base/Text.h"

#include <QStringList>

#include <algorithm>

namespace tandro {

namespace {

// The announced length of a header block, or the reason the block is unusable.
struct LspHeaderReading {
    qint64 length = -1;
    QString problem;
};

// Looks for the first Content-Length line, in any letter case, and ignores other headers.
// "Content-Length: 42" gives 42 with an empty problem; an unusable block gives -1 and the reason.
LspHeaderReading readLspHeaderBlock(const QByteArray &block)
{
    const std::optional<QString> text = text::decodeUtf8Strict(block);
    if (!text)
        return {-1, QStringLiteral("Header block is not valid UTF-8")};
    static const QString name = QStringLiteral("content-length:");
    const QStringList lines = text->split(QLatin1Char('\n'));
    for (QString line : lines) {
        // Splitting at LF leaves the CR of a CR LF ending on the line, where it would fail the
        // digit test.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.startsWith(name, Qt::CaseInsensitive))
            continue;
        QStringView value = QStringView(line).mid(name.size());
        while (!value.isEmpty() && (value.front() == u' ' || value.front() == u'\t'))
            value = value.mid(1);
        while (!value.isEmpty() && (value.back() == u' ' || value.back() == u'\t'))
            value.chop(1);
        // One leading plus is accepted: "+42" reads as 42, while "++42" fails the digit test.
        if (value.startsWith(u'+'))
            value = value.mid(1);
        // Rules out an empty value and a minus sign, so an accepted length is never negative and
        // -1 stays free to mark a failure.
        bool digitsOnly = !value.isEmpty();
        for (QChar c : value)
            digitsOnly = digitsOnly && c >= u'0' && c <= u'9';
        // Stays false for non-digits and also when the number overflows 64 bits, so both are
        // reported as invalid.
        bool ok = false;
        const qint64 length = digitsOnly ? value.toLongLong(&ok) : -1;
        if (!ok)
            return {-1, QStringLiteral("Invalid Content-Length: %1").arg(line)};
        return {length, {}};
    }
    return {-1, QStringLiteral("Header block without Content-Length")};
}

} // namespace

// The length counts bytes, not characters: the body {} is announced as 2, and a single é in UTF-8
// would also count as 2.
QByteArray frameLSPMessage(QByteArrayView body)
{
    QByteArray frame = QByteArrayLiteral("Content-Length: ");
    frame += QByteArray::number(body.size());
    frame += QByteArrayLiteral("\r\n\r\n");
    frame += body;
    return frame;
}

LSPMessageParser::LSPMessageParser(qsizetype headerCeiling, qint64 bodyCeiling)
    : m_headerCeiling(headerCeiling), m_bodyCeiling(bodyCeiling)
{
}

qsizetype LSPMessageParser::bufferedBytes() const
{
    QMutexLocker lock(&m_lock);
    return m_buffer.size();
}

// Accepts chunks cut at any point. Unfinished input stays in m_buffer for the next call, and one
// chunk may yield several bodies and errors.
LSPMessageParser::Extracted LSPMessageParser::appendAndExtract(QByteArrayView bytes)
{
    QMutexLocker lock(&m_lock);
    Extracted out;
    // The rest of an oversized body is discarded before it reaches the buffer. With 100 bytes left
    // to skip, a chunk of 60 leaves 40 and adds nothing.
    if (m_skipBody > 0) {
        const qint64 skipped = std::min<qint64>(m_skipBody, bytes.size());
        m_skipBody -= skipped;
        bytes = bytes.sliced(skipped);
    }
    m_buffer.append(bytes.data(), bytes.size());
    // Dropped frames continue the loop just as extracted ones do, so a bad frame does not hold
    // back good ones behind it.
    while (parseOne(out) != Step::needMore) {
    }
    return out;
}

// Runs with m_lock held by appendAndExtract() and must not lock it again. Every result other than
// needMore has consumed input, which is what lets the caller's loop end.
LSPMessageParser::Step LSPMessageParser::parseOne(Extracted &out)
{
    if (m_skipBody > 0)
        return Step::needMore;
    // Empty lines between frames are not a header block.
    qsizetype start = 0;
    while (start < m_buffer.size() && (m_buffer[start] == '\n' || m_buffer[start] == '\r')) {
        if (m_buffer[start] == '\r' && start + 1 >= m_buffer.size())
            break; // a lone CR may begin a CR LF still on its way
        ++start;
    }
    if (start > 0)
        m_buffer.remove(0, start);

    // The block ends at the first empty line (LF, optionally preceded by CR).
    qsizetype lineStart = 0;
    qsizetype blockEnd = -1;
    qsizetype bodyStart = -1;
    // For "Content-Length: 2", CR LF, CR LF, {} the first LF is at 18 and the empty line starts at
    // 19, so blockEnd is 19 and bodyStart is 21.
    while (true) {
        const qsizetype lf = m_buffer.indexOf('\n', lineStart);
        if (lf < 0)
            break;
        const qsizetype lineLength = lf - lineStart;
        if (lineLength == 0 || (lineLength == 1 && m_buffer[lineStart] == '\r')) {
            blockEnd = lineStart;
            bodyStart = lf + 1;
            break;
        }
        lineStart = lf + 1;
    }
    if (blockEnd < 0) {
        // Without this limit, output that never contains an empty line would grow the buffer
        // without end.
        if (m_buffer.size() > m_headerCeiling) {
            out.protocolErrors.append(QStringLiteral("Header block larger than %1 bytes dropped").arg(m_headerCeiling));
            m_buffer.clear();
            return Step::dropped;
        }
        return Step::needMore;
    }
    if (blockEnd > m_headerCeiling) {
        out.protocolErrors.append(QStringLiteral("Header block larger than %1 bytes dropped").arg(m_headerCeiling));
        m_buffer.remove(0, bodyStart);
        return Step::dropped;
    }
    const LspHeaderReading header = readLspHeaderBlock(m_buffer.left(blockEnd));
    // With no usable length the body cannot be skipped, so only the block goes and reading resumes
    // right after it.
    if (header.length < 0) {
        out.protocolErrors.append(header.problem);
        m_buffer.remove(0, bodyStart);
        return Step::dropped;
    }
    if (header.length > m_bodyCeiling) {
        out.protocolErrors.append(
            QStringLiteral("Message of %1 bytes exceeds the limit of %2 bytes and was skipped").arg(header.length).arg(m_bodyCeiling));
        // With a limit of 100, a length of 150 and 30 bytes present, those 30 are removed and 120
        // are left for later calls to skip.
        const qint64 available = m_buffer.size() - bodyStart;
        const qint64 skippedNow = std::min(available, header.length);
        m_buffer.remove(0, bodyStart + skippedNow);
        m_skipBody = header.length - skippedNow;
        return m_skipBody > 0 ? Step::needMore : Step::dropped;
    }
    // Nothing is removed yet, so the next call reads the same header again. A length of 0 passes
    // at once and yields an empty body.
    if (m_buffer.size() - bodyStart < header.length)
        return Step::needMore;
    out.bodies.append(m_buffer.mid(bodyStart, header.length));
    m_buffer.remove(0, bodyStart + header.length);
    return Step::extracted;
}

} // namespace tandro
