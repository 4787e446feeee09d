// Tests of the server-sent event framer: the same events at every split, line rules, the size ceiling.
#include "base/SseFramer.h"
#include "support/TestMain.h"

using namespace tandro;

Q_DECLARE_METATYPE(QList<tandro::SseEvent>)

namespace QTest {
// QCOMPARE calls this to print an event when two lists differ. The specialization has to sit in
// namespace QTest to be found.
template <>
char *toString(const SseEvent &e)
{
    // QTest frees the returned text with delete[], so it must come from qstrdup. The
    // three-argument arg() fills its places in one pass, so a "%1" inside the data is not
    // replaced.
    return qstrdup(QStringLiteral("{event=%1 data=%2 id=%3}").arg(e.event, e.data, e.id).toUtf8().constData());
}
} // namespace QTest

namespace {

// Every kind of line ending, a CR LF and multi-byte characters that any
// split can cut, comments, fields to ignore, and a last event without the
// blank line that would end it.
const QByteArray fixture = QByteArray("\xEF\xBB\xBF: stream opened\r\n"
                                      "event: message_start\r\n"
                                      "data: {\"type\":\"message_start\"}\r\n"
                                      "\r\n"
                                      "data: caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n"
                                      "data:second line\n"
                                      "id: 7\n"
                                      "\n"
                                      ":keep-alive\r"
                                      "event: ping\r"
                                      "retry: 1000\r"
                                      "unknown: field\r"
                                      "data\r"
                                      "\r"
                                      "event: without data\n"
                                      "\n"
                                      "data:  two spaces\r\n"
                                      "\r\n"
                                      "data: [DONE]\r\n");

QList<SseEvent> fixtureEvents()
{
    // The id 7 stays in force for later events, but an event name does not: "without data" yields
    // no event and leaves the next one unnamed. The bare "data" line counts as one empty data
    // line, so ping is an event.
    return {
        {QStringLiteral("message_start"), QStringLiteral("{\"type\":\"message_start\"}"), QString()},
        {QString(), QStringLiteral("café € 😀\nsecond line"), QStringLiteral("7")},
        {QStringLiteral("ping"), QString(), QStringLiteral("7")},
        {QString(), QStringLiteral(" two spaces"), QStringLiteral("7")},
        {QString(), QStringLiteral("[DONE]"), QStringLiteral("7")},
    };
}

// Feeds the pieces in order to a new framer and joins what each call returns. finish() must come
// last: it gives out an event that still waits for its blank line, such as [DONE] in the fixture.
QList<SseEvent> frameInPieces(const QList<QByteArray> &pieces)
{
    SseFramer framer;
    QList<SseEvent> events;
    for (const QByteArray &piece : pieces)
        events += framer.feed(piece);
    events += framer.finish();
    return events;
}

} // namespace

// Each test makes its own framer, directly or through frameInPieces, so no pending bytes pass from
// one to the next. Tests that care which call returns an event drive the framer themselves.
class SseFramerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sameEventsAtEverySplit()
    {
        const QList<SseEvent> expected = fixtureEvents();
        QCOMPARE(frameInPieces({fixture}), expected);
        // Both ends are included, so the first and last rounds also feed an empty piece.
        for (qsizetype at = 0; at <= fixture.size(); ++at) {
            const QList<SseEvent> events = frameInPieces({fixture.left(at), fixture.mid(at)});
            // A plain comparison, so that the failure can name the byte where the split fell.
            if (events != expected)
                QFAIL(qPrintable(QStringLiteral("split at byte %1 gives other events").arg(at)));
        }
        // One byte per read cuts at every place at once: the byte-order mark arrives over three
        // reads, the emoji over four.
        QList<QByteArray> bytes;
        for (const char c : fixture)
            bytes.append(QByteArray(1, c));
        QCOMPARE(frameInPieces(bytes), expected);
    }

    void eventsArriveAsSoonAsTheyEnd()
    {
        SseFramer framer;
        // The line is complete, but only a blank line ends the event.
        QVERIFY(framer.feed("data: a\n").isEmpty());
        // Two events in one read, the second one still open.
        const QList<SseEvent> two = framer.feed("\ndata: b\n\ndata: c\n");
        QCOMPARE(two.size(), 2);
        QCOMPARE(two[0].data, QStringLiteral("a"));
        QCOMPARE(two[1].data, QStringLiteral("b"));
        // A CR at the end of a read: the event is complete, and the LF that
        // follows in the next read is not a second blank line.
        QCOMPARE(framer.feed("\r").size(), 1);
        // The leading LF belongs to the CR of the read before.
        QVERIFY(framer.feed("\ndata: d\r").isEmpty());
        // Here the first LF completes the earlier CR, and only the CR LF after it is the blank
        // line. value(0) gives a default event if the list is empty, so a miss fails the
        // comparison instead of reading out of range.
        QCOMPARE(framer.feed("\n\r\n").value(0).data, QStringLiteral("d"));
        QVERIFY(framer.finish().isEmpty());
    }

    void lineRules_data()
    {
        // The data column has one entry per expected event: an empty list means no event, a list
        // with one empty string means an event with empty data.
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("data");
        QTest::newRow("space after colon dropped once") << QByteArray("data:  x\n\n") << QStringList{QStringLiteral(" x")};
        QTest::newRow("colon in value") << QByteArray("data: a: b\n\n") << QStringList{QStringLiteral("a: b")};
        QTest::newRow("empty data line still an event") << QByteArray("data:\n\n") << QStringList{QString()};
        QTest::newRow("no data, no event") << QByteArray("event: x\nid: 1\n\n") << QStringList{};
        QTest::newRow("only comments") << QByteArray(":a\n:b\n\n") << QStringList{};
        QTest::newRow("Data is not data") << QByteArray("Data: x\n\n") << QStringList{};
        QTest::newRow("bare CR lines") << QByteArray("data: a\r\rdata: b\r\r") << QStringList{QStringLiteral("a"), QStringLiteral("b")};
        QTest::newRow("blank lines between events") << QByteArray("\n\n\ndata: a\n\n\n\n") << QStringList{QStringLiteral("a")};
        QTest::newRow("byte-order mark only at the start") << QByteArray("data: \xEF\xBB\xBFx\n\n") << QStringList{QStringLiteral("\uFEFFx")};
        QTest::newRow("invalid UTF-8 replaced") << QByteArray("data: \xFF!\n\n") << QStringList{QStringLiteral("\uFFFD!")};
        QTest::newRow("unterminated last line") << QByteArray("data: a\n\ndata: b") << QStringList{QStringLiteral("a"), QStringLiteral("b")};
    }
    void lineRules()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, data);
        QStringList got;
        for (const SseEvent &e : frameInPieces({input}))
            got.append(e.data);
        QCOMPARE(got, data);
    }

    void lastEventNeedsFinish()
    {
        SseFramer framer;
        QVERIFY(framer.feed("event: end\ndata: last\n").isEmpty());
        const QList<SseEvent> events = framer.finish();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].event, QStringLiteral("end"));
        QCOMPARE(events[0].data, QStringLiteral("last"));
        // The first finish() took the pending event, so a second has nothing to give.
        QVERIFY(framer.finish().isEmpty());
    }

    void ceilingOnThePendingEvent()
    {
        // Each event below is 48 bytes (6 for the field, 40 digits, 2 line feeds). Twenty make
        // 960, so this passes only if the count starts again after each event.
        SseFramer framer(64);
        // Many events, each below the ceiling, are fine in total.
        for (int i = 0; i < 20; ++i)
            QCOMPARE(framer.feed("data: 0123456789012345678901234567890123456789\n\n").size(), 1);

        // One event made of short lines grows past it.
        bool thrown = false;
        // Ten lines carry 100 digits, past 64 even if field names are not counted. A try block is
        // used because the kind and message are checked too.
        try {
            for (int i = 0; i < 10; ++i)
                framer.feed("data: 0123456789\n");
        } catch (const SseError &e) {
            thrown = true;
            QCOMPARE(e.kind(), SseErrorKind::eventTooLarge);
            QCOMPARE(e.message(), QStringLiteral("Server-sent event too large"));
        }
        // Without this flag, a loop that never threw would pass.
        QVERIFY(thrown);
        // Once over the ceiling the framer keeps throwing, even for a blank line, until reset().
        QVERIFY_THROWS_EXCEPTION(SseError, framer.feed("\n"));

        // So does one endless line that never ends.
        framer.reset();
        // The macro takes one expression, so the loop is wrapped in a lambda called on the spot.
        QVERIFY_THROWS_EXCEPTION(SseError, [&] {
            for (int i = 0; i < 10; ++i)
                framer.feed(QByteArray(10, 'x'));
        }());

        framer.reset();
        QCOMPARE(framer.feed("data: fine\n\n").value(0).data, QStringLiteral("fine"));
    }
};

TANDRO_TEST_MAIN(SseFramerTest)
#include "tst_sse_framer.moc"
