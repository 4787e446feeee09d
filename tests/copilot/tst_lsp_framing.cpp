// Tests of language-server framing: lengths in bytes, any split, incomplete frames, bad headers, ceilings.
#include "copilot/LSPMessageParser.h"
#include "support/TestMain.h"

#include <QTest>

using namespace tandro;

namespace {

// Frames in the forms servers write them: extra headers, a lower-case name, a
// bare LF, an empty body, several characters of more than one byte, and a
// blank line between frames.
QByteArray lspFramingFixture()
{
    // The first body has 11 characters but 13 bytes, since each é takes two, so a parser that
    // counts characters would fall out of step here. The value "\t+4 " must be trimmed and its
    // plus sign accepted. In the last frame Content-Length comes twice, and the first value, 1,
    // has to win: with 7 the parser would keep waiting for six more bytes.
    return QByteArrayLiteral("Content-Length: 13\r\n\r\n{\"a\":\"\xC3\xA9t\xC3\xA9\"}") +
           QByteArrayLiteral("Content-Type: application/vscode-jsonrpc; charset=utf-8\r\nContent-Length:2\r\n\r\n[]") +
           QByteArrayLiteral("content-length: \t+4 \r\n\r\nnull") + QByteArrayLiteral("Content-Length: 0\n\n") +
           QByteArrayLiteral("\r\nContent-Length: 1\r\nContent-Length: 7\r\n\r\n1");
}

// One header block the parser must refuse. It carries its own closing blank line but no body, so
// the bytes right after it already belong to the next frame.
struct LspBadHeaderCase {
    const char *name;
    QByteArray bad;
    // The exact error text. Where the length is at fault it repeats the whole header line, down to
    // the trailing space of the empty value.
    QString error;
};

QList<LspBadHeaderCase> lspBadHeaderCases()
{
    // The non-UTF-8 value is also no number, so that case fixes the order of the checks: encoding
    // comes before the length.
    return {
        {"no length", "Content-Type: x\r\n\r\n", "Header block without Content-Length"},
        {"not a number", "Content-Length: 1x\r\n\r\n", "Invalid Content-Length: Content-Length: 1x"},
        {"negative", "Content-Length: -3\r\n\r\n", "Invalid Content-Length: Content-Length: -3"},
        {"empty value", "Content-Length: \r\n\r\n", "Invalid Content-Length: Content-Length: "},
        {"not UTF-8", "Content-Length: 1\xFF\r\n\r\n", "Header block is not valid UTF-8"},
        {"stray text", "Debugger listening\r\n\r\n", "Header block without Content-Length"},
    };
}

// Builds the expected frame without frameLSPMessage, so the writer is not compared with itself.
// QByteArray::size() counts bytes, as the header requires.
QByteArray lspFrameOf(const QByteArray &body)
{
    return "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The bodies of lspFramingFixture() in the same order; change the two together.
const QList<QByteArray> lspFramingBodies = {QByteArrayLiteral("{\"a\":\"\xC3\xA9t\xC3\xA9\"}"), "[]", "null", "", "1"};

} // namespace

class TestLspFraming : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writesOneLengthHeaderCountingBytes()
    {
        QCOMPARE(frameLSPMessage("{}"), lspFrameOf("{}"));
        // 16 bytes of "Content-Length: ", one digit, four bytes of line ends and two of body make
        // 23.
        QCOMPARE(frameLSPMessage("{}").size(), 23);
        QCOMPARE(frameLSPMessage(""), lspFrameOf(""));
        const QByteArray accented = QStringLiteral("\u00e9").toUtf8();
        // The length is spelled out as 2 for the single character é. mid(17) cuts "Content-Length:
        // 2" off the helper's frame, so the helper's own count plays no part in this check.
        QCOMPARE(frameLSPMessage(accented), QByteArray("Content-Length: 2") + lspFrameOf(accented).mid(17));
    }

    // Cuts the fixture into three parts at each first position, with the second cut moving in
    // steps of 7 to limit the runs. Since second starts at first, the middle part is empty once
    // per round, which also covers appending nothing.
    void readsTheSameBodiesHoweverTheBytesAreSplit()
    {
        const QByteArray fixture = lspFramingFixture();
        for (qsizetype first = 0; first <= fixture.size(); ++first) {
            for (qsizetype second = first; second <= fixture.size(); second += 7) {
                // The parser keeps its state between calls, so each split needs a fresh one.
                LSPMessageParser parser;
                QList<QByteArray> bodies;
                QStringList errors;
                for (const QByteArray &part : {fixture.left(first), fixture.mid(first, second - first), fixture.mid(second)}) {
                    const auto out = parser.appendAndExtract(part);
                    bodies += out.bodies;
                    errors += out.protocolErrors;
                }
                QVERIFY2(bodies == lspFramingBodies, qPrintable(QStringLiteral("split at %1 and %2").arg(first).arg(second)));
                QVERIFY(errors.isEmpty());
                // Anything still buffered would mean that a length was misread or a separator was
                // left behind.
                QCOMPARE(parser.bufferedBytes(), 0);
            }
        }
        // One byte at a time.
        LSPMessageParser parser;
        QList<QByteArray> bodies;
        for (char byte : fixture)
            bodies += parser.appendAndExtract(QByteArray(1, byte)).bodies;
        QCOMPARE(bodies, lspFramingBodies);
    }

    void keepsAnIncompleteFrameUntilItsLastByte()
    {
        LSPMessageParser parser;
        // Ends after "nu": the header is complete, but two of the four body bytes are still to
        // come.
        QVERIFY(parser.appendAndExtract(lspFrameOf("null").chopped(2)).bodies.isEmpty());
        const auto out = parser.appendAndExtract(QByteArray("llContent-Len"));
        QCOMPARE(out.bodies, QList<QByteArray>{"null"});
        // The first two bytes finish "null"; the 11 bytes of "Content-Len" stay as the start of
        // the next header.
        QCOMPARE(parser.bufferedBytes(), 11);
    }

    void dropsUnreadableHeaderBlocksAndReadsOn()
    {
        for (const LspBadHeaderCase &c : lspBadHeaderCases()) {
            LSPMessageParser parser;
            // Both go in with one call: the parser must drop the bad block up to its blank line
            // and still read the good frame behind it, reporting exactly one error.
            const auto out = parser.appendAndExtract(c.bad + lspFrameOf("{}"));
            QVERIFY2(out.bodies == QList<QByteArray>{"{}"}, c.name);
            QCOMPARE(out.protocolErrors, QStringList{c.error});
        }
    }

    void enforcesItsCeilings()
    {
        // A body past the ceiling is skipped as it arrives; the next frame is read.
        LSPMessageParser parser(64, 8);
        const QByteArray big = lspFrameOf("012345678901");
        // Leaves the header and "0123" of a 12-byte body, over the limit of 8. The error comes as
        // soon as the length is known, and the four bytes are not buffered.
        auto out = parser.appendAndExtract(big.chopped(8));
        QVERIFY(out.bodies.isEmpty());
        QCOMPARE(out.protocolErrors.size(), 1);
        QCOMPARE(parser.bufferedBytes(), 0);
        // The remaining eight bytes must be counted off as part of the skipped body; otherwise
        // "45678901" would be taken for header text and spoil the frame of "ok".
        out = parser.appendAndExtract(big.right(8) + lspFrameOf("ok"));
        QCOMPARE(out.bodies, QList<QByteArray>{"ok"});

        // A header block that never ends is dropped once it passes the ceiling.
        out = parser.appendAndExtract(QByteArray(100, 'x'));
        QCOMPARE(out.protocolErrors.size(), 1);
        QCOMPARE(parser.bufferedBytes(), 0);
        // After the drop the parser starts a new header at the very next byte; it doesn't wait for
        // a blank line to get back in step.
        out = parser.appendAndExtract(lspFrameOf("{}"));
        QCOMPARE(out.bodies, QList<QByteArray>{"{}"});
    }
};

TANDRO_TEST_MAIN(TestLspFraming)
#include "tst_lsp_framing.moc"
