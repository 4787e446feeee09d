// The declaration patterns kept in an outline, and the brace counting that folds bodies away.
#include "services/SwiftCodeCondenser.h"

#include "base/Text.h"

#include <QRegularExpression>

#include <array>

namespace tandro {

namespace {

const std::array<QRegularExpression, 6> &condensedDeclarationPatterns()
{
    static const std::array<QRegularExpression, 6> patterns = {
        QRegularExpression(QStringLiteral(
            R"(^\s*(public |private |internal |fileprivate |open )?(static |class )?(override )?func )")),
        QRegularExpression(
            QStringLiteral(R"(^\s*(public |private |internal |fileprivate |open )?(required |convenience )?init[\s(])")),
        QRegularExpression(QStringLiteral(R"(^\s*deinit\s*\{)")),
        QRegularExpression(QStringLiteral(R"(^\s*(get|set|willSet|didSet)\s*\{)")),
        QRegularExpression(QStringLiteral(
            R"(^\s*(public |private |internal |fileprivate |open )?(static |class )?(override )?var\s+\w+\s*:\s*[^=]+\{\s*$)")),
        QRegularExpression(QStringLiteral(
            R"(^\s*(public |private |internal |fileprivate |open )?(static |class )?(override )?var\s+\w+\s*:\s*(some|any)\s+\w+.*\{\s*$)")),
    };
    return patterns;
}

bool isCondensedDeclaration(const QString &trimmed)
{
    for (const QRegularExpression &pattern : condensedDeclarationPatterns()) {
        if (pattern.match(trimmed).hasMatch())
            return true;
    }
    return false;
}

qsizetype braceBalance(const QString &line)
{
    return line.count(QLatin1Char('{')) - line.count(QLatin1Char('}'));
}

// Every newline character ends a line: line feed, carriage return, and the
// other line and paragraph separators.
bool isSourceLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// White space at both ends, newlines excepted (there are none inside a line).
QString trimmedBlanks(const QString &line)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && line.at(start).isSpace())
        ++start;
    while (end > start && line.at(end - 1).isSpace())
        --end;
    return line.mid(start, end - start);
}

} // namespace

std::optional<QString> SwiftCodeCondenser::condense(const QString &source) const
{
    QString outline;
    bool firstLine = true;
    const auto appendLine = [&outline, &firstLine](const QString &line) {
        if (!firstLine)
            outline += QLatin1Char('\n');
        outline += line;
        firstLine = false;
    };
    // The outline only grows, and what it holds so far (trimmed) starts the
    // final one: once that is too long the rest of the file need not be read.
    qsizetype nextLengthCheck = m_maxOutputSize;
    bool dropping = false;
    qsizetype openBraces = 0;
    qsizetype lineStart = 0;
    const qsizetype length = source.size();
    for (qsizetype i = 0; i <= length; ++i) {
        if (i < length && !isSourceLineBreak(source.at(i)))
            continue;
        const QString line = source.mid(lineStart, i - lineStart);
        lineStart = i + 1;
        if (dropping) {
            openBraces += braceBalance(line);
            if (openBraces <= 0)
                dropping = false;
            continue;
        }
        const QString trimmed = trimmedBlanks(line);
        if (trimmed.contains(QLatin1Char('{')) && isCondensedDeclaration(trimmed)) {
            appendLine(trimmedBlanks(trimmed.left(trimmed.indexOf(QLatin1Char('{')))) + QStringLiteral(" { ... }"));
            openBraces = braceBalance(line);
            dropping = openBraces > 0;
        } else {
            appendLine(line);
        }
        if (outline.size() > nextLengthCheck) {
            if (text::graphemeCount(outline.trimmed()) > m_maxOutputSize)
                return std::nullopt;
            nextLengthCheck = outline.size() * 2;
        }
    }
    const QString result = outline.trimmed();
    // Counted in user-perceived characters; only a long outline needs the count.
    if (result.size() > m_maxOutputSize && text::graphemeCount(result) > m_maxOutputSize)
        return std::nullopt;
    return result;
}

} // namespace tandro
