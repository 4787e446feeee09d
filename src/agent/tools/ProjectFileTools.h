// "file_tree", "read_files", "search_file_names" and "grep_project": the tools over the project's files.
#pragma once

#include <optional>

#include "agent/ToolNames.h"
#include "agent/tools/ToolStrategy.h"

namespace tandro {

// "file_tree": every project file, grouped by folder.
class FileTreeTool final : public ToolStrategy {
public:
    QString name() const override { return tool_names::fileTree.toString(); }
    QCoro::Task<QString> execute(ToolArguments arguments, ToolContext context, std::stop_token stop) override;
};

// "read_files": the contents of the named files of the project.
class ReadFilesTool final : public ToolStrategy {
public:
    QString name() const override { return tool_names::readFiles.toString(); }
    QCoro::Task<QString> execute(ToolArguments arguments, ToolContext context, std::stop_token stop) override;
    // The first file's error when a result read none of its files.
    static std::optional<QString> failureOf(const QString &result);
};

// "search_file_names": files whose relative path contains one of the "|"-separated texts.
class SearchFileNamesTool final : public ToolStrategy {
public:
    QString name() const override { return tool_names::searchFileNames.toString(); }
    QCoro::Task<QString> execute(ToolArguments arguments, ToolContext context, std::stop_token stop) override;
};

// "grep_project": lines of project files matching one of the "|"-separated expressions.
class GrepProjectTool final : public ToolStrategy {
public:
    QString name() const override { return tool_names::grepProject.toString(); }
    QCoro::Task<QString> execute(ToolArguments arguments, ToolContext context, std::stop_token stop) override;
};

} // namespace tandro
