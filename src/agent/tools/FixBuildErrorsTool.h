// "fix_build_errors": a few mechanical repairs of a build's diagnostics, inside the project only.
#pragma once

#include "agent/ToolNames.h"
#include "agent/tools/ToolStrategy.h"

namespace tandro {

// "fix_build_errors": a few mechanical repairs for the diagnostics of a build
// error analysis (a missing import line, unclosed parentheses or braces at the
// end of a file). Only files inside the project are changed, each in one
// atomic replacement. Not offered to models.
class FixBuildErrorsTool final : public ToolStrategy {
public:
    QString name() const override { return tool_names::fixBuildErrors.toString(); }
    QCoro::Task<QString> execute(ToolArguments arguments, ToolContext context, std::stop_token stop) override;

    // The file's text after adding "import <module>" below its leading
    // import lines, keeping its line breaks; nullopt when a line already
    // holds that import.
    static std::optional<QString> withImportAdded(const QString &text, const QString &module);
    // The file's text with missing closing parentheses or braces appended,
    // as the compiler's message asks for.
    static QString withBracketsClosed(const QString &text, const QString &message);
};

} // namespace tandro
