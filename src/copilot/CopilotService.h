// CopilotService: the one object through which the application uses Copilot, forwarding to its helpers.
#pragma once

#include "access/CopilotServiceProtocol.h"
#include "base/Clock.h"
#include "base/OneShot.h"
#include "copilot/CopilotAccountRecords.h"
#include "copilot/CopilotConversationRecords.h"
#include "copilot/CopilotConversations.h"
#include "copilot/CopilotLSPClient.h"
#include "copilot/CopilotSignIn.h"
#include "copilot/CopilotToolInvoker.h"
#include "store/AuthRepository.h"
#include "store/ModelCatalogue.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

// The one object through which the application uses Copilot: it starts and
// stops the language server and holds what the rest of the application reads
// (connection, sign-in, models, workspace). The work is done by collaborators,
// each with one responsibility, to which the service forwards:
// CopilotConversations (open conversations and their progress),
// CopilotToolInvoker (registering tools and running the server's
// invocations), CopilotSignIn (the account check and the device flow) and
// CopilotModelFetcher (the account's chat models). Lives on the main thread.
namespace tandro {

class CopilotService : public QObject,
                       public CopilotServiceProtocol,
                       public CopilotStateProviderProtocol,
                       public CopilotSignOutProtocol {
    Q_OBJECT
public:
    // The preference that names the application user who owns the Copilot sign-in.
    static constexpr const char *associatedUserKey = "copilot_associated_tandro_user_id";

    using ConversationState = CopilotConversationState;

    // clock: sign-in polling and its expiry; null is the system clock.
    explicit CopilotService(CopilotLSPClient &client, Clock *clock = nullptr, QObject *parent = nullptr);
    ~CopilotService() override;

    // ---- state ----
    bool isConnected() const override { return m_isConnected; }
    CopilotAuthStatus authStatus() const override { return m_signIn.status(); }
    bool isAuthenticated() const override { return m_signIn.status().isAuthenticated(); }
    QList<CopilotStateProviderProtocol::Model> availableModels() const override;
    // The chat models with all their fields, in the order they are offered.
    const QList<CopilotModel> &models() const { return m_availableModels; }
    std::optional<QString> selectedModelId() const { return m_selectedModelId; }
    std::optional<QString> workspaceRootPath() const { return m_workspaceRootPath; }
    const QMap<QString, ConversationState> &activeConversations() const { return m_conversations.active(); }
    // The tools of the last registration the server accepted, not yet taken by
    // a conversation. The server may invoke a tool only while a conversation
    // opened after its registration is open.
    const QSet<QString> &registeredTools() const { return m_tools.registeredTools(); }
    // The application's version (its QCoreApplication version), else "1.0.0".
    static QString appVersion();

    // ---- lifecycle ----
    // Launches and initialises the server, then checks the account. Returns at
    // once when connected; a start that arrives while one runs waits for it.
    // A failed initialise stops the process again.
    QCoro::Task<void> start() override;
    // Stops the server; open conversations end with an error. Never fails.
    QCoro::Task<void> stop() override;
    // An empty path is no project. A change while connected restarts the server.
    QCoro::Task<void> setWorkspaceRoot(QString path) override;
    QCoro::Task<void> setWorkspaceRootPath(std::optional<QString> path);
    // True when the Copilot sign-in belonged to another application user and was cleared.
    QCoro::Task<bool> checkUserAssociation(std::optional<QString> currentUserId);
    void associateWithUser(const QString &userId);

    // ---- account ----
    QCoro::Task<void> checkStatus() { return m_signIn.checkStatus(); }
    // The user code and the verification address to show (both empty when
    // already signed in). Confirmation then polls on its own until the code
    // expires; a new sign-in replaces an earlier poller.
    QCoro::Task<std::pair<QString, QString>> signInInitiate() { return m_signIn.initiate(); }
    QCoro::Task<void> signInConfirm(QString userCode) { return m_signIn.confirm(std::move(userCode)); }
    QCoro::Task<void> signOut() override;
    QCoro::Task<void> fetchModels();

    // ---- tools and conversations ----
    void setOnToolInvocation(CopilotToolInvocation handler) override { m_tools.setOnToolInvocation(std::move(handler)); }
    const CopilotToolInvocation &onToolInvocation() const { return m_tools.onToolInvocation(); }
    void setOnContextRequest(CopilotLSPClient::ContextHandler handler);
    QCoro::Task<void> registerTools(QList<ToolDefinition> tools) override;
    QCoro::Task<QList<CopilotRegisteredTool>> registerCopilotTools(QList<ToolDefinition> tools);
    static CopilotToolInformation toolInformation(const ToolDefinition &tool)
    {
        return CopilotToolInvoker::toolInformation(tool);
    }

    Channel<CopilotChatChunk> createConversation(QString message, std::optional<QString> model,
                                                 std::optional<QString> context) override;
    Channel<CopilotChatChunk> sendTurn(QString conversationId, QString message, std::optional<QString> model);
    void dispatchProgress(const ProgressNotification &notification) { m_conversations.dispatchProgress(notification); }

Q_SIGNALS:
    void authStatusChanged();
    void isConnectedChanged();
    void availableModelsChanged();
    void selectedModelIdChanged();
    void workspaceRootPathChanged();
    void onToolInvocationChanged();
    void onContextRequestChanged();

private:
    QCoro::Task<void> startOnce(QPointer<CopilotService> self);
    QCoro::Task<void> initialize();
    CopilotInitializeParams initializeParams() const;
    void handleServerTerminated(int exitCode);

    void setConnected(bool connected);
    void setModels(QList<CopilotModel> models);
    void setSelectedModelId(std::optional<QString> id);
    void clearAccount();

    CopilotLSPClient &m_client;
    Clock &m_clock;
    bool m_isConnected = false;
    QList<CopilotModel> m_availableModels;
    std::optional<QString> m_selectedModelId;
    std::optional<QString> m_workspaceRootPath;
    CopilotLSPClient::ContextHandler m_onContextRequest;
    // Declared in the order they depend on each other.
    CopilotConversations m_conversations;
    CopilotToolInvoker m_tools;
    CopilotSignIn m_signIn;

    bool m_starting = false;
    // The outcome of the start in progress, shared by the callers that came later.
    OneShot<> m_startOutcome;
};

} // namespace tandro
