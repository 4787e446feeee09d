// How the user-key providers page loads, tests, saves and deletes keys and custom models, never throwing.
#include "ui/models/APIKeysSettingsViewModel.h"

#include "access/UniversalBYOKProvider.h"
#include "base/Async.h"
#include "base/Error.h"
#include "base/Log.h"
#include "ui/models/Logging.h"

#include <QPointer>

namespace tandro::ui {

namespace {

// Runs the user-key page's work as coroutines over one in-memory record per provider, each change
// being followed by the changed signal. Construction starts the key loads and the model load,
// which fill the records independently of each other. Testing and saving first go through
// trimmedConfig, then build their connection from the record; model edits go to the repository
// first and reach the record only after awaitReported returns true. The tasks do not keep the view
// model alive, so each holds a QPointer or relies on awaitReported's result, and must check it
// after an await before touching a member.
void logKeyFailure(const QString &what, const std::exception &e)
{
    logLine(lcUiModels(), QStringLiteral("⚠️"), QStringLiteral("[API-KEYS]"), what + errorMessage(e));
}

// Only a text of length zero becomes nullopt; one made of blanks is passed on as it is. The model
// calls use this to tell the repository that a field was left empty.
std::optional<QString> apiKeysNonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

APIKeysSettingsViewModel::APIKeysSettingsViewModel(APIKeysSettingsServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    // Every record and loading mark is in place before the first load starts. A load that finished
    // without suspending would otherwise remove its mark before it was inserted, and the card
    // would wait for good.
    for (AIProvider provider : allAIProviders) {
        m_configs.insert(provider, ProviderConfig::fresh(provider));
        m_loadingKeys.insert(provider);
    }
    for (AIProvider provider : allAIProviders)
        spawn(loadConfiguration(provider), QStringLiteral("provider key load"));
    spawn(loadCustomModels(), QStringLiteral("custom model load"));
}

APIKeysSettingsViewModel::~APIKeysSettingsViewModel() = default;

ProviderConfig APIKeysSettingsViewModel::config(AIProvider provider) const
{
    return m_configs.value(provider, ProviderConfig::fresh(provider));
}

// Stores under config.provider and replaces the whole record, so a caller starts from
// config(provider) and changes only the fields it means to, as setApiKey does. A record built from
// scratch would wipe the provider's model list too.
void APIKeysSettingsViewModel::setConfig(const ProviderConfig &config)
{
    m_configs.insert(config.provider, config);
    Q_EMIT changed();
}

void APIKeysSettingsViewModel::setApiKey(AIProvider provider, const QString &key)
{
    // The verified flag is left alone while the key is typed; saveConfiguration compares the key
    // with the stored one and decides about the flag there.
    ProviderConfig record = config(provider);
    record.apiKey = key;
    setConfig(record);
}

void APIKeysSettingsViewModel::toggleApiKeyVisibility(AIProvider provider)
{
    ProviderConfig record = config(provider);
    record.showApiKey = !record.showApiKey;
    setConfig(record);
}

void APIKeysSettingsViewModel::setExpandedProvider(std::optional<AIProvider> provider)
{
    m_expanded = provider;
    Q_EMIT changed();
}

bool APIKeysSettingsViewModel::isLoading(AIProvider provider) const
{
    // The model list counts only for providers that support custom models. For the others the card
    // is ready as soon as its key has been read, even while m_loadingModels is still true.
    return m_loadingKeys.contains(provider) || (supportsCustomModels(provider) && m_loadingModels);
}

// Hiding the alert leaves the message text in place until the next presentError replaces it.
void APIKeysSettingsViewModel::setShowError(bool show)
{
    m_showError = show;
    Q_EMIT changed();
}

void APIKeysSettingsViewModel::setShowSuccess(bool show)
{
    m_showSuccess = show;
    Q_EMIT changed();
}

void APIKeysSettingsViewModel::presentError(const QString &message)
{
    // The text is set before the signal, so a listener that reacts to showError already reads the
    // matching message.
    m_errorMessage = message;
    m_showError = true;
    Q_EMIT changed();
}

void APIKeysSettingsViewModel::presentSuccess(const QString &message)
{
    m_successMessage = message;
    m_showSuccess = true;
    Q_EMIT changed();
}

QCoro::Task<void> APIKeysSettingsViewModel::loadConfiguration(AIProvider provider)
{
    // The coroutine frame can outlive the view model. The QPointer turns null when the object is
    // destroyed, which a plain this could not tell.
    QPointer<APIKeysSettingsViewModel> self(this);
    const BYOKProviderType kind = byokProviderType(provider);
    // The services stay alive for the task, whether or not the view model does.
    const auto keychain = m_services.byokKeychainManager->sharedKeychainService();
    const auto settings = m_services.byokSettingsStore;
    std::optional<QString> key;
    try {
        key = co_await keychain->retrieve(BYOKKeychainManager::apiKeyAccount(kind));
    } catch (const std::exception &e) {
        // An unreadable item counts as none: the card offers to enter a key.
        logKeyFailure(QStringLiteral("A provider key could not be read, the card offers to enter one: "), e);
    }
    if (!self)
        co_return;
    // Removed on failure and on a missing key as well, since isLoading would otherwise keep the
    // card waiting.
    m_loadingKeys.remove(provider);
    if (key) {
        // Read after the await, so a model list that loadCustomModels stored in the meantime is
        // kept. Without a stored key this block is skipped and the record stays as it is.
        ProviderConfig record = config(provider);
        record.apiKey = *key;
        record.showAdvanced = false;
        record.showApiKey = false;
        // The keychain holds the key and the settings store holds the verified flag; the record
        // joins the two.
        record.isVerified = settings->isVerified(kind);
        m_configs.insert(provider, record);
    }
    Q_EMIT changed();
}

QCoro::Task<void> APIKeysSettingsViewModel::loadCustomModels()
{
    QPointer<APIKeysSettingsViewModel> self(this);
    const auto repository = m_services.customModelRepository;
    QList<CustomModelEntity> rows;
    // Tells a failed read from an empty store, as rows is empty in both cases. A successful read
    // of no rows replaces the lists with empty ones, a failed read leaves them untouched.
    bool loaded = true;
    try {
        rows = co_await repository->getAllModels();
    } catch (const std::exception &e) {
        logKeyFailure(QStringLiteral("The custom models could not be read, the list stays as it is: "), e);
        loaded = false;
    }
    if (!self)
        co_return;
    QList<AIModelConfiguration> openRouterModels;
    QList<AIModelConfiguration> customModels;
    // The keys are read one after another, and the loop may suspend at each. It walks rows, which
    // lives in the coroutine frame, and not a member that could change or vanish meanwhile.
    for (const CustomModelEntity &row : std::as_const(rows)) {
        QString key;
        if (row.hasAPIKey) {
            try {
                key = (co_await repository->apiKey(row.id)).value_or(QString());
            } catch (const std::exception &e) {
                // Shown without its key; the stored key stays as it is.
                logKeyFailure(QStringLiteral("A custom model's key could not be read, it is shown without: "), e);
            }
            // Needed inside the loop, because every key read is another point at which the view
            // model may go away.
            if (!self)
                co_return;
        }
        const AIModelConfiguration model = AIModelConfiguration::fromEntity(row, key);
        // One table feeds two cards: rows of the openRouter type go to that provider's list, rows
        // of any other type go to the custom provider's.
        if (row.providerType() == CustomModelProviderType::openRouter)
            openRouterModels.append(model);
        else
            customModels.append(model);
    }
    // Cleared only after the last key was read, and also when the rows could not be read, so both
    // cards stop waiting in either case.
    m_loadingModels = false;
    if (loaded) {
        // The records are fetched here and not before the awaits, so a key that loadConfiguration
        // put in meanwhile survives; only the model lists are replaced.
        ProviderConfig openRouter = config(AIProvider::openRouter);
        openRouter.modelConfigurations = openRouterModels;
        m_configs.insert(AIProvider::openRouter, openRouter);
        ProviderConfig custom = config(AIProvider::custom);
        custom.modelConfigurations = customModels;
        m_configs.insert(AIProvider::custom, custom);
    }
    Q_EMIT changed();
}

BYOKConfiguration APIKeysSettingsViewModel::connectionConfiguration(const ProviderConfig &config) const
{
    const BYOKProviderType kind = byokProviderType(config.provider);
    BYOKConfiguration connection;
    connection.providerType = kind;
    connection.apiKey = config.apiKey;
    // An endpoint function, when set, decides the address for every provider; without one the
    // provider's default is used. Testing and saving both come through here, so they use the same
    // address.
    connection.baseURL = m_services.endpoint ? m_services.endpoint(config.provider) : defaultBaseURL(config.provider);
    connection.customHeaders = BYOKConfiguration::providerHeaders(config.apiKey, byok::siteAddress(), kind);
    connection.isEnabled = true;
    return connection;
}

ProviderConfig APIKeysSettingsViewModel::trimmedConfig(AIProvider provider)
{
    ProviderConfig record = config(provider);
    const QString trimmed = record.apiKey.trimmed();
    // The record is stored, and changed emitted, only when trimming altered something. For example
    // \" ab12 \" becomes \"ab12\" in the field as well, while \"ab12\" causes no signal.
    if (trimmed != record.apiKey) {
        record.apiKey = trimmed;
        setConfig(record);
    }
    return record;
}

QCoro::Task<void> APIKeysSettingsViewModel::testConnection(AIProvider provider)
{
    QPointer<APIKeysSettingsViewModel> self(this);
    ProviderConfig record = trimmedConfig(provider);
    // The refusals come before m_isTesting is set, so these early returns have no flag to clear.
    if (!record.isConfigured()) {
        presentError(QStringLiteral("Please configure the provider first"));
        co_return;
    }
    if (provider == AIProvider::custom) {
        presentError(
            QStringLiteral("Custom models are tested individually when added. Check each model's configuration."));
        co_return;
    }
    m_isTesting = true;
    Q_EMIT changed();
    // A key of the wrong form is refused by the provider client, and its test
    // fails like any other.
    UniversalBYOKProvider client(connectionConfiguration(record), m_services.session);
    const bool passed = co_await client.testConnection();
    if (!self)
        co_return;
    // The result is kept in the in-memory record only. It reaches the settings store when
    // saveConfiguration runs.
    record.isVerified = passed;
    // Stored before the alert is raised, because presentSuccess and presentError emit changed and
    // listeners then read the record.
    m_configs.insert(provider, record);
    if (passed)
        presentSuccess(QStringLiteral("Connection successful! API key is valid."));
    else
        presentError(QStringLiteral("Connection test failed. Please check your API key."));
    // The alert's signal went out while this flag was still true, so clearing it needs a signal of
    // its own.
    m_isTesting = false;
    Q_EMIT changed();
}

QCoro::Task<void> APIKeysSettingsViewModel::saveConfiguration(AIProvider provider)
{
    QPointer<APIKeysSettingsViewModel> self(this);
    ProviderConfig record = trimmedConfig(provider);
    if (!record.isConfigured()) {
        presentError(QStringLiteral("Invalid configuration"));
        co_return;
    }
    m_isSaving = true;
    Q_EMIT changed();
    const BYOKProviderType kind = byokProviderType(provider);
    const auto manager = m_services.byokKeychainManager;
    const auto keychain = manager->sharedKeychainService();
    std::optional<QString> stored;
    try {
        // The old key has to be read before the manager writes the new one, or there would be
        // nothing left to compare with.
        stored = co_await keychain->retrieve(BYOKKeychainManager::apiKeyAccount(kind));
    } catch (const std::exception &e) {
        // Unknown: the verified flag stays as it is.
        logKeyFailure(QStringLiteral("The stored key could not be read, its verified flag stays as it is: "), e);
    }
    if (!self)
        co_return;
    // With no stored key, or one that could not be read, stored is empty and the flag keeps its
    // value.
    if (stored && *stored != record.apiKey)
        record.isVerified = false;
    m_configs.insert(provider, record);
    Q_EMIT changed();
    // The custom provider has no key written here; it goes straight on to the success message.
    if (provider != AIProvider::custom) {
        try {
            co_await manager->saveConfiguration(connectionConfiguration(record));
        } catch (const std::exception &e) {
            if (!self)
                co_return;
            // The record keeps the edited key and m_expanded is not reset, so the card stays open
            // with what the user entered.
            presentError(QStringLiteral("Failed to save configuration: ") + tandro::errorMessage(e));
            m_isSaving = false;
            Q_EMIT changed();
            co_return;
        }
        if (!self)
            co_return;
        // Written only after the keychain accepted the key, so a failed save leaves the stored
        // flag as it was.
        m_services.byokSettingsStore->setVerified(kind, record.isVerified);
    }
    presentSuccess(record.isVerified
                       ? QStringLiteral("Configuration saved successfully!")
                       : QStringLiteral("Configuration saved! Please test the connection to verify your API key."));
    // Collapses whichever card is open once the save has gone through.
    m_expanded.reset();
    m_isSaving = false;
    Q_EMIT changed();
}

QCoro::Task<void> APIKeysSettingsViewModel::deleteConfiguration(AIProvider provider)
{
    QPointer<APIKeysSettingsViewModel> self(this);
    const BYOKProviderType kind = byokProviderType(provider);
    const auto manager = m_services.byokKeychainManager;
    const auto repository = m_services.customModelRepository;
    try {
        // The key goes first. If this fails, the task ends with the verified flag, the record and
        // the models all unchanged.
        co_await manager->deleteConfiguration(kind);
    } catch (const std::exception &e) {
        if (self)
            presentError(QStringLiteral("Failed to delete configuration: ") + tandro::errorMessage(e));
        co_return;
    }
    if (!self)
        co_return;
    m_services.byokSettingsStore->removeProvider(kind);
    ProviderConfig fresh = ProviderConfig::fresh(provider);
    if (supportsCustomModels(provider)) {
        // The models go before the success is shown, so a failure is not
        // hidden behind it; the key is gone either way.
        try {
            co_await repository->deleteModels(customModelProviderType(provider));
        } catch (const std::exception &e) {
            if (!self)
                co_return;
            // The key was deleted but the models were not, so the fresh record takes over the
            // current model list. The card then shows an empty key beside the models that are
            // still stored.
            fresh.modelConfigurations = config(provider).modelConfigurations;
            m_configs.insert(provider, fresh);
            presentError(QStringLiteral("Failed to delete configuration: ") + tandro::errorMessage(e));
            co_return;
        }
        if (!self)
            co_return;
    }
    m_configs.insert(provider, fresh);
    presentSuccess(QStringLiteral("Configuration deleted successfully!"));
    // Reached only when everything was deleted; after a failure the card stays expanded.
    m_expanded.reset();
    Q_EMIT changed();
}

QCoro::Task<bool> APIKeysSettingsViewModel::awaitReported(QCoro::Task<void> call, QString failure)
{
    // The awaited call belongs to the repository and may finish after the view model is gone; the
    // error is then dropped, as there is no page to show it.
    QPointer<APIKeysSettingsViewModel> self(this);
    try {
        co_await call;
    } catch (const std::exception &e) {
        if (self)
            presentError(failure + tandro::errorMessage(e));
        co_return false;
    }
    // False stands for a failure as well as for a vanished view model. Callers return at once in
    // both cases and touch members only after true.
    co_return !self.isNull();
}

QCoro::Task<void> APIKeysSettingsViewModel::addModelConfiguration(AIModelConfiguration configuration,
                                                                  AIProvider provider)
{
    const auto repository = m_services.customModelRepository;
    // The entry's own id is handed over, so that later updates and deletions, which pass that id,
    // refer to the same model.
    QCoro::Task<void> call = repository->createModel(
        configuration.name, configuration.modelId, customModelProviderType(provider),
        apiKeysNonEmpty(configuration.baseURL), apiKeysNonEmpty(configuration.apiKey), configuration.maxOutputTokens,
        configuration.id);
    const QString failure = QStringLiteral("Failed to add model: ");
    if (!co_await awaitReported(std::move(call), failure))
        co_return;
    // Fetched after the await, so changes made to the record while the model was being stored are
    // not lost.
    ProviderConfig record = config(provider);
    record.modelConfigurations.append(configuration);
    setConfig(record);
}

QCoro::Task<void> APIKeysSettingsViewModel::updateModelConfiguration(AIModelConfiguration configuration,
                                                                     AIProvider provider)
{
    const auto repository = m_services.customModelRepository;
    QCoro::Task<void> call = repository->updateModel(
        configuration.id, configuration.name, configuration.modelId, apiKeysNonEmpty(configuration.baseURL),
        apiKeysNonEmpty(configuration.apiKey), configuration.maxOutputTokens);
    const QString failure = QStringLiteral("Failed to update model: ");
    if (!co_await awaitReported(std::move(call), failure))
        co_return;
    ProviderConfig record = config(provider);
    for (AIModelConfiguration &entry : record.modelConfigurations) {
        // Entries are matched by id, and the loop stops at the first match. If the entry has gone
        // from the list meanwhile, nothing is replaced and no entry is added.
        if (entry.id != configuration.id)
            continue;
        // An emptied base URL or key leaves the stored one in place: show
        // that one, not the empty field.
        if (configuration.baseURL.isEmpty())
            configuration.baseURL = entry.baseURL;
        if (configuration.apiKey.isEmpty())
            configuration.apiKey = entry.apiKey;
        entry = configuration;
        break;
    }
    setConfig(record);
}

QCoro::Task<void> APIKeysSettingsViewModel::deleteModelConfiguration(QUuid id, AIProvider provider)
{
    const auto repository = m_services.customModelRepository;
    QCoro::Task<void> call = repository->deleteModel(id);
    const QString failure = QStringLiteral("Failed to delete model: ");
    if (!co_await awaitReported(std::move(call), failure))
        co_return;
    ProviderConfig record = config(provider);
    // Runs only after the repository deleted the model, so a failed deletion leaves the entry
    // visible. An id that is not in the list removes nothing.
    record.modelConfigurations.removeIf([&id](const AIModelConfiguration &entry) { return entry.id == id; });
    setConfig(record);
}

} // namespace tandro::ui
