// The status log's writer: control characters escaped, one line each, to standard output or a sink.
#include "base/Log.h"

#include "base/Text.h"

#include <QMutex>

#include <cstdio>

namespace tandro {

namespace {
QMutex g_mutex;
LogSink g_sink = nullptr;

void writeLine(const QString &mark, const QString &tag, const QString &text)
{
    // Tags and texts carry names others chose (a server's, a file's, the
    // model's): their control characters are written out, so a line stays
    // one line and a terminal shows it as written. The mark is ours.
    QString line = mark;
    if (!tag.isEmpty())
        line += QLatin1Char(' ') + text::escapedForLog(tag);
    if (!text.isEmpty())
        line += QLatin1Char(' ') + text::escapedForLog(text);
    QMutexLocker lock(&g_mutex);
    if (g_sink) {
        g_sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

void logLine(const QLoggingCategory &category, const QString &mark, const QString &tag, const QString &text)
{
    if (category.isInfoEnabled())
        writeLine(mark, tag, text);
}

void logDebug(const QLoggingCategory &category, const QString &mark, const QString &tag, const QString &text)
{
    if (category.isDebugEnabled())
        writeLine(mark, tag, text);
}

void setLogSink(LogSink sink)
{
    QMutexLocker lock(&g_mutex);
    g_sink = sink;
}

} // namespace tandro
