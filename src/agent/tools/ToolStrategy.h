// ToolStrategy: one tool the model can call by name, the context of every run, and argument readers.
#pragma once

#include "agent/MCPToolConversion.h"
#include "agent/tools/ToolServerClientAndSwitches.h"
#include "base/Clock.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tandro {

class APIService;
class MemoryRepository;
class Toolchain;

// The arguments of one call: the model's JSON object (empty when it sent none
// or something that is not an object).
using ToolArguments = QJsonObject;

// What every run of a tool gets; built once per request and copied into each run.
struct ToolContext {
    // The open project folder, absolute.
    QString projectPath;
    // The backend client (web search).
    APIService *apiService = nullptr;
    // The project code index (semantic search).
    std::shared_ptr<CodeIndexSearchProtocol> codeIndex;
    // The tool-server client.
    std::shared_ptr<ToolServerClientProtocol> toolServers;
    // Project memories; absent when the store is not available.
    std::shared_ptr<MemoryRepository> memoryRepository;
    // The tool-server tools offered with this request, under their offered names.
    MCPToolNames mcpToolNames;
    // The user's switches; absent means every tool may run.
    std::shared_ptr<const ToolSwitchesProtocol> toolSwitches;
    // Time limits are measured on this clock; null means Clock::system().
    Clock *clock = nullptr;
    // The build tools' programs; null means Toolchain::system().
    std::shared_ptr<const Toolchain> toolchain;
    // Status texts of long tools, when someone listens.
    std::function<void(const QString &)> onProgressUpdate;

    Clock &clockOrSystem() const { return clock ? *clock : Clock::system(); }
    void reportProgress(const QString &text) const
    {
        if (onProgressUpdate)
            onProgressUpdate(text);
    }
};

// One tool the model can call by name. Implementations keep no state between calls.
class ToolStrategy {
public:
    virtual ~ToolStrategy() = default;
    virtual QString name() const = 0;
    // The text that goes back to the model. Throws ToolExecutorError for the
    // tool's own failures; anything else is reported by the executor.
    virtual QCoro::Task<QString> execute(ToolArguments arguments, ToolContext context, std::stop_token stop) = 0;
};

// Reading the loosely typed arguments.
namespace args {
// A text under key; ToolExecutorError::missingParameter when absent or of another kind.
QString requiredText(const ToolArguments &arguments, const QString &key);
// A text under key, or none when absent or of another kind.
std::optional<QString> optionalText(const ToolArguments &arguments, const QString &key);
// An array of texts (every element a text); missingParameter otherwise.
QStringList requiredTextList(const ToolArguments &arguments, const QString &key);
// A whole number under key; the fallback when absent, of another kind or below 1.
int positiveInt(const ToolArguments &arguments, const QString &key, int fallback);
} // namespace args

} // namespace tandro
