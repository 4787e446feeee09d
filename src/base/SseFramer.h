// Reads a server-sent event stream into events, strictly (a BOM, CR/LF forms, the size ceiling).
#pragma once

#include "base/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace tandro {

// One server-sent event.
struct SseEvent {
    // The "event" field; empty when the event had none.
    QString event;
    // The "data" lines, joined with "\n".
    QString data;
    // The last "id" field seen in the stream so far (ids carry over to later
    // events, as in the event-stream format); empty when none was seen.
    QString id;

    friend bool operator==(const SseEvent &, const SseEvent &) = default;
};

enum class SseErrorKind { eventTooLarge };

class SseError : public KindError<SseError, SseErrorKind> {
public:
    using KindError::KindError;
    static SseError eventTooLarge() { return {Kind::eventTooLarge, QStringLiteral("Server-sent event too large")}; }
};

// Cuts a byte stream of server-sent events into events, however the bytes
// were split into reads:
//  - lines end in LF, CR LF or CR (a CR LF split between two reads counts once);
//  - a blank line ends an event; an event without data lines is not given;
//  - lines starting with ":" are comments; "field: value" loses one space;
//    fields other than event, data and id are ignored;
//  - text is decoded as UTF-8 only once an event is complete, so a character
//    split between reads arrives whole (invalid bytes become U+FFFD);
//  - a byte-order mark at the very start is dropped.
// A last event that is not followed by a blank line is given only by finish().
class SseFramer {
public:
    static constexpr qsizetype defaultMaxEventBytes = 16 * 1024 * 1024;

    explicit SseFramer(qsizetype maxEventBytes = defaultMaxEventBytes);

    // The events completed by chunk, in order. Throws SseError::eventTooLarge
    // when the event being read (its fields and unfinished line) grows past
    // the ceiling; after that the framer throws the same on every call until reset().
    QList<SseEvent> feed(QByteArrayView chunk);

    // At the end of the stream: the pending event, if it has data, as though a
    // blank line had followed. The framer is then ready for a new stream.
    QList<SseEvent> finish();

    // Forgets everything, including the last id.
    void reset();

private:
    void processLine(QList<SseEvent> &out);
    void dispatch(QList<SseEvent> &out);
    void checkSize();

    qsizetype m_maxEventBytes;
    QByteArray m_line;
    QByteArray m_data;
    QByteArray m_event;
    QByteArray m_lastId;
    qsizetype m_pendingBytes = 0; // field bytes kept for the event being read
    bool m_hasData = false;
    bool m_skipLf = false;
    bool m_atStreamStart = true;
    bool m_failed = false;
};

} // namespace tandro
