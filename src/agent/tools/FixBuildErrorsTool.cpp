// The mechanical build fixes: a missing import, unclosed brackets, written back in one atomic replace.
#include "agent/tools/FixBuildErrorsTool.h"

#include "agent/tools/Logging.h"
#include "agent/tools/ProjectWalk.h"
#include "agent/tools/ToolErrors.h"
#include "agent/tools/XcodeBuildRunner.h"
#include "apply/ProjectFiles.h"
#include "base/Log.h"
#include "base/ProjectPath.h"
#include "base/ProjectRoot.h"
#include "base/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>

namespace tandro {

namespace {

// Repairs source files from a JSON build error analysis. The tool parses the list, then hands each
// error in turn to fixError, which checks its fields, picks a repair by type and resolves the path
// inside the project. A repair reads the whole file, lets withImportAdded or withBracketsClosed
// work out the new text in memory, and writes it back only if something changed. Since each repair
// reads its file again, a later error builds on what an earlier one wrote. A repair that fails or
// throws is counted and the next error follows, while a cancellation ends the run.
const QString fixerTag = QStringLiteral("AUTOFIX");

// The success flag picks which counter is raised, and the message goes to the log; the tool's
// answer carries just the two counts.
struct FixOutcome {
    bool success = false;
    QString message;
};

// Whether the text can be written as UTF-8: no unpaired surrogate.
bool isEncodableText(const QString &text)
{
    // A high surrogate followed by a low one is a valid pair, and the extra step passes over its
    // second half, which would otherwise be met alone and rejected.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return false;
    }
    return true;
}

// The "errors" array of the analysis, every element an object; nullopt otherwise.
std::optional<QJsonArray> analysisErrors(const QString &analysis)
{
    // Checked before the conversion because toUtf8 would substitute something else for a lone
    // surrogate, and the parser would then read a text that differs from the one passed in.
    if (!isEncodableText(analysis))
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(analysis.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue errors = document.object().value(QLatin1String("errors"));
    if (!errors.isArray())
        return std::nullopt;
    const QJsonArray list = errors.toArray();
    // One element that is not an object rejects the whole list before a file is touched. An empty
    // array passes, and the tool then reports 0 applied and 0 failed.
    for (const QJsonValue item : list) {
        if (!item.isObject())
            return std::nullopt;
    }
    return list;
}

// A source file's text; the encoding from its byte-order mark, else UTF-8.
// Throws when the file cannot be read or decoded.
QString readSourceText(const ProjectRoot &root, const QString &path)
{
    const std::optional<QByteArray> bytes = readProjectFile(root, path);
    if (!bytes)
        throw Error(QStringLiteral("Cannot read ") + path);
    // A file with a UTF-8 mark takes the strict path below, as one without a mark does. Malformed
    // bytes throw on either path, before anything could be written back from a damaged text.
    if (const auto encoding = QStringConverter::encodingForData(*bytes); encoding && *encoding != QStringConverter::Utf8) {
        QStringDecoder decoder(*encoding);
        QString text = decoder.decode(*bytes);
        if (decoder.hasError())
            throw Error(QStringLiteral("Cannot decode ") + path);
        return text;
    }
    if (auto text = text::decodeUtf8Strict(*bytes))
        return *text;
    throw Error(QStringLiteral("Cannot decode ") + path);
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

struct SplitSource {
    QStringList lines;
    // breaks[i] ends lines[i]; one fewer than lines.
    QStringList breaks;
};

// Lines at every line-break character, a carriage return and line feed
// counting as one break so that the file's breaks come back unchanged.
SplitSource splitSourceLines(const QString &text)
{
    SplitSource split;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text[i]))
            continue;
        const qsizetype breakLength =
            text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n') ? 2 : 1;
        split.lines.append(text.mid(start, i - start));
        split.breaks.append(text.mid(i, breakLength));
        // The loop's own step adds the last character, so a two-character break is passed as one:
        // in "a\r\nb" the break starts at 1, i moves to 2 and start to 3.
        i += breakLength - 1;
        start = i + 1;
    }
    // What follows the last break is a line too, even when it is empty, as in a text that ends
    // with a break. This keeps the lines one longer than the breaks, also for an empty text.
    split.lines.append(text.mid(start));
    return split;
}

// The inverse of splitSourceLines: with nothing inserted in between it gives back the exact text,
// mixed kinds of breaks included.
QString joinSourceLines(const SplitSource &split)
{
    QString text;
    for (qsizetype i = 0; i < split.lines.size(); ++i) {
        text += split.lines[i];
        if (i < split.breaks.size())
            text += split.breaks[i];
    }
    return text;
}

// The project's files are read and written through its folder's descriptor.
FixOutcome insertImport(const QString &projectPath, const QString &path, const QString &module)
{
    const std::shared_ptr<const ProjectRoot> root = openProjectRoot(projectPath, path);
    const QString text = readSourceText(*root, path);
    const std::optional<QString> changed = FixBuildErrorsTool::withImportAdded(text, module);
    // An import that is already there counts as a successful fix, though nothing is written.
    if (!changed)
        return {true, QStringLiteral("Import already exists")};
    writeProjectFile(*root, path, changed->toUtf8());
    return {true, QStringLiteral("Added import: import ") + module};
}

FixOutcome closeBrackets(const QString &projectPath, const QString &path, const QString &message)
{
    const std::shared_ptr<const ProjectRoot> root = openProjectRoot(projectPath, path);
    const QString text = readSourceText(*root, path);
    const QString changed = FixBuildErrorsTool::withBracketsClosed(text, message);
    // The text comes back equal when the message asks for neither bracket or no closing one is
    // missing. That counts as a failure, unlike an import that is already there.
    if (changed == text)
        return {false, QStringLiteral("No syntax fixes could be applied")};
    writeProjectFile(*root, path, changed.toUtf8());
    return {true, QStringLiteral("Applied basic syntax fixes")};
}

// The strings are taken by value so that they live in the coroutine's frame while the search is
// awaited. The runner is only pointed to and must outlive the wait; the caller's loop awaits each
// fix while its runner is still in scope.
QCoro::Task<FixOutcome> fixIdentifier(XcodeBuildRunner *runner, QString projectPath, QString path,
                                      QString message)
{
    // The first text between single quotes is taken: "cannot find 'Foo' in scope" gives Foo.
    static const QRegularExpression quoted(QStringLiteral("'([^']+)'"));
    const QRegularExpressionMatch match = quoted.match(message);
    if (!match.hasMatch())
        co_return FixOutcome{false, QStringLiteral("Could not extract identifier from message")};
    const QString identifier = match.captured(1);
    // A fixed-string search, and "--" so an identifier cannot read as an option.
    auto search = runner->runCommand(runner->toolchain().programs().grep, {QStringLiteral("-r"), QStringLiteral("-n"), QStringLiteral("-F"),
                                            QStringLiteral("--"), identifier, projectPath});
    const CommandResult found = co_await std::move(search);
    // grep exits with 0 only when a line matched, so an absent identifier and a failed search both
    // end here. The output is tested for being empty and not read further: the identifier itself
    // is passed on as the module.
    if (found.status != 0 || found.output.isEmpty())
        co_return FixOutcome{false, QStringLiteral("Identifier '") + identifier + QStringLiteral("' not found in project")};
    co_return insertImport(projectPath, path, identifier);
}

FixOutcome fixModule(const QString &projectPath, const QString &path, const QString &message)
{
    // The name must follow the colon directly or after white space, and start with a letter:
    // "module: Net2" gives Net2, while a quote in front of the name prevents a match.
    static const QRegularExpression modulePattern(QStringLiteral("module:\\s*([A-Za-z][A-Za-z0-9]*)"));
    const QRegularExpressionMatch match = modulePattern.match(message);
    if (!match.hasMatch())
        return {false, QStringLiteral("Could not extract module name")};
    return insertImport(projectPath, path, match.captured(1));
}

QCoro::Task<FixOutcome> fixError(XcodeBuildRunner *runner, QString projectPath, QJsonObject error)
{
    const QJsonValue type = error.value(QLatin1String("type"));
    const QJsonValue filePath = error.value(QLatin1String("filePath"));
    const QJsonValue message = error.value(QLatin1String("message"));
    // A missing key yields an undefined value, which is no string, so absent and wrongly typed
    // fields are refused alike.
    if (!type.isString() || !filePath.isString() || !message.isString())
        co_return FixOutcome{false, QStringLiteral("Invalid error data")};

    const QString kind = type.toString();
    const bool identifierFix = kind == QLatin1String("missing_identifier") || kind == QLatin1String("unresolved_identifier");
    const bool moduleFix = kind == QLatin1String("missing_module") || kind == QLatin1String("import_error");
    const bool syntaxFix = kind == QLatin1String("syntax_error");
    // Other kinds are turned away here, which is why the last return can take a syntax error for
    // granted.
    if (!identifierFix && !moduleFix && !syntaxFix)
        co_return FixOutcome{false, QStringLiteral("Unfixable error type: ") + kind};

    // Only files of the open project are ever changed.
    const std::optional<QString> path = resolveInProject(projectPath, filePath.toString());
    if (!path)
        co_return FixOutcome{false, QStringLiteral("File lies outside the project: ") + filePath.toString()};

    if (identifierFix) {
        auto fix = fixIdentifier(runner, projectPath, *path, message.toString());
        FixOutcome outcome = co_await std::move(fix);
        co_return outcome;
    }
    if (moduleFix)
        co_return fixModule(projectPath, *path, message.toString());
    co_return closeBrackets(projectPath, *path, message.toString());
}

} // namespace

std::optional<QString> FixBuildErrorsTool::withImportAdded(const QString &text, const QString &module)
{
    const QString importLine = QStringLiteral("import ") + module;
    if (text.contains(importLine))
        return std::nullopt;
    // A byte-order mark stays in front of everything.
    const QChar byteOrderMark(0xFEFF);
    // Left in place, the mark would keep a first line from being recognised as an import or a
    // comment in the scan below.
    const bool marked = text.startsWith(byteOrderMark);
    SplitSource split = splitSourceLines(marked ? text.mid(1) : text);

    // The index stays one past the last import seen; empty lines and lines that open a comment are
    // passed over without moving it. The lines "// a", "import A", "" and "code" give 2. Without a
    // leading import it stays 0, so the new line goes above the leading comments.
    qsizetype index = 0;
    for (qsizetype i = 0; i < split.lines.size(); ++i) {
        const QString &line = split.lines[i];
        if (line.startsWith(QLatin1String("import ")))
            index = i + 1;
        else if (!line.isEmpty() && !line.startsWith(QLatin1String("//")) && !line.startsWith(QLatin1String("/*")))
            break;
    }

    // The file's first break is reused so that a file with CR LF keeps to it; a text of a single
    // line has none to copy and gets a line feed.
    const QString lineBreak = split.breaks.isEmpty() ? QStringLiteral("\n") : split.breaks.first();
    // With "import A" and no break, the new line goes to position 1 and its break to position 0,
    // so joining puts the break between the two imports.
    split.lines.insert(index, importLine);
    // The new line takes a break of its own; after the last line the break
    // goes in front of it instead.
    split.breaks.insert(std::min(index, split.breaks.size()), lineBreak);
    return marked ? byteOrderMark + joinSourceLines(split) : joinSourceLines(split);
}

QString FixBuildErrorsTool::withBracketsClosed(const QString &text, const QString &message)
{
    QString fixed = text;
    auto closeMissing = [&fixed](QChar open, QChar close) {
        // Only the totals are compared: three opening and one closing add two at the very end, and
        // a surplus of closing ones changes nothing.
        const qsizetype missing = fixed.count(open) - fixed.count(close);
        if (missing > 0)
            fixed += QString(missing, close);
    };
    // Parentheses are closed before braces, so if the message names both and one of each is
    // missing, the text ends in ")}".
    if (message.contains(QLatin1String("expected ')'")))
        closeMissing(QLatin1Char('('), QLatin1Char(')'));
    if (message.contains(QLatin1String("expected '}'")))
        closeMissing(QLatin1Char('{'), QLatin1Char('}'));
    return fixed;
}

QCoro::Task<QString> FixBuildErrorsTool::execute(ToolArguments arguments, ToolContext context, std::stop_token stop)
{
    const QString analysis = args::requiredText(arguments, QStringLiteral("error_analysis"));
    const QString projectPath = projectRootText(context.projectPath);
    context.reportProgress(QStringLiteral("🔧 Applying automatic fixes..."));
    const std::optional<QJsonArray> errors = analysisErrors(analysis);
    if (!errors)
        throw ToolExecutorError::invalidParameter(QStringLiteral("error_analysis"));

    XcodeBuildRunner runner(context, stop);
    int fixed = 0;
    int failed = 0;
    for (const QJsonValue item : *errors) {
        FixOutcome outcome;
        // Each error has a try of its own, so an unreadable file costs one failed fix and the
        // remaining errors are still handled.
        try {
            auto fix = fixError(&runner, projectPath, item.toObject());
            outcome = co_await std::move(fix);
        } catch (const CancelledError &) {
            // A cancellation leaves the loop instead of counting as one more failed fix; files
            // already written stay changed.
            throw;
        } catch (const std::exception &e) {
            outcome = {false, errorMessage(e)};
        }
        (outcome.success ? fixed : failed) += 1;
        logLine(lcAgentTools(), outcome.success ? QStringLiteral("✅") : QStringLiteral("⚠️"), fixerTag, outcome.message);
    }
    co_return QStringLiteral("Auto-fix completed: %1 fix(es) applied, %2 failed").arg(fixed).arg(failed);
}

} // namespace tandro
