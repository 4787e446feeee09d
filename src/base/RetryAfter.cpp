// Reading a Retry-After value (seconds or an HTTP date) and adding when to try again to a message.
#include "base/RetryAfter.h"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>

namespace tandro {

// Turns a Retry-After value into a wait in whole seconds, then into a sentence added to a message.
// withRetryAfter() takes its wait from retryAfterSeconds() and returns the text unchanged when
// that gives none. Both measure from the `now` they are passed, so the result does not depend on a
// clock read here.
std::optional<qint64> retryAfterSeconds(QByteArrayView value, const QDateTime &now)
{
    const QByteArray trimmed = value.toByteArray().trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    bool isNumber = false;
    // Digits too large for 64 bits fail here and go on to the date forms, which do not match them
    // either.
    const qint64 seconds = trimmed.toLongLong(&isNumber);
    if (isNumber)
        return seconds < 0 ? std::nullopt : std::optional<qint64>(seconds);
    // IMF-fixdate, e.g. "Wed, 21 Oct 2026 07:28:00 GMT".
    const QString text = QString::fromLatin1(trimmed);
    QDateTime at = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    // The quoted 'GMT' is matched as plain text, so the parsed time counts as local until the zone
    // is set; otherwise the wait would be off by the local offset.
    if (at.isValid())
        at.setTimeZone(QTimeZone::utc());
    else
        at = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    return std::max<qint64>(0, now.secsTo(at));
}

QString withRetryAfter(QString text, QByteArrayView value, const QDateTime &now)
{
    const std::optional<qint64> seconds = retryAfterSeconds(value, now);
    if (!seconds)
        return text;
    if (!text.isEmpty() && !text.endsWith(u'.') && !text.endsWith(u'!') && !text.endsWith(u'?'))
        text += u'.';
    if (!text.isEmpty())
        text += u' ';
    if (*seconds == 0)
        return text + QStringLiteral("Try again now.");
    if (*seconds == 1)
        return text + QStringLiteral("Try again in 1 second.");
    if (*seconds < 120)
        return text + QStringLiteral("Try again in %1 seconds.").arg(*seconds);
    if (*seconds < 24 * 60 * 60) {
        // Rounded up so that nobody is sent back early: 121 seconds gives (121 + 59) / 60 = 3
        // minutes.
        const qint64 minutes = (*seconds + 59) / 60;
        return text + QStringLiteral("Try again in %1 minutes.").arg(minutes);
    }
    // A day or more reads as the time itself, not as thousands of minutes.
    const QDateTime when = now.toUTC().addSecs(*seconds);
    if (!when.isValid() || when.date().year() > 9999)
        return text + QStringLiteral("Try again much later.");
    return text + QStringLiteral("Try again after %1.").arg(when.toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")));
}

} // namespace tandro
