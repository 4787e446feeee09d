// The diagnostic line forms of compilers and linkers, and how each is read into a build error.
#include "agent/tools/AnalyzeBuildErrorsTool.h"

#include "agent/tools/Logging.h"
#include "base/Log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>

namespace tandro {

namespace {

// How the groups of each recognised form map to the fields.
enum class Form {
    kindFirst,     // "error: path:line:col: message" (the kind is fixed by the expression)
    compilerLine,  // "path:line:col: error: message" or "path:line: warning: message"
    positionless,  // linker and compiler texts without a file position
};

// For kindFirst and positionless the type given here is final. For compilerLine it is a starting
// value that parseErrorLine replaces with the word found in the line.
struct Pattern {
    QRegularExpression expression;
    Form form;
    BuildErrorType type;
};

// Order matters, because parseErrorLine stops at the first match. The forms with a position come
// before those without, so "a.swift:3:5: error: Cannot find 'x' in scope" keeps its path and line.
// Matching is case-sensitive here, unlike the lower-cased checks in severityOf and categorize.
const QList<Pattern> &patterns()
{
    static const QList<Pattern> list = {
        {QRegularExpression(QStringLiteral(R"(error:\s*([^:]+):(\d+):(\d+):\s*(.+))")), Form::kindFirst,
         BuildErrorType::error},
        {QRegularExpression(QStringLiteral(R"(warning:\s*([^:]+):(\d+):(\d+):\s*(.+))")), Form::kindFirst,
         BuildErrorType::warning},
        {QRegularExpression(QStringLiteral(R"(([^:]+):(\d+):\s*(error|warning):\s*(.+))")), Form::compilerLine,
         BuildErrorType::error},
        {QRegularExpression(QStringLiteral(R"(Undefined symbol:\s*(.+))")), Form::positionless, BuildErrorType::error},
        {QRegularExpression(QStringLiteral(R"(Missing required module:\s*(.+))")), Form::positionless,
         BuildErrorType::error},
        {QRegularExpression(QStringLiteral(R"(Cannot find '([^']+)' in scope)")), Form::positionless,
         BuildErrorType::error},
        {QRegularExpression(QStringLiteral(R"(Use of unresolved identifier:\s*(.+))")), Form::positionless,
         BuildErrorType::error},
    };
    return list;
}

// Text that is not a number, or is too large for an int, gives 0, the value BuildError also holds
// when a diagnostic has no position.
int numberOrZero(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

// The empty check is needed because all_of is true for an empty range.
bool isDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

// isFixable looks for these in a lower-cased message, so an entry with a capital letter would not
// match.
const char *const fixableMarks[] = {"cannot find", "unresolved identifier", "missing required module",
                                    "undefined symbol", "import"};

} // namespace

// The words go into the JSON analysis and are also what severityFromText compares with, so a
// change here affects both directions. Low leaves the switch and shares the final return.
QString severityText(BuildErrorSeverity severity)
{
    switch (severity) {
    case BuildErrorSeverity::critical:
        return QStringLiteral("critical");
    case BuildErrorSeverity::high:
        return QStringLiteral("high");
    case BuildErrorSeverity::medium:
        return QStringLiteral("medium");
    case BuildErrorSeverity::low:
        break;
    }
    return QStringLiteral("low");
}

std::optional<BuildErrorSeverity> severityFromText(const QString &text)
{
    // Reverses severityText by trying each severity, so the words are spelled in one place. The
    // comparison is exact: "high" is found, "High" gives none. A new severity must be added to
    // this list as well.
    for (auto s : {BuildErrorSeverity::critical, BuildErrorSeverity::high, BuildErrorSeverity::medium,
                   BuildErrorSeverity::low})
        if (severityText(s) == text)
            return s;
    return std::nullopt;
}

// Builds the error from the first pattern that matches. The expressions are not anchored, so a
// diagnostic is also found behind other text on the line.
std::optional<BuildError> AnalyzeBuildErrorsTool::parseErrorLine(const QString &line)
{
    for (const Pattern &pattern : patterns()) {
        const QRegularExpressionMatch match = pattern.expression.match(line);
        if (!match.hasMatch())
            continue;
        BuildError error;
        error.type = pattern.type;
        switch (pattern.form) {
        case Form::kindFirst:
            error.filePath = match.captured(1).trimmed();
            error.lineNumber = numberOrZero(match.captured(2));
            error.columnNumber = numberOrZero(match.captured(3));
            error.message = match.captured(4).trimmed();
            break;
        case Form::compilerLine: {
            // On "path:line:col: error: message" the leftmost match begins at the
            // line number: the path is then what stands before it.
            const QString first = match.captured(1);
            const qsizetype start = match.capturedStart(1);
            if (isDigits(first.trimmed()) && start > 0 && line[start - 1] == QLatin1Char(':')) {
                error.filePath = line.left(start - 1).trimmed();
                error.lineNumber = numberOrZero(first);
                error.columnNumber = numberOrZero(match.captured(2));
            } else {
                error.filePath = first.trimmed();
                error.lineNumber = numberOrZero(match.captured(2));
            }
            error.type = match.captured(3) == QLatin1String("warning") ? BuildErrorType::warning : BuildErrorType::error;
            error.message = match.captured(4).trimmed();
            break;
        }
        case Form::positionless:
            // Group 0 is the whole matched text. The message must keep words such as "Undefined
            // symbol", because severityOf, categorize and isFixable recognise it by them; the bare
            // name would lose them.
            error.message = match.captured(0).trimmed();
            break;
        }
        // Has to follow the switch, which fills in the message that the severity is derived from.
        error.severity = severityOf(error.message);
        return error;
    }
    return std::nullopt;
}

// Each line is read on its own, so a diagnostic that appears twice in the log is listed twice.
// Text without a recognised line gives an empty list.
QList<BuildError> AnalyzeBuildErrorsTool::parseBuildErrors(const QString &text)
{
    QList<BuildError> errors;
    for (const QString &line : text.split(QLatin1Char('\n')))
        if (auto error = parseErrorLine(line))
            errors.append(*error);
    return errors;
}

// The checks run from the most severe down and the first hit decides: "Cannot find 'x', expected a
// type" is high, although it also contains a medium word.
BuildErrorSeverity AnalyzeBuildErrorsTool::severityOf(const QString &message)
{
    const QString lower = message.toLower();
    if (lower.contains(QLatin1String("undefined symbol")) || lower.contains(QLatin1String("missing required module")))
        return BuildErrorSeverity::critical;
    if (lower.contains(QLatin1String("cannot find")) || lower.contains(QLatin1String("unresolved identifier")))
        return BuildErrorSeverity::high;
    if (lower.contains(QLatin1String("syntax")) || lower.contains(QLatin1String("expected")))
        return BuildErrorSeverity::medium;
    return BuildErrorSeverity::low;
}

// The first rule found in the message wins, so the order of the table is part of the result.
// "Cannot find 'import' in scope" becomes missing_identifier, not import_error. Marks are plain
// substrings and must be lower case; "unexpected token" therefore counts as syntax_error.
QString AnalyzeBuildErrorsTool::categorize(const QString &message)
{
    static const std::pair<const char *, const char *> rules[] = {
        {"undefined symbol", "undefined_symbol"},
        {"missing required module", "missing_module"},
        {"cannot find", "missing_identifier"},
        {"unresolved identifier", "unresolved_identifier"},
        {"syntax", "syntax_error"},
        {"expected", "syntax_error"},
        {"import", "import_error"},
    };
    const QString lower = message.toLower();
    for (const auto &[mark, category] : rules)
        if (lower.contains(QLatin1String(mark)))
            return QLatin1String(category);
    return QStringLiteral("unknown");
}

// Judged by wording alone: "Undefined symbol: _main" is fixable, "expected ';'" is not.
bool AnalyzeBuildErrorsTool::isFixable(const QString &message)
{
    const QString lower = message.toLower();
    return std::any_of(std::begin(fixableMarks), std::end(fixableMarks),
                       [&](const char *mark) { return lower.contains(QLatin1String(mark)); });
}

QJsonObject AnalyzeBuildErrorsTool::analyzeErrors(const QList<BuildError> &errors)
{
    QJsonObject errorTypes;
    int fixable = 0;
    QJsonArray list;
    for (const BuildError &error : errors) {
        const QString category = categorize(error.message);
        // A category not yet in the object reads as 0, so its first error stores 1 and later ones
        // count up.
        errorTypes.insert(category, errorTypes.value(category).toInt() + 1);
        const bool canFix = isFixable(error.message);
        fixable += canFix ? 1 : 0;
        // The "type" entry carries the category, not whether the diagnostic was an error or a
        // warning.
        list.append(QJsonObject{
            {QStringLiteral("filePath"), error.filePath},
            {QStringLiteral("lineNumber"), error.lineNumber},
            {QStringLiteral("message"), error.message},
            {QStringLiteral("type"), category},
            {QStringLiteral("severity"), severityText(error.severity)},
            {QStringLiteral("fixable"), canFix},
        });
    }
    // Warnings are counted along with errors. Five diagnostics with two fixable ones give a
    // totalErrors of 5, a fixableCount of 2 and an unfixableCount of 3.
    const QJsonObject summary{
        {QStringLiteral("totalErrors"), int(errors.size())},
        {QStringLiteral("errorTypes"), errorTypes},
        {QStringLiteral("fixableCount"), fixable},
        {QStringLiteral("unfixableCount"), int(errors.size()) - fixable},
    };
    return QJsonObject{{QStringLiteral("errors"), list}, {QStringLiteral("summary"), summary}};
}

// A log without recognised diagnostics is not a failure: the answer is then the same JSON shape
// with an empty list and zero counts.
QCoro::Task<QString> AnalyzeBuildErrorsTool::execute(ToolArguments arguments, ToolContext context, std::stop_token)
{
    const QString output = args::requiredText(arguments, QStringLiteral("error_output"));
    context.reportProgress(QStringLiteral("🔍 Analyzing build errors..."));
    const QList<BuildError> errors = parseBuildErrors(output);
    const QString text = QString::fromUtf8(QJsonDocument(analyzeErrors(errors)).toJson(QJsonDocument::Indented));
    logLine(lcAgentTools(), QStringLiteral("📊"), {}, QStringLiteral("Analysis completed: %1 error(s) found").arg(errors.size()));
    co_return text;
}

} // namespace tandro
