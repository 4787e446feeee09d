// The editor observer's text rules: lines and the cursor, window titles, documents and issue labels.
#pragma once

#include "model/ErrorAnnotation.h"

#include <QString>
#include <QStringList>

#include <optional>

// The text rules of the editor observer: editor lines and the cursor, window
// titles, document attributes and the labels of build issues.
namespace tandro::xcode {

// U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isEditorNewline(QChar c);

// The editor text split at every newline character; each one ends a line, so
// "\r\n" gives an empty line between the two. An empty text is one empty line.
QStringList splitEditorLines(const QString &text);

// The lines first ... first + count - 1 (0-based) of splitEditorLines(text),
// fewer at the end of the text, without splitting the rest of it.
QStringList editorLinesAt(const QString &text, qsizetype first, qsizetype count);

struct CursorLine {
    qsizetype index = 0;  // 0-based line of the cursor
    qint64 lineStart = 0; // offset of that line's first character
};

// The line that holds cursor. A cursor past the counted text falls back to the
// first line, with the line start after all lines.
CursorLine locateCursor(const QStringList &lines, qint64 cursor);

// The selected lines numbered from 1: "12" or "12-18". A range reaching past
// the text is clamped to its end.
std::optional<QString> selectionLineRange(const QString &text, qint64 location, qint64 length);

struct WindowTitle {
    std::optional<QString> targetName;
    std::optional<QString> fileName;
};

// "Target — File.swift" gives both; "Target — Edited" and a title without the
// separator give only the target.
WindowTitle parseWindowTitle(const QString &title);

// A document attribute as a plain path: a "file://" URL becomes its path, any
// other value (or a URL that does not parse) is kept.
QString plainPathFromDocument(const QString &value);

struct IssueLabel {
    QString fileName;
    qint64 line = 1;
    QString message;
    ErrorAnnotation::ErrorSeverity severity = ErrorAnnotation::ErrorSeverity::error;
};

// "Error Line 12: ContentView.swift:12 Cannot find 'foo' in scope"; nothing for
// any other label. A line that does not read as a number is 1.
std::optional<IssueLabel> parseIssueLabel(const QString &label);

ErrorAnnotation::ErrorType classifyErrorType(const QString &message);

// Whether two paths name one file: one ends with the other at a path component
// boundary ("View.swift" is not "ContentView.swift").
bool pathsNameSameFile(const QString &a, const QString &b);

} // namespace tandro::xcode
