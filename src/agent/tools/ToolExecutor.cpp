// Running one tool call: switches checked, arguments decoded, the result capped and errors mapped.
#include "agent/tools/ToolExecutor.h"

#include "agent/ToolNames.h"
#include "agent/tools/Logging.h"
#include "agent/tools/ProjectFileTools.h"
#include "agent/tools/DelegatedTools.h"
#include "agent/tools/ToolErrors.h"
#include "base/Error.h"
#include "base/Log.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace tandro {

namespace {
const QString mcpPrefix = QStringLiteral("mcp_");
const QString mcpToolNameKey = QStringLiteral("_mcp_tool_name");

// Tool-server tools are checked by the tool-server tool once it knows the
// server and the tool behind the name.
void refuseSwitchedOff(const QString &name, const ToolContext &context)
{
    if (context.toolSwitches && !name.startsWith(mcpPrefix) && context.toolSwitches->isSwitchedOff(name))
        throw ToolExecutorError::toolDisabled(name);
}
} // namespace

ToolExecutor::ToolExecutor(std::unique_ptr<ToolRegistry> registry, ToolContext context)
    : m_registry(std::move(registry)), m_context(std::move(context))
{
}

ToolArguments ToolExecutor::decodeArguments(const QString &text)
{
    // Tools without parameters are often called with no argument text at all.
    if (text.trimmed().isEmpty())
        return {};
    const QByteArray bytes = text.toUtf8();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (document.isObject())
        return document.object();
    // A text cut short fails where it ends: past its last character, or in
    // a word (true, false, null) that stops early.
    static const QRegularExpression partialWord(QStringLiteral("[:\\[,]\\s*(t|tr|tru|f|fa|fal|fals|n|nu|nul)$"));
    const QString trimmed = text.trimmed();
    if (error.error != QJsonParseError::NoError && trimmed.startsWith(u'{') &&
        (error.offset >= bytes.size() || partialWord.match(trimmed).hasMatch()))
        throw ToolExecutorError::argumentsCut();
    throw ToolExecutorError::argumentsNotObject();
}

bool ToolExecutor::argumentsAreObject(const QString &text)
{
    try {
        decodeArguments(text);
        return true;
    } catch (const ToolExecutorError &) {
        return false;
    }
}

qsizetype ToolExecutor::keptLength(QStringView text, qsizetype limitBytes)
{
    // A UTF-16 code unit is at most three bytes of UTF-8: short texts need no count.
    if (text.size() * 3 <= limitBytes)
        return text.size();
    qsizetype bytes = 0;
    qsizetype cut = 0;      // the first code unit left out
    qsizetype lineCut = -1; // just after the last line feed that fits
    for (; cut < text.size(); ++cut) {
        const char16_t c = text[cut].unicode();
        qsizetype size = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (QChar::isHighSurrogate(c) && cut + 1 < text.size() && text[cut + 1].isLowSurrogate())
            size = 4;
        if (bytes + size > limitBytes)
            break;
        bytes += size;
        if (size == 4)
            ++cut;
        if (c == u'\n')
            lineCut = cut + 1;
    }
    if (cut >= text.size())
        return text.size();
    // Whole lines where that keeps most of what fits; a line longer than
    // that (a one-line JSON answer, a minified file) is cut inside, so the
    // model still gets the part that fits rather than next to nothing.
    if (lineCut > 0 && lineCut >= cut / 2)
        cut = lineCut;
    return cut;
}

QString ToolExecutor::capResult(const QString &text, qsizetype limitBytes)
{
    const qsizetype cut = keptLength(text, limitBytes);
    if (cut >= text.size())
        return text;
    const QStringView rest = QStringView(text).mid(cut);
    const qsizetype restLines = rest.count(QLatin1Char('\n')) + (rest.endsWith(QLatin1Char('\n')) ? 0 : 1);
    QString out = text.left(cut);
    if (!out.isEmpty() && !out.endsWith(QLatin1Char('\n')))
        out += QLatin1Char('\n');
    out += QStringLiteral("\n[Result cut at %1 KiB: %2 more characters in %3 more lines were left out. Narrow the "
                          "call to see them: a more specific query, a smaller limit, a subfolder or fewer files.]\n")
               .arg(limitBytes / 1024)
               .arg(rest.size())
               .arg(restLines);
    return out;
}

std::optional<QString> ToolExecutor::failureInResult(const QString &toolName, const QString &result)
{
    if (toolName.startsWith(mcpPrefix))
        return MCPExecutorTool::errorOfAnswer(result);
    if (toolName == tool_names::readFiles)
        return ReadFilesTool::failureOf(result);
    return std::nullopt;
}

QCoro::Task<QString> ToolExecutor::execute(ToolCall toolCall, std::stop_token stop)
{
    const QString name = toolCall.function.name;
    // A stopped request starts nothing more.
    if (stop.stop_requested())
        throw CancelledError();
    logLine(lcAgentTools(), QStringLiteral("🔧"), {}, QStringLiteral("Executing tool: ") + name);
    ToolStrategy *strategy = m_registry->getStrategy(name);
    if (!strategy)
        throw ToolExecutorError::unknownTool(name);
    refuseSwitchedOff(name, m_context);

    ToolArguments arguments;
    try {
        arguments = decodeArguments(toolCall.function.arguments);
    } catch (const ToolExecutorError &e) {
        logLine(lcAgentTools(), QStringLiteral("❌"), {}, QStringLiteral("Tool '%1' not run: %2").arg(name, e.message()));
        throw;
    }
    if (name.startsWith(mcpPrefix))
        arguments.insert(mcpToolNameKey, name);

    QString result;
    try {
        auto task = strategy->execute(arguments, m_context, stop);
        result = co_await std::move(task);
    } catch (const ToolExecutorError &e) {
        logLine(lcAgentTools(), QStringLiteral("❌"), {}, QStringLiteral("Tool '%1' failed: %2").arg(name, e.message()));
        throw;
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &e) {
        const QString text = errorMessage(e);
        logLine(lcAgentTools(), QStringLiteral("❌"), {}, QStringLiteral("Tool '%1' failed with unexpected error: %2").arg(name, text));
        throw ToolExecutorError::executionFailed(text);
    }
    logLine(lcAgentTools(), QStringLiteral("✅"), {}, QStringLiteral("Tool '%1' completed successfully").arg(name));
    co_return capResult(result);
}

} // namespace tandro
