// What the chat routing needs of the Copilot language-server service: its chunks, status and calls.
#pragma once

#include "base/Channel.h"
#include "wire/ToolDefinition.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// What the chat routing needs of the Copilot language-server service. The
// Copilot client implements this interface; tests use a double.
namespace tandro {

// One report of a Copilot conversation.
struct CopilotChatChunk {
    enum class Type { toolCall, begin, content, end };
    enum class ToolCallStatus { running, completed, failed };

    Type type = Type::content;
    QString conversationId;
    std::optional<QString> turnId;
    // The answer text of a content report.
    std::optional<QString> content;
    // The follow-up suggestion of an end report, as the server sent it.
    std::optional<QJsonObject> followUp;
    std::optional<QString> title;
    // The payload of a tool-call report.
    QString toolName;
    ToolCallStatus toolStatus = ToolCallStatus::running;
    std::optional<QString> toolArguments;

    bool operator==(const CopilotChatChunk &) const = default;
};

// The state of the Copilot account.
struct CopilotAuthStatus {
    enum class Kind { authenticating, authenticated, error, disconnected };

    Kind kind = Kind::disconnected;
    // authenticating
    QString userCode;
    QString verificationUri;
    qint64 expiresIn = 0;
    // authenticated
    QString username;
    // error
    QString errorMessage;

    bool operator==(const CopilotAuthStatus &) const = default;

    bool isAuthenticated() const { return kind == Kind::authenticated; }
    bool isAuthenticating() const { return kind == Kind::authenticating; }

    static CopilotAuthStatus authenticated(QString username)
    {
        CopilotAuthStatus status;
        status.kind = Kind::authenticated;
        status.username = std::move(username);
        return status;
    }
    static CopilotAuthStatus disconnected() { return {}; }
};

// Runs one tool for the Copilot server: the tool's name and arguments, the
// result text or a failure.
using CopilotToolInvocation = std::function<QCoro::Task<QString>(QString toolName, QJsonObject arguments)>;

class CopilotServiceProtocol {
public:
    virtual ~CopilotServiceProtocol() = default;

    // True while the language server runs and has been initialised.
    virtual bool isConnected() const = 0;
    virtual CopilotAuthStatus authStatus() const = 0;

    // The callback for the tools the server asks the client to run; it stays
    // installed until replaced.
    virtual void setOnToolInvocation(CopilotToolInvocation handler) = 0;

    // Returns at once when connected; otherwise launches and initialises the
    // server. Fails with the failing step's error.
    virtual QCoro::Task<void> start() = 0;
    // Announces the tools to the server.
    virtual QCoro::Task<void> registerTools(QList<ToolDefinition> tools) = 0;
    // The project folder; a change restarts a running server. Never fails.
    virtual QCoro::Task<void> setWorkspaceRoot(QString path) = 0;
    // Opens a new conversation with the message (behind the context, when one
    // is given and not empty) and streams its reports; the stream ends after
    // the end report, or fails.
    virtual Channel<CopilotChatChunk> createConversation(QString message, std::optional<QString> model,
                                                         std::optional<QString> context) = 0;
};

} // namespace tandro
