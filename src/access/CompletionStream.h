// CompletionStreamReader: the backend's streamed chat completion read line by line into stream events.
#pragma once

#include "wire/StreamChunk.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

namespace tandro {

// Reads the body of a streamed chat completion. Lines end at a line feed (a
// carriage return before it is trimmed away with the other white space); each
// "data: " line is one complete event, never joined with the next. "event: "
// lines, comments, other fields and other lines that are not UTF-8 are
// skipped. A data line that cannot be read and may have held part of the
// answer (not UTF-8, not JSON, or a content block, message delta or error
// event whose members do not decode) fails the stream with
// APIError::decodingError naming the event's type where it has one; any
// other event that does not decode is logged with its type and skipped. The stream ends at "data: [DONE]" (nothing delivered), after a
// "message_stop" event or a delta that carries a stop reason (both delivered);
// an "error" event ends it with APIError::serverError (an "event: error" whose
// data is plain text, with that text). Bytes after the last
// line feed are never read as a line. A body that ends before any of these
// (the connection closed midway) fails the stream with APIError::networkError
// "The connection closed before the answer was complete": half an answer
// never passes for a whole one.
class CompletionStreamReader {
public:
    // The longest unfinished line kept; a longer one fails the stream with
    // SseError::eventTooLarge instead of growing without bound.
    static constexpr qsizetype maxLineBytes = 16 * 1024 * 1024;

    using Deliver = std::function<void(StreamChunk &&)>;

    // Reads bytes, handing every complete event to deliver. Returns true once
    // the stream has ended; the rest of bytes is then left unread. Throws
    // APIError::serverError for an error event and SseError::eventTooLarge.
    bool feed(QByteArrayView bytes, const Deliver &deliver);

private:
    // One line with its line feed; true when it ends the stream.
    bool handleLine(QByteArrayView line, const Deliver &deliver);
    bool handleTextLine(QByteArrayView line, const Deliver &deliver);
    bool deliverPayload(QByteArrayView payload, const Deliver &deliver);

    QByteArray m_line;
    // The event named by an "event:" line, until the blank line that ends it.
    bool m_inErrorEvent = false;
};

} // namespace tandro
