// How the chat models page joins the backend's models with stored flags and writes changes in the background.
#include "ui/models/ModelsSettingsViewModel.h"

#include "base/Async.h"
#include "base/Error.h"

#include <QHash>
#include <QPointer>

namespace tandro::ui {

// Joins the backend's model list with the flags kept in the store and shows the result as one
// list. Loading starts at construction. A switch shows in the list at once and is written
// afterwards, with the list put back if the write fails, whereas a new default shows only after
// the store has accepted it. Errors go through one alert that hides itself after a delay. The
// coroutines share the list across waits, so they look entries up again by id instead of keeping
// pointers.
ModelsSettingsViewModel::ModelsSettingsViewModel(std::shared_ptr<AppConfigRepository> appConfigRepository,
                                                 std::shared_ptr<ModelSettingsRepository> modelSettingsRepository,
                                                 Clock &clock, QObject *parent)
    : QObject(parent),
      m_appConfigRepository(std::move(appConfigRepository)),
      m_modelSettingsRepository(std::move(modelSettingsRepository)),
      m_clock(clock)
{
    spawn(loadModels(), QStringLiteral("chat model load"));
}

// The pending alert timers were given this source's token, so the request reaches their sleep.
ModelsSettingsViewModel::~ModelsSettingsViewModel() { m_stop.request_stop(); }

void ModelsSettingsViewModel::setShowErrorAlert(bool show)
{
    m_showErrorAlert = show;
    Q_EMIT changed();
}

int ModelsSettingsViewModel::enabledCount() const
{
    return static_cast<int>(std::count_if(m_models.begin(), m_models.end(),
                                          [](const ModelInfo &model) { return model.isEnabled; }));
}

// Derived from the enabled count, so the two always add up to the size of the list.
int ModelsSettingsViewModel::disabledCount() const { return static_cast<int>(m_models.size()) - enabledCount(); }

// The pointer leads into m_models and is good only until the list is replaced or resized. Look the
// entry up again after a co_await, and expect null for an id that is not listed.
ModelInfo *ModelsSettingsViewModel::entry(const QString &id)
{
    for (ModelInfo &model : m_models)
        if (model.id == id)
            return &model;
    return nullptr;
}

QString ModelsSettingsViewModel::providerName(const QString &modelId)
{
    // The first rule that matches wins, so the order counts: an id containing both "gpt" and
    // "llama" is shown under OpenAI.
    static const std::pair<const char *, const char *> rules[] = {
        {"gpt", "OpenAI"},    {"o1", "OpenAI"},    {"claude", "Anthropic"},
        {"gemini", "Google"}, {"palm", "Google"}, {"llama", "Meta"},
    };
    const QString id = modelId.toLower();
    for (const auto &[substring, provider] : rules)
        if (id.contains(QLatin1String(substring)))
            return QString::fromLatin1(provider);
    return QStringLiteral("Other");
}

qint64 ModelsSettingsViewModel::contextSize(const QString &modelId)
{
    const QString id = modelId.toLower();
    if (id.contains(u"claude"))
        return 200000;
    // The two searches are joined before the choice is made: "gpt-4-turbo" gives 128000, plain
    // "gpt-4" gives 8192. An id that matches none of the families also ends at 8192.
    if (id.contains(u"gpt-4"))
        return id.contains(u"turbo") || id.contains(u"128k") ? 128000 : 8192;
    if (id.contains(u"gpt-3.5"))
        return 4096;
    if (id.contains(u"gemini"))
        return 32000;
    return 8192;
}

QCoro::Task<void> ModelsSettingsViewModel::loadModels()
{
    QPointer<ModelsSettingsViewModel> self(this);
    m_isLoading = true;
    Q_EMIT changed();
    AppConfigResponse config;
    QList<ModelSettingsEntity> stored;
    try {
        config = co_await m_appConfigRepository->getAppConfig(false);
        if (!self)
            co_return;
        stored = co_await m_modelSettingsRepository->getAllModelSettings();
        if (!self)
            co_return;
        // An empty store is first given rows for the backend's ids and then read again, so the
        // flags below come from the store on a first run too.
        if (stored.isEmpty()) {
            QList<QString> ids;
            for (const auto &model : std::as_const(config.models))
                ids.append(model.id);
            co_await m_modelSettingsRepository->initializeModelSettings(ids);
            if (!self)
                co_return;
            stored = co_await m_modelSettingsRepository->getAllModelSettings();
        }
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        presentError(QStringLiteral("Failed to load models: ") + tandro::errorMessage(e));
        m_models.clear();
        m_isLoading = false;
        Q_EMIT changed();
        co_return;
    }
    // Covers the last read above, which has no check of its own after its wait.
    if (!self)
        co_return;
    // Several rows of one id: the first (oldest) supplies the flags.
    QHash<QString, ModelSettingsEntity> byId;
    // A plain insert would replace the earlier row of the same id; the test keeps the first.
    for (const ModelSettingsEntity &row : std::as_const(stored))
        if (!byId.contains(row.modelId))
            byId.insert(row.modelId, row);
    QList<ModelInfo> models;
    for (const auto &model : std::as_const(config.models)) {
        // The backend's list decides what is shown. A model without a stored row reads as enabled
        // and not default, and a stored row whose model the backend does not list is left out.
        const auto row = byId.constFind(model.id);
        const bool hasRow = row != byId.constEnd();
        models.append({model.id, model.name, providerName(model.id), hasRow ? row->isEnabled : true,
                       contextSize(model.id), model.description.value_or(QStringLiteral("No description available")),
                       hasRow && row->isDefault});
    }
    // Replaces every entry, which ends the life of pointers taken from entry() before.
    m_models = models;
    m_isLoading = false;
    Q_EMIT changed();
}

void ModelsSettingsViewModel::toggleModel(ModelInfo model, bool enabled)
{
    ModelInfo *current = entry(model.id);
    if (!current)
        return;
    // Read from the live entry, since the caller's copy may be older than the list.
    const bool wasDefault = current->isDefault;
    // The page sees the switch before the store does; storeToggle turns it back if saving fails.
    current->isEnabled = enabled;
    Q_EMIT changed();
    spawn(storeToggle(model, enabled, wasDefault), QStringLiteral("chat model switch"));
}

QCoro::Task<void> ModelsSettingsViewModel::storeToggle(ModelInfo model, bool enabled, bool wasDefault)
{
    QPointer<ModelsSettingsViewModel> self(this);
    // Entries are found by id after every wait: a reload may have replaced
    // the list meanwhile, and a model that left it is not touched.
    QString successor;
    // Switching off the default hands that role to the first other enabled model in list order.
    // With A the default, B disabled and C enabled, switching off A picks C. If no other model is
    // enabled, the successor stays empty and the default step is skipped.
    if (!enabled && wasDefault) {
        for (const ModelInfo &other : std::as_const(m_models)) {
            if (other.id != model.id && other.isEnabled) {
                successor = other.id;
                break;
            }
        }
    }
    try {
        if (!successor.isEmpty()) {
            // The list moves the default ahead of the store's answer, and the inner catch moves it
            // back.
            if (ModelInfo *toggled = entry(model.id))
                toggled->isDefault = false;
            if (ModelInfo *next = entry(successor))
                next->isDefault = true;
            Q_EMIT changed();
            try {
                co_await m_modelSettingsRepository->setDefaultModel(successor);
            } catch (...) {
                // The store kept the old default: so does the list.
                if (self) {
                    if (ModelInfo *toggled = entry(model.id))
                        toggled->isDefault = true;
                    if (ModelInfo *next = entry(successor))
                        next->isDefault = false;
                }
                // Passing the error on skips the write of the enabled flag and lets the outer
                // catch show the message and turn the switch back.
                throw;
            }
            if (!self)
                co_return;
        }
        // Runs after the default has moved. If this write fails, only the switch is turned back;
        // the successor stays the default, as the store already has it.
        co_await m_modelSettingsRepository->updateModelSettings(model.id, enabled, std::nullopt);
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        presentError(QStringLiteral("Failed to save model settings: ") + tandro::errorMessage(e));
        // The opposite of the requested value is the state before the switch.
        if (ModelInfo *toggled = entry(model.id))
            toggled->isEnabled = !enabled;
        Q_EMIT changed();
    }
}

QCoro::Task<void> ModelsSettingsViewModel::setDefaultModel(ModelInfo model)
{
    QPointer<ModelsSettingsViewModel> self(this);
    try {
        // The list is left alone until the store has accepted the change, so a failure needs
        // nothing undone.
        co_await m_modelSettingsRepository->setDefaultModel(model.id);
    } catch (const std::exception &e) {
        if (self)
            presentError(QStringLiteral("Failed to set default model: ") + tandro::errorMessage(e));
        co_return;
    }
    if (!self)
        co_return;
    for (ModelInfo &entry : m_models) {
        // Setting the flag on each entry also clears the old default, so one pass moves it.
        entry.isDefault = entry.id == model.id;
        // The new default is shown as enabled, even if it was switched off before.
        if (entry.isDefault)
            entry.isEnabled = true;
    }
    Q_EMIT changed();
}

void ModelsSettingsViewModel::presentError(const QString &message)
{
    m_errorMessage = message;
    m_showErrorAlert = true;
    Q_EMIT changed();
    // Spawned rather than awaited, so the caller can go on to repair the list while the alert is
    // showing.
    spawn(hideErrorLater(m_stop.get_token()), QStringLiteral("chat model error alert"));
}

QCoro::Task<void> ModelsSettingsViewModel::hideErrorLater(std::stop_token stop)
{
    QPointer<ModelsSettingsViewModel> self(this);
    co_await m_clock.sleep(std::chrono::seconds(3), stop);
    if (!self)
        co_return;
    // Only the alert's visibility ends here; the message text stays as it was.
    m_showErrorAlert = false;
    Q_EMIT changed();
}

} // namespace tandro::ui
