#pragma once

#include "access/CopilotServiceProtocol.h"
#include "base/Async.h"
#include "base/Channel.h"
#include "base/OneShot.h"
#include "base/Clock.h"
#include "copilot/CopilotAccountRecords.h"
#include "copilot/CopilotConversationRecords.h"
#include "copilot/CopilotLSPClient.h"
#include "store/AuthRepository.h"
#include "store/ModelCatalogue.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <exception>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>

// The one object through which the application uses Copilot: it starts and
// stops the language server, signs the user in with the device flow, lists the
// chat models, registers the agent's tools, opens conversations and runs the
// tools the server invokes. Lives on the main thread.
namespace tandro {

class CopilotService : public QObject,
                       public CopilotServiceProtocol,
                       public CopilotStateProviderProtocol,
                       public CopilotSignOutProtocol {
    Q_OBJECT
public:
    // The preference that names the application user who owns the Copilot sign-in.
    static constexpr const char *associatedUserKey = "copilot_associated_tandro_user_id";

    struct ConversationState {
        QString conversationId;
        std::optional<QString> turnId;
        std::optional<ChannelWriter<CopilotChatChunk>> continuation;
        // The tools registered for the request that opened it.
        QSet<QString> tools;
        // The tool callback of the request that opened it: the server's tool
        // invocations for this conversation run here and nowhere else.
        CopilotToolInvocation onToolInvocation;
        // Ends the conversation when its reader drops the stream.
        std::shared_ptr<void> dropWatch;
    };

    // clock: sign-in polling and its expiry; null is the system clock.
    explicit CopilotService(CopilotLSPClient &client, Clock *clock = nullptr, QObject *parent = nullptr);
    ~CopilotService() override;

    // ---- state ----
    bool isConnected() const override { return m_isConnected; }
    CopilotAuthStatus authStatus() const override { return m_authStatus; }
    bool isAuthenticated() const override { return m_authStatus.isAuthenticated(); }
    QList<CopilotStateProviderProtocol::Model> availableModels() const override;
    // The chat models with all their fields, in the order they are offered.
    const QList<CopilotModel> &models() const { return m_availableModels; }
    std::optional<QString> selectedModelId() const { return m_selectedModelId; }
    std::optional<QString> workspaceRootPath() const { return m_workspaceRootPath; }
    const QMap<QString, ConversationState> &activeConversations() const { return m_activeConversations; }
    // The tools of the last registration the server accepted, not yet taken by
    // a conversation. The server may invoke a tool only while a conversation
    // opened after its registration is open.
    const QSet<QString> &registeredTools() const { return m_registeredTools; }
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
    QCoro::Task<void> checkStatus();
    // The user code and the verification address to show (both empty when
    // already signed in). Confirmation then polls on its own until the code
    // expires; a new sign-in replaces an earlier poller.
    QCoro::Task<std::pair<QString, QString>> signInInitiate();
    QCoro::Task<void> signInConfirm(QString userCode);
    QCoro::Task<void> signOut() override;
    QCoro::Task<void> fetchModels();

    // ---- tools and conversations ----
    void setOnToolInvocation(CopilotToolInvocation handler) override;
    const CopilotToolInvocation &onToolInvocation() const { return m_onToolInvocation; }
    void setOnContextRequest(CopilotLSPClient::ContextHandler handler);
    QCoro::Task<void> registerTools(QList<ToolDefinition> tools) override;
    QCoro::Task<QList<CopilotRegisteredTool>> registerCopilotTools(QList<ToolDefinition> tools);
    static CopilotToolInformation toolInformation(const ToolDefinition &tool);

    Channel<CopilotChatChunk> createConversation(QString message, std::optional<QString> model,
                                                 std::optional<QString> context) override;
    Channel<CopilotChatChunk> sendTurn(QString conversationId, QString message, std::optional<QString> model);
    void dispatchProgress(const ProgressNotification &notification);

Q_SIGNALS:
    void authStatusChanged();
    void isConnectedChanged();
    void availableModelsChanged();
    void selectedModelIdChanged();
    void workspaceRootPathChanged();
    void onToolInvocationChanged();
    void onContextRequestChanged();

private:
    static QCoro::Task<void> runProgressLoop(QPointer<CopilotService> self, std::stop_token stop);
    static QCoro::Task<void> runToolInvocationLoop(QPointer<CopilotService> self, std::stop_token stop);
    static QCoro::Task<void> pollSignInConfirm(QPointer<CopilotService> self, QString userCode, qint64 intervalSeconds,
                                               qint64 deadlineMs, std::stop_token stop);
    static QCoro::Task<QString> handleToolInvocationDirect(QPointer<CopilotService> self, QString toolName,
                                                           QJsonObject arguments,
                                                           CopilotLSPClient::ToolInvocationOrigin origin);
    static QCoro::Task<void> handleToolInvocationRequest(QPointer<CopilotService> self,
                                                         CopilotLSPClient::ToolInvocationRequest request);
    static QCoro::Task<void> openConversation(QPointer<CopilotService> self, QString token, QString method,
                                              QJsonObject params, std::stop_token readerGone);
    // The callback of the open request whose conversation and turn ids are
    // both those of the invocation and which registered the tool; else the
    // error to answer with.
    std::variant<CopilotToolInvocation, QString> toolInvocationFor(const QString &toolName,
                                                                   const CopilotLSPClient::ToolInvocationOrigin &origin) const;

    QCoro::Task<void> startOnce(QPointer<CopilotService> self);
    QCoro::Task<void> initialize();
    CopilotInitializeParams initializeParams() const;
    void installToolInvocationHandler();
    void handleServerTerminated(int exitCode);
    void disconnectState(const std::exception_ptr &conversationError);

    void registerConversation(const QString &token, ChannelWriter<CopilotChatChunk> continuation);
    // The reader of the conversation's stream is gone: the conversation ends
    // here, and no later tool invocation of it runs.
    void endDroppedConversation(const QString &token);
    // Resumes once the progress loop has dispatched `count` notifications of
    // this run, or will dispatch no more.
    static QCoro::Task<void> progressCaughtUp(QPointer<CopilotService> self, qint64 count);
    void releaseProgressWaiters(bool all);
    void updateConversationId(const QString &token, const QString &conversationId);
    void failConversation(const QString &token, const std::exception_ptr &error);
    void failAllConversations(const std::exception_ptr &error);

    void setAuthStatus(CopilotAuthStatus status);
    void setConnected(bool connected);
    void setModels(QList<CopilotModel> models);
    void setSelectedModelId(std::optional<QString> id);
    void clearAccount();
    QCoro::Task<void> signInAs(QString user);

    CopilotLSPClient &m_client;
    Clock &m_clock;
    CopilotAuthStatus m_authStatus;
    bool m_isConnected = false;
    QList<CopilotModel> m_availableModels;
    std::optional<QString> m_selectedModelId;
    std::optional<QString> m_workspaceRootPath;
    QMap<QString, ConversationState> m_activeConversations;
    CopilotToolInvocation m_onToolInvocation;
    CopilotLSPClient::ContextHandler m_onContextRequest;
    QSet<QString> m_registeredTools;
    // Progress notifications of this run dispatched so far, and the tool
    // invocations waiting for a count to be reached.
    qint64 m_progressDispatched = 0;
    bool m_progressOpen = false;
    std::vector<std::pair<qint64, OneShot<>>> m_progressWaiters;
    // Why the last server's conversations end, when it exited on its own.
    std::exception_ptr m_serverEndError;

    TaskHandle m_progressTask;
    TaskHandle m_toolInvocationTask;
    TaskHandle m_signInPoller;
    bool m_starting = false;
    // The outcome of the start in progress, shared by the callers that came later.
    OneShot<> m_startOutcome;
};

} // namespace tandro
