// "analyze_build_errors": a build log read into a JSON analysis of its diagnostics, with severities.
#pragma once

#include "agent/ToolNames.h"
#include "agent/tools/ToolStrategy.h"

#include <QJsonObject>
#include <QList>

namespace tandro {

enum class BuildErrorType { error, warning };
enum class BuildErrorSeverity { critical, high, medium, low };

struct BuildError {
    // Empty for diagnostics without a position (a linker's undefined symbol).
    QString filePath;
    int lineNumber = 0;
    int columnNumber = 0;
    QString message;
    BuildErrorType type = BuildErrorType::error;
    BuildErrorSeverity severity = BuildErrorSeverity::low;

    bool operator==(const BuildError &) const = default;
};

QString severityText(BuildErrorSeverity severity);
// None for any other text.
std::optional<BuildErrorSeverity> severityFromText(const QString &text);

// "analyze_build_errors": compiler or build output turned into a JSON analysis
// of its diagnostics, with categories, severities and counts.
class AnalyzeBuildErrorsTool final : public ToolStrategy {
public:
    QString name() const override { return tool_names::analyzeBuildErrors.toString(); }
    QCoro::Task<QString> execute(ToolArguments arguments, ToolContext context, std::stop_token stop) override;

    // The recognised diagnostics of the text, one per line at most, in order.
    static QList<BuildError> parseBuildErrors(const QString &text);
    static std::optional<BuildError> parseErrorLine(const QString &line);
    static BuildErrorSeverity severityOf(const QString &message);
    static QString categorize(const QString &message);
    static bool isFixable(const QString &message);
    // {"errors": [...], "summary": {...}}
    static QJsonObject analyzeErrors(const QList<BuildError> &errors);
};

} // namespace tandro
