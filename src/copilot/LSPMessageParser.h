// The language server's base protocol: Content-Length framing out, and a tolerant reader of frames in.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMutex>
#include <QString>

// The language server's base protocol: every message is a header block, an
// empty line, then a body of exactly the announced number of bytes.
namespace tandro {

// The frame of one outgoing body: "Content-Length: <bytes>\r\n\r\n" + body.
QByteArray frameLSPMessage(QByteArrayView body);

// Cuts the server's standard output into message bodies, however the bytes were
// split into reads.
//  - Header lines end in CR LF or a bare LF; the block ends at the first empty
//    line. Empty lines in front of a block are skipped.
//  - Only the first Content-Length line counts; its name is matched in any
//    letter case, the value may carry spaces, tabs and a leading "+".
//  - A block that cannot be read (no length, a bad or negative length, not
//    UTF-8, a length past the body ceiling, or a header past the header
//    ceiling) is dropped with a protocol error and reading goes on behind it,
//    so one bad frame never wedges the stream. The body behind an oversized
//    length is skipped as it arrives, never buffered.
// One parser per server process; appendAndExtract may be called from any thread.
class LSPMessageParser {
public:
    static constexpr qsizetype maxHeaderBytes = 64 * 1024;
    static constexpr qint64 maxBodyBytes = 64 * 1024 * 1024;

    struct Extracted {
        QList<QByteArray> bodies;
        // One text per dropped header block, in order.
        QStringList protocolErrors;
    };

    explicit LSPMessageParser(qsizetype headerCeiling = maxHeaderBytes, qint64 bodyCeiling = maxBodyBytes);

    // Appends bytes and returns every body that is now complete, in order.
    Extracted appendAndExtract(QByteArrayView bytes);

    // Bytes held for an incomplete frame.
    qsizetype bufferedBytes() const;

private:
    enum class Step { needMore, extracted, dropped };
    Step parseOne(Extracted &out);

    mutable QMutex m_lock;
    QByteArray m_buffer;
    qint64 m_skipBody = 0;
    qsizetype m_headerCeiling;
    qint64 m_bodyCeiling;
};

} // namespace tandro
