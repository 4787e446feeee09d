// The notice severities' names, and a notice's detailed report with its time to the second.
#include "model/AppError.h"

#include <QLocale>

namespace tandro {

namespace {

// The locale's time format with hours, minutes and seconds but no time zone:
// its long format with the zone fields (and the blank beside them) removed.
QString timeWithSecondsFormat(const QLocale &locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u't') {
            out.append(c);
            continue;
        }
        while (i + 1 < format.size() && format.at(i + 1) == u't')
            ++i;
        if (out.endsWith(u' '))
            out.chop(1);
        else if (i + 1 < format.size() && format.at(i + 1) == u' ')
            ++i;
    }
    return out.trimmed();
}

} // namespace

QString rawValue(AppErrorSeverity severity)
{
    switch (severity) {
    case AppErrorSeverity::info: return QStringLiteral("info");
    case AppErrorSeverity::warning: return QStringLiteral("warning");
    case AppErrorSeverity::error: return QStringLiteral("error");
    case AppErrorSeverity::critical: break;
    }
    return QStringLiteral("critical");
}

std::optional<AppErrorSeverity> appErrorSeverityFromRaw(QStringView raw)
{
    for (AppErrorSeverity s :
         {AppErrorSeverity::info, AppErrorSeverity::warning, AppErrorSeverity::error, AppErrorSeverity::critical})
        if (raw == rawValue(s))
            return s;
    return std::nullopt;
}

QString AppError::detailedDescription() const
{
    QString report = u'[' + rawValue(severity).toUpper() + QStringLiteral("] ") + title + u'\n' + message;
    if (technicalDetails)
        report += QStringLiteral("\n\nTechnical Details:\n") + *technicalDetails;
    const QLocale locale;
    report += QStringLiteral("\n\nTimestamp: ") +
              locale.toString(timestamp.toLocalTime().time(), timeWithSecondsFormat(locale));
    return report;
}

} // namespace tandro
