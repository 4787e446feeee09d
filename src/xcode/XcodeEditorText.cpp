// Splitting editor text into lines, finding the cursor line, and reading titles, documents and issues.
#include "xcode/XcodeEditorText.h"

#include <QRegularExpression>
#include <QUrl>

namespace tandro::xcode {

bool isEditorNewline(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

namespace {

// Tells whether shorter is a tail of longer that begins at a path component. An empty shorter
// never matches, though every string ends with it.
bool endsWithComponent(const QString &longer, const QString &shorter)
{
    if (shorter.isEmpty() || !longer.endsWith(shorter))
        return false;
    // Equal sizes here mean equal strings. Returning now also keeps the index below from becoming
    // -1.
    if (longer.size() == shorter.size() || shorter.startsWith(QLatin1Char('/')))
        return true;
    // For "ContentView.swift" and "View.swift" the character before the tail is "t", not a slash,
    // so they differ.
    return longer.at(longer.size() - shorter.size() - 1) == QLatin1Char('/');
}

} // namespace

QStringList splitEditorLines(const QString &text)
{
    QStringList lines;
    QString current;
    for (const QChar c : text) {
        if (isEditorNewline(c)) {
            lines.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    // The text after the last newline is a line too, even when empty: "a\n" gives "a" and "". The
    // result therefore always has at least one line.
    lines.append(current);
    return lines;
}

QStringList editorLinesAt(const QString &text, qsizetype first, qsizetype count)
{
    QStringList lines;
    if (first < 0 || count <= 0)
        return lines;
    qsizetype index = 0;
    qsizetype start = 0;
    const qsizetype length = text.size();
    const QChar *data = text.constData();
    // The loop runs one step past the last character so that the end of the text closes the last
    // line; the bounds test comes first, so that step reads no character.
    for (qsizetype i = 0; i <= length; ++i) {
        if (i < length && !isEditorNewline(data[i]))
            continue;
        if (index >= first) {
            lines.append(text.mid(start, i - start));
            // For "a\nb\nc" with first 1 and count 1, the scan stops at the second newline and
            // never reaches "c".
            if (lines.size() == count)
                break;
        }
        ++index;
        start = i + 1;
    }
    return lines;
}

CursorLine locateCursor(const QStringList &lines, qint64 cursor)
{
    qint64 offset = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qint64 end = offset + lines.at(i).size() + 1;
        if (cursor < end)
            return {i, offset};
        offset = end;
    }
    return {0, offset};
}

std::optional<QString> selectionLineRange(const QString &text, qint64 location, qint64 length)
{
    const qint64 textLength = text.size();
    const qint64 start = std::clamp<qint64>(location, 0, textLength);
    const qint64 stop = std::clamp<qint64>(location + length, start, textLength);
    const QStringList lines = splitEditorLines(text);
    std::optional<qsizetype> startLine;
    std::optional<qsizetype> endLine;
    qint64 lineStart = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qint64 endMark = lineStart + lines.at(i).size() + 1;
        if (!startLine && lineStart <= start && endMark > start)
            startLine = i + 1;
        // The end test includes endMark, so a selection that ends just after a newline does not
        // count the next line: in "ab\ncd", location 0 and length 3 give "1".
        if (lineStart <= stop && endMark >= stop) {
            endLine = i + 1;
            break;
        }
        lineStart = endMark;
    }
    if (!startLine || !endLine)
        return std::nullopt;
    if (*startLine == *endLine)
        return QString::number(*startLine);
    return QStringLiteral("%1-%2").arg(*startLine).arg(*endLine);
}

WindowTitle parseWindowTitle(const QString &title)
{
    const QStringList parts = title.split(QStringLiteral(" \u2014 "));
    WindowTitle result;
    const QString target = parts.value(0).trimmed();
    if (!target.isEmpty())
        result.targetName = target;
    if (parts.size() >= 2) {
        // Parts after the second are ignored, so "App — View.swift — Edited" still gives
        // View.swift.
        const QString file = parts.at(1).trimmed();
        if (!file.isEmpty() && file != QLatin1String("Edited"))
            result.fileName = file;
    }
    return result;
}

QString plainPathFromDocument(const QString &value)
{
    if (!value.startsWith(QLatin1String("file://")))
        return value;
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid())
        return value;
    // QUrl returns the path with percent escapes decoded, so "%20" becomes a space.
    return url.path();
}

std::optional<IssueLabel> parseIssueLabel(const QString &label)
{
    static const QRegularExpression issuePattern(
        QStringLiteral("^(?:Error|Warning)\\s+Line\\s+(\\d+):\\s+([^:]+):(\\d+)\\s+(.+)$"));
    const QRegularExpressionMatch match = issuePattern.match(label);
    if (!match.hasMatch())
        return std::nullopt;
    IssueLabel issue;
    issue.fileName = match.captured(2);
    bool ok = false;
    // The line number comes from the part after the file name, not from the one after "Line". The
    // pattern admits only digits, so the conversion fails only for a number too large for qint64.
    const qint64 line = match.captured(3).toLongLong(&ok);
    issue.line = ok ? line : 1;
    issue.message = match.captured(4);
    issue.severity = label.toLower().startsWith(QLatin1String("warning")) ? ErrorAnnotation::ErrorSeverity::warning
                                                                         : ErrorAnnotation::ErrorSeverity::error;
    return issue;
}

ErrorAnnotation::ErrorType classifyErrorType(const QString &message)
{
    using Type = ErrorAnnotation::ErrorType;
    // The first match wins, so the order matters: "Cannot find type 'Foo'" contains both "cannot
    // find" and "type" and is a missing identifier. Needles must be lower case, as the message is
    // lowered before the search.
    static const std::pair<const char *, Type> errorClasses[] = {
        {"cannot find", Type::missingIdentifier}, {"use of unresolved", Type::missingIdentifier},
        {"no such module", Type::missingModule},  {"import", Type::importError},
        {"expected", Type::syntaxError},          {"type", Type::typeError},
    };
    const QString lower = message.toLower();
    for (const auto &[needle, type] : errorClasses) {
        if (lower.contains(QLatin1String(needle)))
            return type;
    }
    return Type::unknown;
}

bool pathsNameSameFile(const QString &a, const QString &b)
{
    // Tried both ways, since either argument may be the shorter one. "/a/View.swift" and
    // "/b/View.swift" differ, while the bare name "View.swift" matches both.
    return endsWithComponent(a, b) || endsWithComponent(b, a);
}

} // namespace tandro::xcode
