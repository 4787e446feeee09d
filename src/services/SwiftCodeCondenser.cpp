#include "services/SwiftCodeCondenser.h"

#include "base/Text.h"

#include <QRegularExpression>
#include <QStringList>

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
QStringList splitSourceLines(const QString &source)
{
    static const QRegularExpression newline(QStringLiteral("[\\n\\r\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
    return source.split(newline);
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
    QStringList outline;
    bool dropping = false;
    qsizetype openBraces = 0;
    for (const QString &line : splitSourceLines(source)) {
        if (dropping) {
            openBraces += braceBalance(line);
            if (openBraces <= 0)
                dropping = false;
            continue;
        }
        const QString trimmed = trimmedBlanks(line);
        if (trimmed.contains(QLatin1Char('{')) && isCondensedDeclaration(trimmed)) {
            outline.append(trimmedBlanks(trimmed.left(trimmed.indexOf(QLatin1Char('{')))) + QStringLiteral(" { ... }"));
            openBraces = braceBalance(line);
            dropping = openBraces > 0;
            continue;
        }
        outline.append(line);
    }
    const QString result = outline.join(QLatin1Char('\n')).trimmed();
    // Counted in user-perceived characters; only a long outline needs the count.
    if (result.size() > m_maxOutputSize && text::graphemeCount(result) > m_maxOutputSize)
        return std::nullopt;
    return result;
}

} // namespace tandro
