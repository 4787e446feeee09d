// Deciding a chat request's route from the model and stored keys, and starting its stream there.
#include "access/ProviderAPIService.h"

#include "access/Logging.h"
#include "access/OpenAIClientFactory.h"
#include "access/ProviderAPIError.h"
#include "access/ProviderAPIServiceShared.h"
#include "base/Error.h"
#include "base/Log.h"
#include "base/Producer.h"

#include <algorithm>

namespace tandro {

namespace providerroutes {

namespace {

// A stored, non-empty value of the keychain item; nothing when it is missing
// or empty. A read that fails fails the route decision with the keychain's
// reason: a locked or refusing keychain is never taken as "no key", which
// would quietly send the request another way.
QCoro::Task<std::optional<QString>> readItem(std::shared_ptr<Shared> shared, QString account)
{
    std::optional<QString> value = co_await shared->byokKeychainManager->keychainService().retrieve(account);
    if (value && !value->isEmpty())
        co_return value;
    co_return std::nullopt;
}

// The configuration is marked as enabled in each case, since it is made for the request at hand.
// Without headers the caller passes nullopt.
BYOKConfiguration makeConfiguration(BYOKProviderType type, QString key, QString baseURL,
                                    std::optional<QMap<QString, QString>> headers)
{
    BYOKConfiguration configuration;
    configuration.providerType = type;
    configuration.apiKey = std::move(key);
    configuration.baseURL = std::move(baseURL);
    configuration.customHeaders = std::move(headers);
    configuration.isEnabled = true;
    return configuration;
}

// Relays the backend's chunks unchanged and in order until its channel ends. This is the one route
// that passes on the tool choice and the thinking mode.
QCoro::Task<void> runBackend(std::shared_ptr<Shared> shared, QString model, QList<MessagePayload> messages,
                             std::optional<QList<ToolDefinition>> tools, std::optional<QString> toolChoice,
                             bool thinkingMode, ChannelWriter<StreamChunk> continuation)
{
    Channel<StreamChunk> backend =
        shared->apiService->streamCompletion(std::move(model), std::move(messages), std::nullopt, 0.7,
                                             std::move(tools), std::move(toolChoice), QStringLiteral("chat"),
                                             thinkingMode);
    // The reader leaving ends the wait at once; dropping the backend stream
    // then aborts its request.
    while (std::optional<StreamChunk> chunk = co_await backend.next(continuation.stopToken()))
        continuation.push(std::move(*chunk));
}

// The arguments of streamChat() as one value, so that they can be moved into the coroutine
// together. Not each route uses all of them: toolChoice and thinkingMode go to the backend only,
// onToolInvocation to Copilot only.
struct ChatRequest {
    QList<MessagePayload> messages;
    QString model;
    std::optional<QString> providerHint;
    std::optional<QList<ToolDefinition>> tools;
    std::optional<QString> toolChoice;
    bool thinkingMode = false;
    CopilotToolInvocation onToolInvocation;
};

// Decides the route first and then hands the request to exactly one route. A failed decision
// throws before any stream has been started.
QCoro::Task<void> serve(std::shared_ptr<Shared> shared, ChatRequest request, ChannelWriter<StreamChunk> writer)
{
    // The model is copied here, not moved, because the backend and the compatible route still need
    // it below. Copilot takes the name from the route instead, where the prefix has been removed.
    const ProviderRoute route = co_await determineRoute(shared, request.model, request.providerHint);
    switch (route.kind) {
    case ProviderRoute::Kind::tandroAPI:
        co_await runBackend(shared, std::move(request.model), std::move(request.messages), std::move(request.tools),
                            std::move(request.toolChoice), request.thinkingMode, writer);
        break;
    case ProviderRoute::Kind::openAICompatible:
        // The configuration can be dereferenced without a test because
        // ProviderRoute::openAICompatible() sets it together with this kind. Whoever sets the kind
        // by hand must set both.
        co_await streamOpenAICompatible(shared, *route.configuration, std::move(request.model),
                                        std::move(request.messages), std::move(request.tools), writer);
        break;
    case ProviderRoute::Kind::copilot:
        co_await streamCopilot(shared, route.copilotModel, std::move(request.messages), std::move(request.tools),
                               std::move(request.onToolInvocation), writer);
        break;
    }
}

Channel<StreamChunk> startChat(std::shared_ptr<Shared> shared, ChatRequest request)
{
    // Captures by reference and moves out of the parameters, so the lambda must run while
    // startChat() is still active. serve() then holds everything by value.
    return startProducer<StreamChunk>(QStringLiteral("Chat stream"), [&](ChannelWriter<StreamChunk> writer) {
        return serve(std::move(shared), std::move(request), std::move(writer));
    });
}

} // namespace

// The first match wins: Copilot, the user's custom model, the hint, the model's name, and last the
// backend. An empty result from a step means "try the next", an exception ends the decision. With
// "gpt-4o", the hint "anthropic" and only an OpenAI key stored, the hint gives nothing and the
// name leads to OpenAI; with no key at all the backend answers.
QCoro::Task<ProviderRoute> determineRoute(std::shared_ptr<Shared> shared, QString model,
                                          std::optional<QString> providerHint)
{
    static const QString copilotPrefix = QStringLiteral("copilot:");
    // The hint is compared without regard to case, the prefix exactly. "copilot:gpt-4o" loses its
    // first 8 characters and becomes "gpt-4o"; a model chosen by the hint alone keeps its name.
    if ((providerHint && providerHint->toLower() == u"copilot") || model.startsWith(copilotPrefix))
        co_return ProviderRoute::copilot(model.startsWith(copilotPrefix) ? model.mid(copilotPrefix.size()) : model);

    // Asked before the hint, so a custom model is reached through its own configuration even when
    // the request also names a provider.
    if (std::optional<BYOKConfiguration> custom = co_await customModelConfiguration(shared, model))
        co_return ProviderRoute::openAICompatible(std::move(*custom));

    if (providerHint) {
        if (std::optional<BYOKConfiguration> hinted = co_await configurationForProviderHint(shared, *providerHint))
            co_return ProviderRoute::openAICompatible(std::move(*hinted));
    }

    if (std::optional<BYOKConfiguration> inferred = co_await inferredConfiguration(shared, model))
        co_return ProviderRoute::openAICompatible(std::move(*inferred));

    co_return ProviderRoute::tandroAPI();
}

// Has three outcomes: a configuration; nothing, when no enabled model matches or the match lacks
// what it needs to be reached, so that determineRoute() goes on; or keyUnreadable, which fails the
// request.
QCoro::Task<std::optional<BYOKConfiguration>> customModelConfiguration(std::shared_ptr<Shared> shared, QString model)
{
    // The repository is optional; without one there are no custom models.
    if (!shared->customModelRepository)
        co_return std::nullopt;
    QList<CustomModelEntity> models;
    try {
        models = co_await shared->customModelRepository->getEnabledModels();
    } catch (const std::exception &e) {
        // Differs on purpose from a key that cannot be read: at this point no model has been
        // matched, so one unreadable list must not stop the requests for all other models.
        logLine(lcAccess(), QStringLiteral("⚠️"), QStringLiteral("[ROUTE]"),
                QStringLiteral("The custom models could not be read; routing as though there were none: ") +
                    errorMessage(e));
        co_return std::nullopt;
    }
    // The id must match exactly, including case. If several enabled models share an id, the first
    // in the repository's order is taken.
    const auto match = std::find_if(models.cbegin(), models.cend(),
                                    [&model](const CustomModelEntity &entity) { return entity.modelId == model; });
    if (match == models.cend())
        co_return std::nullopt;
    const CustomModelEntity entity = *match;

    // From here on the request belongs to this model: a key that is stored
    // but cannot be read fails it, and never sends it to the backend or to
    // another provider instead.
    const QString modelName = entity.name.isEmpty() ? entity.modelId : entity.name;
    // An OpenRouter model uses the key stored for that provider and the provider's default
    // address. The entity's own address and hasAPIKey are not looked at.
    if (entity.providerType() == CustomModelProviderType::openRouter) {
        std::optional<QString> key;
        try {
            key = co_await shared->byokKeychainManager->keychainService().retrieve(
                BYOKKeychainManager::apiKeyAccount(BYOKProviderType::openRouter));
        } catch (const std::exception &e) {
            // Wrapped so that the user sees which model is affected, followed by the keychain's
            // reason.
            throw ProviderAPIError::keyUnreadable(modelName, errorMessage(e));
        }
        // A key that was never stored is not a failure, unlike one that cannot be read: the model
        // counts as not configured and the routing goes on.
        if (!key || key->isEmpty())
            co_return std::nullopt;
        co_return makeConfiguration(
            BYOKProviderType::openRouter, std::move(*key), byok::defaultBaseURL(BYOKProviderType::openRouter),
            BYOKConfiguration::providerHeaders(std::nullopt, byok::siteAddress(), BYOKProviderType::openRouter));
    }

    // Without an address there is no server to ask. This comes before the key, so the key is not
    // read for a model that cannot be used anyway.
    if (!entity.baseURL || entity.baseURL->isEmpty())
        co_return std::nullopt;
    QString key;
    // A model without a key still gets a configuration, with an empty key, as servers that ask for
    // none need. The same happens when hasAPIKey is set but the repository returns no value.
    if (entity.hasAPIKey) {
        try {
            key = (co_await shared->customModelRepository->apiKey(entity.id)).value_or(QString());
        } catch (const std::exception &e) {
            throw ProviderAPIError::keyUnreadable(modelName, errorMessage(e));
        }
    }
    // The type is local for each custom model that is not an OpenRouter one, whatever provider the
    // entity names.
    co_return makeConfiguration(BYOKProviderType::local, std::move(key), *entity.baseURL, std::nullopt);
}

// Gives nothing for an unknown hint or when no key is stored; that includes the hint "local". A
// keychain that fails throws out of readItem() and ends the route decision.
QCoro::Task<std::optional<BYOKConfiguration>> configurationForProviderHint(std::shared_ptr<Shared> shared, QString hint)
{
    const std::optional<BYOKProviderType> type = ProviderAPIService::providerTypeFromHint(hint);
    if (!type)
        co_return std::nullopt;
    std::optional<QString> key = co_await readItem(shared, BYOKKeychainManager::apiKeyAccount(*type));
    if (!key)
        co_return std::nullopt;
    // Read only once a key has been found. readItem() treats an empty address as missing, so
    // clearing the stored one brings back the provider's default.
    const std::optional<QString> storedURL = co_await readItem(shared, BYOKKeychainManager::baseURLAccount(*type));
    const QString baseURL = storedURL.value_or(byok::defaultBaseURL(*type));
    // Has to come before the next line, which moves the key's text away; afterwards the headers
    // would be made from an emptied key.
    std::optional<QMap<QString, QString>> headers = BYOKConfiguration::providerHeaders(key, byok::siteAddress(), *type);
    co_return makeConfiguration(*type, std::move(*key), baseURL, std::move(headers));
}

// Guesses the provider from parts of the lowered name, so "google/Gemini-Pro" counts as Gemini. A
// match without a stored key does not end the search: the later tests still run, and a name that
// fits two families goes to the first one with a key.
QCoro::Task<std::optional<BYOKConfiguration>> inferredConfiguration(std::shared_ptr<Shared> shared, QString model)
{
    const QString name = model.toLower();
    if (name.contains(u"claude")) {
        if (std::optional<QString> key =
                co_await readItem(shared, BYOKKeychainManager::apiKeyAccount(BYOKProviderType::anthropic))) {
            // Made before the key is moved into the configuration on the next line, for the same
            // reason as in configurationForProviderHint().
            auto headers = BYOKConfiguration::providerHeaders(key, byok::siteAddress(), BYOKProviderType::anthropic);
            co_return makeConfiguration(BYOKProviderType::anthropic, std::move(*key),
                                        byok::defaultBaseURL(BYOKProviderType::anthropic), std::move(headers));
        }
    }
    if (name.contains(u"gemini")) {
        // Gemini gets the default address and no extra headers. A stored address is not consulted
        // here, nor for Anthropic above; it counts for them only when a hint names the provider.
        if (std::optional<QString> key =
                co_await readItem(shared, BYOKKeychainManager::apiKeyAccount(BYOKProviderType::gemini))) {
            co_return makeConfiguration(BYOKProviderType::gemini, std::move(*key),
                                        byok::defaultBaseURL(BYOKProviderType::gemini), std::nullopt);
        }
    }
    if (name.contains(u"gpt") || name.contains(u"o1") || name.contains(u"o3")) {
        if (std::optional<QString> key =
                co_await readItem(shared, BYOKKeychainManager::apiKeyAccount(BYOKProviderType::openAI))) {
            // The OpenAI family does honour a stored address, and falls back to the default when
            // none is stored.
            const std::optional<QString> storedURL =
                co_await readItem(shared, BYOKKeychainManager::baseURLAccount(BYOKProviderType::openAI));
            co_return makeConfiguration(BYOKProviderType::openAI, std::move(*key),
                                        storedURL.value_or(byok::defaultBaseURL(BYOKProviderType::openAI)),
                                        std::nullopt);
        }
    }
    co_return std::nullopt;
}

} // namespace providerroutes

// Sets the kind and its configuration together; serve() relies on the pair.
ProviderRoute ProviderRoute::openAICompatible(BYOKConfiguration configuration)
{
    ProviderRoute route;
    route.kind = Kind::openAICompatible;
    route.configuration = std::move(configuration);
    return route;
}

// Expects the name without the "copilot:" prefix, as determineRoute() passes it; serve() hands it
// on unchanged.
ProviderRoute ProviderRoute::copilot(QString model)
{
    ProviderRoute route;
    route.kind = Kind::copilot;
    route.copilotModel = std::move(model);
    return route;
}

ProviderRoute ProviderRoute::tandroAPI()
{
    // A default-made route stands for the backend, so the default of the kind must stay tandroAPI.
    // Neither a configuration nor a Copilot model is set.
    return {};
}

// Everything goes into one Shared object instead of members of the service, because the coroutines
// hold that object and not the service.
ProviderAPIService::ProviderAPIService(std::shared_ptr<APIService> apiService,
                                       std::shared_ptr<BYOKKeychainManager> byokKeychainManager,
                                       std::shared_ptr<CustomModelRepository> customModelRepository,
                                       std::shared_ptr<CopilotServiceProtocol> copilotService,
                                       std::shared_ptr<XcodeObserverProtocol> xcodeObserver, QString byokSystemPrompt,
                                       ToolSchemaMaker toolSchema, std::shared_ptr<HttpSession> session,
                                       QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>())
{
    m_shared->apiService = std::move(apiService);
    m_shared->byokKeychainManager = std::move(byokKeychainManager);
    m_shared->customModelRepository = std::move(customModelRepository);
    m_shared->copilotService = std::move(copilotService);
    m_shared->xcodeObserver = std::move(xcodeObserver);
    m_shared->byokSystemPrompt = std::move(byokSystemPrompt);
    m_shared->toolSchema = std::move(toolSchema);
    // A caller may pass its own session; with a null one the service makes one and uses it for its
    // whole life.
    m_shared->session = session ? std::move(session) : OpenAIClientFactory::makeSession();
}

// Streams still running hold their own reference to the Shared object, so destroying the service
// does not take it away from them.
ProviderAPIService::~ProviderAPIService() = default;

const QString &ProviderAPIService::byokSystemPrompt() const
{
    // The reference points into the Shared object; copy the text if it has to outlive the service.
    return m_shared->byokSystemPrompt;
}

std::shared_ptr<HttpSession> ProviderAPIService::session() const
{
    return m_shared->session;
}

void ProviderAPIService::setWarningSink(ProviderWarningSink sink)
{
    // Replaces the sink in the object that running streams share, so the change is not limited to
    // streams started later.
    m_shared->warn = std::move(sink);
}

// Returns the channel without waiting for the route. Keys and custom models are read inside the
// coroutine, so a locked keychain shows up as a failure of the stream and not as an exception from
// this call.
Channel<StreamChunk> ProviderAPIService::streamChat(QList<MessagePayload> messages, QString model,
                                                    std::optional<QString> providerHint,
                                                    std::optional<QList<ToolDefinition>> tools,
                                                    std::optional<QString> toolChoice, qint64 maxTokens,
                                                    bool thinkingMode, CopilotToolInvocation onToolInvocation)
{
    Q_UNUSED(maxTokens) // no route forwards a maximum
    providerroutes::ChatRequest request;
    request.messages = std::move(messages);
    request.model = std::move(model);
    request.providerHint = std::move(providerHint);
    request.tools = std::move(tools);
    request.toolChoice = std::move(toolChoice);
    request.thinkingMode = thinkingMode;
    request.onToolInvocation = std::move(onToolInvocation);
    return providerroutes::startChat(m_shared, std::move(request));
}

// Like the wrappers below, this passes a copy of the shared pointer and returns the task itself.
// The work therefore does not depend on the service staying alive.
QCoro::Task<ProviderRoute> ProviderAPIService::determineRoute(QString model, std::optional<QString> providerHint)
{
    return providerroutes::determineRoute(m_shared, std::move(model), std::move(providerHint));
}

QCoro::Task<std::optional<BYOKConfiguration>> ProviderAPIService::customModelConfiguration(QString model)
{
    return providerroutes::customModelConfiguration(m_shared, std::move(model));
}

QCoro::Task<std::optional<BYOKConfiguration>> ProviderAPIService::configurationForProviderHint(QString hint)
{
    return providerroutes::configurationForProviderHint(m_shared, std::move(hint));
}

QCoro::Task<std::optional<BYOKConfiguration>> ProviderAPIService::inferredConfiguration(QString model)
{
    return providerroutes::inferredConfiguration(m_shared, std::move(model));
}

// Compares the whole hint without regard to case: "Google" and "gemini" both give Gemini, while
// "openai " with a trailing space gives nothing. "copilot" is no provider type here;
// determineRoute() has dealt with it before a hint gets this far.
std::optional<BYOKProviderType> ProviderAPIService::providerTypeFromHint(const QString &hint)
{
    const QString lower = hint.toLower();
    if (lower == u"openai")
        return BYOKProviderType::openAI;
    if (lower == u"anthropic")
        return BYOKProviderType::anthropic;
    if (lower == u"google" || lower == u"gemini")
        return BYOKProviderType::gemini;
    if (lower == u"openrouter")
        return BYOKProviderType::openRouter;
    if (lower == u"local")
        return BYOKProviderType::local;
    return std::nullopt;
}

// Skips the route decision: the caller brings the configuration, for instance one from
// customModelConfiguration(), and the writer that receives the chunks.
QCoro::Task<void> ProviderAPIService::streamOpenAICompatible(BYOKConfiguration configuration, QString model,
                                                             QList<MessagePayload> messages,
                                                             std::optional<QList<ToolDefinition>> tools,
                                                             ChannelWriter<StreamChunk> continuation)
{
    return providerroutes::streamOpenAICompatible(m_shared, std::move(configuration), std::move(model),
                                                  std::move(messages), std::move(tools), std::move(continuation));
}

// Does not remove a "copilot:" prefix; only determineRoute() does that, so direct callers pass the
// bare model name.
QCoro::Task<void> ProviderAPIService::streamCopilot(QString model, QList<MessagePayload> messages,
                                                    std::optional<QList<ToolDefinition>> tools,
                                                    CopilotToolInvocation onToolInvocation,
                                                    ChannelWriter<StreamChunk> continuation)
{
    return providerroutes::streamCopilot(m_shared, std::move(model), std::move(messages), std::move(tools),
                                         std::move(onToolInvocation), std::move(continuation));
}

} // namespace tandro
