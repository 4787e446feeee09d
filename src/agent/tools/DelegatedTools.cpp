// The semantic search, memory, tool-server and web search tools: arguments in, another service's result out.
#include "agent/tools/DelegatedTools.h"

#include "access/BackendRequests.h"
#include "agent/MCPToolConversion.h"
#include "agent/tools/ToolErrors.h"
#include "base/Text.h"
#include "store/MemoryRepository.h"

#include <QJsonArray>

namespace tandro {

namespace {

// Numbers from 1 and ends each item with a line break: "a" and "b" give "1. a" and "2. b" on two
// lines. An empty list gives empty text, so formatResponse checks for that before it writes a
// heading.
QString numberedList(const QStringList &items)
{
    QString out;
    for (qsizetype i = 0; i < items.size(); ++i)
        out += QString::number(i + 1) + QStringLiteral(". ") + items[i] + QLatin1Char('\n');
    return out;
}

// Reserved argument that carries the name under which the tool was offered.
// MCPExecutorTool::execute reads it and removes it before the other arguments go to the server.
const QString mcpNameKey = QStringLiteral("_mcp_tool_name");

} // namespace

// ---- semantic_search ------------------------------------------------------------

QString SemanticSearchTool::formatResults(const QString &query, const QList<SemanticSearchHit> &hits)
{
    if (hits.isEmpty())
        return QStringLiteral("## Semantic Search Results\n\n**Query:** ") + query +
               QStringLiteral("\n\n**Status:** No results found. The project may not be indexed yet. Ask the user to "
                              "index the project first.");
    // The count is filled into its own literal, not into the joined text, so a "%1" in the query
    // stays as typed.
    QString out = QStringLiteral("## Semantic Search Results\n\n**Query:** ") + query + QStringLiteral("\n\n") +
                  QStringLiteral("**Results:** %1 files found\n\n").arg(hits.size());
    for (qsizetype i = 0; i < hits.size(); ++i) {
        const SemanticSearchHit &hit = hits[i];
        // The similarity is a fraction, so 0.8731 is shown as 87.31%.
        const float percent = hit.similarity * 100.0f;
        out += QStringLiteral("### %1. ").arg(i + 1) + hit.fileName + QLatin1Char('\n');
        out += QStringLiteral("- **Path:** `") + hit.filePath + QStringLiteral("`\n");
        // A hit without a language is still listed, with "unknown" in its place.
        out += QStringLiteral("- **Language:** ") + hit.language.value_or(QStringLiteral("unknown")) + QLatin1Char('\n');
        out += QStringLiteral("- **Similarity:** ") + QString::asprintf("%.2f%%", double(percent)) + QLatin1Char('\n');
        out += QStringLiteral("- **Excerpt:**\n```\n") + hit.excerpt + QStringLiteral("\n```\n\n");
    }
    out += QStringLiteral("**Note:** Use the `read_files` tool to read the full content of relevant files.\n");
    return out;
}

// Runs the query against the project's code index. An unindexed project is answered with advice as
// a normal result, so the conversation can go on; other failures leave as exceptions. A search
// that works but finds nothing is handled in formatResults.
QCoro::Task<QString> SemanticSearchTool::execute(ToolArguments arguments, ToolContext context, std::stop_token stop)
{
    const QString query = args::requiredText(arguments, QStringLiteral("query"));
    const int limit = args::positiveInt(arguments, QStringLiteral("limit"), 5);
    context.reportProgress(QStringLiteral("🔍 Searching semantically..."));
    if (!context.codeIndex)
        throw Error(QStringLiteral("The project code index is not available"));

    QList<SemanticSearchHit> hits;
    QString failure;
    try {
        auto task = context.codeIndex->search(query, context.projectPath, limit, stop);
        hits = co_await std::move(task);
    } catch (const std::exception &e) {
        // The case is recognised by the word "indexed" in the message, in exactly this spelling.
        // Other exceptions are rethrown unchanged, with their type kept.
        if (!errorMessage(e).contains(QLatin1String("indexed")))
            throw;
        failure = errorMessage(e);
    }
    // The failure text serves as a flag here. It cannot be empty after a caught error, because it
    // contains "indexed"; the answer uses its own wording.
    if (!failure.isEmpty())
        co_return QStringLiteral("## Semantic Search Error\n\n**Query:** ") + query +
            QStringLiteral("\n\n**Error:** Project not indexed yet. The semantic search feature requires the project to "
                           "be indexed first.\n\n**Suggestion:** Ask the user to index the project using the indexing "
                           "feature in the UI.");
    co_return formatResults(query, hits);
}

// ---- save_memory ----------------------------------------------------------------

QCoro::Task<QString> SaveMemoryTool::execute(ToolArguments arguments, ToolContext context, std::stop_token)
{
    const QString title = args::requiredText(arguments, QStringLiteral("title"));
    const QString content = args::requiredText(arguments, QStringLiteral("content"));
    QStringList tags;
    // Entries that are not strings are skipped, and a missing "tags" value reads as an empty
    // array, so tags are optional.
    for (const QJsonValue &tag : arguments.value(QStringLiteral("tags")).toArray())
        if (tag.isString())
            tags.append(tag.toString());
    context.reportProgress(QStringLiteral("💾 Saving memory..."));
    if (!context.memoryRepository)
        throw ToolExecutorError::executionFailed(QStringLiteral("Memory repository not available"));

    // Declared outside the try block because the answer below is built from the stored entity,
    // including the id it was given. An exception from the repository is turned into an
    // executionFailed with a prefix that names the step.
    MemoryEntity memory;
    try {
        auto task = context.memoryRepository->createMemory(title, content, tags, context.projectPath);
        memory = co_await std::move(task);
    } catch (const std::exception &e) {
        throw ToolExecutorError::executionFailed(QStringLiteral("Failed to save memory: ") + errorMessage(e));
    }
    QString out = QStringLiteral("## Memory Saved Successfully\n\n**Title:** ") + memory.title +
                  QStringLiteral("\n**ID:** ") + text::uuidText(memory.id) + QLatin1Char('\n');
    if (!tags.isEmpty())
        out += QStringLiteral("**Tags:** ") + tags.join(QStringLiteral(", ")) + QLatin1Char('\n');
    out += QStringLiteral("\nThe memory has been saved and can be retrieved later.");
    co_return out;
}

// ---- mcp_tool -------------------------------------------------------------------

std::optional<MCPExecutorTool::NameParts> MCPExecutorTool::parseName(const QString &name)
{
    if (!name.startsWith(QLatin1String("mcp_")))
        return std::nullopt;
    const QString rest = name.mid(4);
    const qsizetype underscore = rest.indexOf(QLatin1Char('_'));
    // Both parts must be non-empty. "mcp_files" has no second underscore (-1), "mcp__read" has it
    // at 0 and "mcp_files_" has it at the end; all three are refused.
    if (underscore <= 0 || underscore == rest.size() - 1)
        return std::nullopt;
    return NameParts{rest.left(underscore), rest.mid(underscore + 1)};
}

// Reads back the text that formatAnswer writes for an error, so the heading and the marker must
// match that method letter for letter. Text with another heading gives none, meaning the call did
// not report an error. The message runs to the end of the text, so one of several lines is kept
// whole.
std::optional<QString> MCPExecutorTool::errorOfAnswer(const QString &result)
{
    if (!result.startsWith(QLatin1String("## MCP Tool Error\n")))
        return std::nullopt;
    const QLatin1String marker("\n**Error:** ");
    const qsizetype at = result.indexOf(marker);
    return at < 0 ? QStringLiteral("Unknown error") : result.mid(at + marker.size());
}

QString MCPExecutorTool::formatAnswer(const QString &server, const QString &tool, const ToolServerAnswer &answer)
{
    const QString header = QStringLiteral("\n**Server:** ") + server + QStringLiteral("\n**Tool:** ") + tool;
    // An answer that does not say whether it is an error counts as a success. For an error the
    // text of the first content item is used; without one the message is "Unknown error".
    if (answer.isError.value_or(false)) {
        QString message = QStringLiteral("Unknown error");
        if (!answer.content.isEmpty() && answer.content.first().text)
            message = *answer.content.first().text;
        return QStringLiteral("## MCP Tool Error\n") + header + QStringLiteral("\n**Error:** ") + message;
    }
    QStringList parts;
    // Each item adds one part, in the server's order. Images and audio are replaced by a short
    // note with their MIME type, since the result is plain text. The two last branches take the
    // remaining types, and also a resource link without text, which becomes "[Content:
    // resource_link]".
    for (const ToolServerContent &item : answer.content) {
        if (item.type == QLatin1String("text"))
            parts.append(item.text.value_or(QString()));
        else if (item.type == QLatin1String("image"))
            parts.append(QStringLiteral("[Image: ") + item.mimeType.value_or(QStringLiteral("unknown")) + QLatin1Char(']'));
        else if (item.type == QLatin1String("audio"))
            parts.append(QStringLiteral("[Audio: ") + item.mimeType.value_or(QStringLiteral("unknown")) + QLatin1Char(']'));
        else if (item.type == QLatin1String("resource"))
            parts.append(item.text.value_or(QStringLiteral("[Resource]")));
        else if (item.type == QLatin1String("resource_link") && item.text)
            parts.append(QStringLiteral("[Resource link: ") + *item.text + QLatin1Char(']'));
        else if (item.text)
            parts.append(QStringLiteral("[Content: ") + item.type + QStringLiteral("] ") + *item.text);
        else
            parts.append(QStringLiteral("[Content: ") + item.type + QLatin1Char(']'));
    }
    return QStringLiteral("## MCP Tool Result\n") + header + QStringLiteral("\n\n") + parts.join(QLatin1Char('\n'));
}

// Finds the server and tool behind the offered name, checks that the server is ready and the tool
// is not switched off, then forwards the call. An error reported by the server comes back as
// formatted text, while a bad name, a missing connection or a switched-off tool throws.
QCoro::Task<QString> MCPExecutorTool::execute(ToolArguments arguments, ToolContext context, std::stop_token stop)
{
    const QString fullName = args::requiredText(arguments, mcpNameKey);
    context.reportProgress(QStringLiteral("🔌 Calling MCP tool..."));

    // The offered list of this request knows the server and tool behind every
    // name it offered, shortened or not; other names are read by their form.
    QString server;
    QString tool;
    std::optional<QUuid> serverId;
    if (auto entry = context.mcpToolNames.resolve(fullName)) {
        // With a known server id this name does not take part in the lookup below; it is used in
        // the error message and in the answer's header.
        server = MCPToolConversion::sanitizedToolName(entry->serverName);
        tool = entry->toolName;
        serverId = entry->serverId;
    } else if (auto parts = parseName(fullName)) {
        server = parts->server;
        tool = parts->tool;
    } else {
        throw ToolExecutorError::invalidMCPToolName(fullName);
    }

    std::optional<ToolServerConnection> connection;
    if (context.toolServers) {
        for (const ToolServerConnection &candidate : context.toolServers->connections()) {
            // Without an id the server is known by its sanitized name, so the candidate's name
            // must go through the same conversion before the two are compared.
            const bool same = serverId ? candidate.id == *serverId
                                       : MCPToolConversion::sanitizedToolName(candidate.serverName) == server;
            // The first match is kept, but a ready one replaces it. If two servers share a
            // sanitized name and the first is not ready, the call goes to the second.
            if (same && (!connection || candidate.state == ToolServerState::ready))
                connection = candidate;
        }
    }
    // Past this check toolServers is known to be present, because a connection can only come from
    // its list. The call further down relies on that.
    if (!connection || connection->state != ToolServerState::ready)
        throw ToolExecutorError::mcpServerNotConnected(server);
    // Checked at the time of the call and by the connection's id, so a tool switched off after it
    // was offered is refused too.
    if (context.toolSwitches && context.toolSwitches->isMCPToolSwitchedOff(connection->id, tool))
        throw ToolExecutorError::toolDisabled(fullName);

    // The server must receive the tool's own arguments and nothing else. The object is this
    // coroutine's own copy, so the caller's arguments keep the entry.
    arguments.remove(mcpNameKey);
    auto task = context.toolServers->callTool(connection->id, tool, arguments, stop);
    const ToolServerAnswer answer = co_await std::move(task);
    co_return formatAnswer(server, tool, answer);
}

// ---- web_search -----------------------------------------------------------------

QString WebSearchTool::formatResponse(const QString &query, const SearchResponse &response)
{
    QString out = QStringLiteral("## Web Search Results\n\n**Query:** ") + query + QStringLiteral("\n\n**Content:**\n") +
                  response.content + QStringLiteral("\n\n");
    // Sources and related questions appear with their headings only when there are any, so the
    // answer has no empty sections.
    if (!response.citations.isEmpty())
        out += QStringLiteral("**Sources:**\n") + numberedList(response.citations) + QLatin1Char('\n');
    if (!response.related_questions.isEmpty())
        out += QStringLiteral("**Related Questions:**\n") + numberedList(response.related_questions) + QLatin1Char('\n');
    // The input count is optional and reads as 0 when the provider leaves it out: no input count
    // and 120 output tokens are shown as 120.
    const qint64 tokens = response.usage.input_tokens.value_or(0) + response.usage.output_tokens;
    out += QStringLiteral("**Search Info:**\n- Model: ") + response.model + QStringLiteral("\n- Provider: ") +
           response.provider + QStringLiteral("\n- Tokens used: ") + QString::number(tokens) +
           QStringLiteral("\n- Latency: ") + QString::number(response.latency_ms) + QStringLiteral("ms\n");
    return out;
}

// Model and recency fall back to "sonar" and "month" when the arguments leave them out.
QCoro::Task<QString> WebSearchTool::execute(ToolArguments arguments, ToolContext context, std::stop_token stop)
{
    const QString query = args::requiredText(arguments, QStringLiteral("query"));
    const QString model = args::optionalText(arguments, QStringLiteral("model")).value_or(QStringLiteral("sonar"));
    const QString recency =
        args::optionalText(arguments, QStringLiteral("recency_filter")).value_or(QStringLiteral("month"));
    context.reportProgress(QStringLiteral("🔍 Searching the web..."));
    // Must come before the call below, which dereferences the pointer.
    if (!context.apiService)
        throw Error(QStringLiteral("The backend client is not available"));
    auto task = search(*context.apiService, query, model, 0.2, 1024, true, false, true, recency, stop);
    const SearchResponse response = co_await std::move(task);
    co_return formatResponse(query, response);
}

} // namespace tandro
