// logLine(): one plain status line with its mark and bracket tag; never a secret or a request body.
#pragma once

#include <QString>

namespace tandro {

// Writes one plain status line to standard output: the emoji mark, the bracket
// tag (may be empty), then the text, e.g. "✅ [API-TOOLS] 3 tools sent".
// Control characters and invisible format characters of the tag and the text
// are written as escapes (text::escapedForLog): a line feed in a message is
// "\n", ESC is "\x1B". Never pass a token, key, password or request body.
void logLine(const QString &mark, const QString &tag, const QString &text);

// Redirects log lines (tests capture them); nullptr restores standard output.
using LogSink = void (*)(const QString &line);
void setLogSink(LogSink sink);

} // namespace tandro
