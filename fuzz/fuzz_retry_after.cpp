// Retry-After from a server: any bytes give a wait of whole seconds that is
// never negative, or nothing; a plain number of seconds reads as itself, and
// the message with the wait starts with the message.
#include "FuzzTarget.h"

#include "base/RetryAfter.h"

#include <QTimeZone>

using namespace tandro;

TANDRO_FUZZ_TARGET(retry_after)
{
    const QByteArrayView value(reinterpret_cast<const char *>(data), qsizetype(size));
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc());
    const std::optional<qint64> seconds = retryAfterSeconds(value, now);
    if (seconds)
        FUZZ_CHECK(*seconds >= 0, "a negative wait");
    bool allDigits = !value.isEmpty() && value.size() <= 9;
    for (char c : value)
        allDigits = allDigits && c >= '0' && c <= '9';
    if (allDigits)
        FUZZ_CHECK(seconds && *seconds == value.toByteArray().toLongLong(), "a number of seconds read as another");
    const QString text = withRetryAfter(QStringLiteral("HTTP 429."), value, now);
    FUZZ_CHECK(text.startsWith(QStringLiteral("HTTP 429.")), "the message lost its start");
    FUZZ_CHECK(seconds.has_value() == (text.size() > 9), "a wait was told without a readable value, or not told");
}
