// CopilotToolInvoker: the agent's tools on the Copilot route, registered and run when the server asks.
#pragma once

#include "access/CopilotServiceProtocol.h"
#include "base/Async.h"
#include "copilot/CopilotConversationRecords.h"
#include "copilot/CopilotLSPClient.h"
#include "wire/ToolDefinition.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <stop_token>
#include <variant>

// The agent's tools on the Copilot route: registering them with the server,
// and running each tool the server invokes for the open request that both
// registered it and is named by the invocation's conversation and turn ids.
// Main thread.
namespace tandro {

class CopilotConversations;

class CopilotToolInvoker : public QObject {
    Q_OBJECT
public:
    // client and conversations must outlive this object.
    CopilotToolInvoker(CopilotLSPClient &client, CopilotConversations &conversations, QObject *parent = nullptr);

    // The tool callback the next request takes.
    void setOnToolInvocation(CopilotToolInvocation handler);
    const CopilotToolInvocation &onToolInvocation() const { return m_onToolInvocation; }

    // The tools of the last registration the server accepted, not yet taken by
    // a conversation.
    const QSet<QString> &registeredTools() const { return m_registeredTools; }
    // Hands them to the request that opens now: a later one registers its own.
    QSet<QString> takeRegisteredTools() { return std::exchange(m_registeredTools, {}); }
    QCoro::Task<QList<CopilotRegisteredTool>> registerTools(QList<ToolDefinition> tools);
    static CopilotToolInformation toolInformation(const ToolDefinition &tool);

    // Answers the invocations of the server that just started, until stop().
    void start();
    void stop() { m_loopTask.cancel(); }

    // The callback of the open request whose conversation and turn ids are
    // both those of the invocation and which registered the tool; else the
    // error to answer with.
    std::variant<CopilotToolInvocation, QString> toolInvocationFor(const QString &toolName,
                                                                   const CopilotLSPClient::ToolInvocationOrigin &origin) const;

Q_SIGNALS:
    void onToolInvocationChanged();

private:
    static QCoro::Task<QString> handleDirect(QPointer<CopilotToolInvoker> self, QString toolName, QJsonObject arguments,
                                             CopilotLSPClient::ToolInvocationOrigin origin);
    static QCoro::Task<void> runLoop(QPointer<CopilotToolInvoker> self, std::stop_token stop);
    static QCoro::Task<void> handleRequest(QPointer<CopilotToolInvoker> self,
                                           CopilotLSPClient::ToolInvocationRequest request);

    CopilotLSPClient &m_client;
    CopilotConversations &m_conversations;
    CopilotToolInvocation m_onToolInvocation;
    QSet<QString> m_registeredTools;
    TaskHandle m_loopTask;
};

} // namespace tandro
