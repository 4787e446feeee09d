// ProviderAPIService: where each chat request goes (a user-key provider, Copilot, the backend) and how.
#pragma once

#include "access/APIService.h"
#include "access/BYOKConfiguration.h"
#include "access/BYOKKeychainManager.h"
#include "access/CopilotServiceProtocol.h"
#include "access/HttpSession.h"
#include "access/OpenAICompatibleClient.h"
#include "access/XcodeObserverProtocol.h"
#include "base/Channel.h"
#include "store/CustomModelRepository.h"
#include "wire/MessagePayload.h"
#include "wire/StreamChunk.h"
#include "wire/ToolDefinition.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace tandro {

// Where one chat request goes.
struct ProviderRoute {
    enum class Kind { openAICompatible, copilot, tandroAPI };

    Kind kind = Kind::tandroAPI;
    // openAICompatible: the connection to use.
    std::optional<BYOKConfiguration> configuration;
    // copilot: the Copilot model id without its "copilot:" prefix.
    QString copilotModel;

    bool operator==(const ProviderRoute &) const = default;

    static ProviderRoute openAICompatible(BYOKConfiguration configuration);
    static ProviderRoute copilot(QString model);
    static ProviderRoute tandroAPI();
};

// The JSON schema of a tool's parameters as OpenAI-compatible providers take it.
using ToolSchemaMaker = std::function<QJsonObject(const ToolDefinition &tool)>;
// Shows the user a warning about a request that went on with less than it
// asked for (title, message).
using ProviderWarningSink = std::function<void(const QString &title, const QString &message)>;

// The one entry through which the chat gets a streamed model answer. It
// decides per request whether the company backend, a provider reached with
// the user's own key, or Copilot answers, and hands back one stream of events
// of the same shape whatever the route. Main thread only.
class ProviderAPIService : public QObject {
    Q_OBJECT
public:
    // copilotService and xcodeObserver may be null (no Copilot route, no
    // project folder). toolSchema gives the schema of tools sent to providers;
    // without it a tool's own parameters are sent. session carries the
    // user-key requests; a new one when null.
    ProviderAPIService(std::shared_ptr<APIService> apiService, std::shared_ptr<BYOKKeychainManager> byokKeychainManager,
                       std::shared_ptr<CustomModelRepository> customModelRepository,
                       std::shared_ptr<CopilotServiceProtocol> copilotService,
                       std::shared_ptr<XcodeObserverProtocol> xcodeObserver, QString byokSystemPrompt,
                       ToolSchemaMaker toolSchema = {}, std::shared_ptr<HttpSession> session = nullptr,
                       QObject *parent = nullptr);
    ~ProviderAPIService() override;

    const QString &byokSystemPrompt() const;
    // The session of user-key requests, for others that talk to providers
    // (the connection test of the provider settings).
    std::shared_ptr<HttpSession> session() const;
    // Where warnings for the user go (a Copilot server that refused the
    // request's tools); without one they are only logged.
    void setWarningSink(ProviderWarningSink sink);

    // Returns the stream at once; the route is decided and served in a task
    // of its own. The stream ends when the producer returns and fails with
    // the producer's error. maxTokens is not forwarded by any route; tool
    // choice and thinking mode reach the backend only; onToolInvocation the
    // Copilot route only. Dropping the stream aborts the request.
    Channel<StreamChunk> streamChat(QList<MessagePayload> messages, QString model,
                                    std::optional<QString> providerHint = std::nullopt,
                                    std::optional<QList<ToolDefinition>> tools = std::nullopt,
                                    std::optional<QString> toolChoice = std::nullopt, qint64 maxTokens = 16384,
                                    bool thinkingMode = false, CopilotToolInvocation onToolInvocation = {});

    // The first that applies: Copilot (hint "copilot" in any case, or a
    // model id starting with "copilot:"); the newest enabled custom model with
    // exactly this id; the hinted provider when its key is stored; a provider
    // inferred from the model name ("claude", "gemini", "gpt"/"o1"/"o3") when
    // its key is stored; else the backend. Fails only with
    // ProviderAPIError::keyUnreadable, when the matching custom model's key is
    // stored but the keychain does not give it.
    QCoro::Task<ProviderRoute> determineRoute(QString model, std::optional<QString> providerHint);

    QCoro::Task<std::optional<BYOKConfiguration>> customModelConfiguration(QString model);
    QCoro::Task<std::optional<BYOKConfiguration>> configurationForProviderHint(QString hint);
    QCoro::Task<std::optional<BYOKConfiguration>> inferredConfiguration(QString model);
    // "openai", "anthropic", "google"/"gemini", "openrouter", "local" (in any case).
    static std::optional<BYOKProviderType> providerTypeFromHint(const QString &hint);

    // The user-key producer: sends the conversation to the configuration's
    // provider and yields the mapped events. Fails with
    // ProviderAPIError::invalidURL for an address the client refuses and with
    // httpError (status 0) when the provider's stream fails.
    QCoro::Task<void> streamOpenAICompatible(BYOKConfiguration configuration, QString model,
                                             QList<MessagePayload> messages, std::optional<QList<ToolDefinition>> tools,
                                             ChannelWriter<StreamChunk> continuation);
    // The Copilot producer: the persona and the last user message in a new
    // Copilot conversation, its reports as events. Fails with start's error,
    // ProviderAPIError::authenticationRequired when signed out, and httpError
    // (status 0) when the conversation fails.
    QCoro::Task<void> streamCopilot(QString model, QList<MessagePayload> messages,
                                    std::optional<QList<ToolDefinition>> tools, CopilotToolInvocation onToolInvocation,
                                    ChannelWriter<StreamChunk> continuation);

    // The request the user-key route sends: the persona in front of the
    // system message, messages as text, the tools with tool choice "auto".
    static openai::ChatQuery buildChatQuery(const BYOKConfiguration &configuration, const QString &model,
                                            const QList<MessagePayload> &messages,
                                            const std::optional<QList<ToolDefinition>> &tools,
                                            const QString &systemPrompt, const ToolSchemaMaker &toolSchema);
    // The model name sent to the provider: without its "vendor/" prefix for
    // OpenAI, Anthropic and Gemini; whole for OpenRouter, custom and local
    // servers, whose ids may need it.
    static QString providerModelName(BYOKProviderType type, const QString &model);
    // The events of one Copilot report.
    static QList<StreamChunk> copilotEvents(const CopilotChatChunk &chunk, const QString &model);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace tandro
