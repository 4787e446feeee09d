// logLine(): one plain status line with its mark and bracket tag; never a secret or a request body.
#pragma once

#include <QLoggingCategory>
#include <QString>

namespace tandro {

// Log lines go through the writing module's QLoggingCategory, declared in
// its own Logging.h ("tandro.chat", "tandro.access", "tandro.agent.tools":
// "tandro." and the module's folder, "/" written "."). A category shows info
// lines and hides debug lines until QT_LOGGING_RULES says otherwise:
//   QT_LOGGING_RULES="tandro.chat.debug=true"    the chat module's detail
//   QT_LOGGING_RULES="tandro.*.debug=true"       every module's detail
//   QT_LOGGING_RULES="tandro.index.info=false"   the index module quiet
// Warnings share the info level: a line is a status line whatever its mark.

// Writes one plain status line to standard output when the category shows
// info lines: the emoji mark, the bracket tag (may be empty), then the text,
// e.g. "✅ [API-TOOLS] 3 tools sent". Control characters and invisible format
// characters of the tag and the text are written as escapes
// (text::escapedForLog): a line feed in a message is "\n", ESC is "\x1B".
// Never pass a token, key, password or request body.
void logLine(const QLoggingCategory &category, const QString &mark, const QString &tag, const QString &text);

// The same line, at the debug level: a module's detail, hidden by default.
void logDebug(const QLoggingCategory &category, const QString &mark, const QString &tag, const QString &text);

// Redirects log lines (tests capture them); nullptr restores standard output.
// Lines a category hides never reach the sink.
using LogSink = void (*)(const QString &line);
void setLogSink(LogSink sink);

} // namespace tandro
