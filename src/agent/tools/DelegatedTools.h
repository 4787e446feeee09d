// The tools whose work another service does: the code index, the memory store, a tool server, web search.
#pragma once

#include "agent/ToolNames.h"
#include "agent/tools/ToolStrategy.h"
#include "wire/SearchRecords.h"

#include <optional>

namespace tandro {

// The tools whose work another part does: the code index, the memory store,
// a tool server, the backend's web search.

// "semantic_search": the project files most similar to a description, from the code index.
class SemanticSearchTool final : public ToolStrategy {
public:
    QString name() const override { return tool_names::semanticSearch.toString(); }
    QCoro::Task<QString> execute(ToolArguments arguments, ToolContext context, std::stop_token stop) override;
    static QString formatResults(const QString &query, const QList<SemanticSearchHit> &hits);
};

// "save_memory": stores a project memory.
class SaveMemoryTool final : public ToolStrategy {
public:
    QString name() const override { return tool_names::saveMemory.toString(); }
    QCoro::Task<QString> execute(ToolArguments arguments, ToolContext context, std::stop_token stop) override;
};

// "mcp_tool": every "mcp_" name, run on its tool server.
class MCPExecutorTool final : public ToolStrategy {
public:
    QString name() const override { return tool_names::mcpTool.toString(); }
    QCoro::Task<QString> execute(ToolArguments arguments, ToolContext context, std::stop_token stop) override;

    // "mcp_<server>_<tool>": the server part is up to the first "_" after the
    // prefix. None when the name has no such form.
    struct NameParts {
        QString server;
        QString tool;
    };
    static std::optional<NameParts> parseName(const QString &name);
    static QString formatAnswer(const QString &server, const QString &tool, const ToolServerAnswer &answer);
    // The server's error text when a result is formatAnswer's error form.
    static std::optional<QString> errorOfAnswer(const QString &result);
};

// "web_search": the backend's web search. Not registered.
class WebSearchTool final : public ToolStrategy {
public:
    QString name() const override { return tool_names::webSearch.toString(); }
    QCoro::Task<QString> execute(ToolArguments arguments, ToolContext context, std::stop_token stop) override;
    static QString formatResponse(const QString &query, const SearchResponse &response);
};

} // namespace tandro
