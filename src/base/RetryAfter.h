// When a refusing server (429, 503) says to come back, from its Retry-After, and the text that says so.
#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <optional>

namespace tandro {

// A server that refuses a request for now (429, 503) may say when to come
// back: Retry-After holds a number of seconds or an HTTP date. The wait from
// `now`, in whole seconds (0 for a time already past); nullopt when the value
// is absent or neither form.
std::optional<qint64> retryAfterSeconds(QByteArrayView value, const QDateTime &now);

// `text` followed by when to try again, when the value says:
// "HTTP 429. Try again in 20 seconds." (minutes from two minutes on; a wait
// of a day or more as its time: "Try again after 2026-12-16 09:30 UTC.").
// Without a readable value, `text`.
QString withRetryAfter(QString text, QByteArrayView value, const QDateTime &now);

} // namespace tandro
