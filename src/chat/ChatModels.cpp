// Loading the model list and the saved choice, the deferred save, and following custom and Copilot models.
#include "chat/ChatModels.h"

#include "base/Async.h"
#include "base/Attempt.h"
#include "base/Error.h"
#include "chat/ChatLog.h"
#include "store/ChatRepository.h"
#include "store/CustomModelRepository.h"
#include "store/ModelCatalogue.h"
#include "store/SettingsRepository.h"

#include <QPointer>
#include <QTimer>

#include <chrono>

namespace tandro {

namespace {

// Keeps the chat's model list and selection in step with their sources. A load fetches the list,
// publishes it through setAvailable and then settles the selection through setSelected, which also
// starts the deferred save. The start-up path loads when the list is empty and then looks for the
// stored choice by id. Announcements of custom or Copilot models lead back into the same load.
// Coroutines here can outlive the object, so they check a QPointer after waiting before touching
// members.
constexpr Duration modelSaveDelay = std::chrono::milliseconds(500);

} // namespace

// The clock is taken from m_services, not from the parameter, which has been moved from by then;
// this relies on m_services being declared before m_persistence.
ChatModels::ChatModels(ChatServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_persistence(chatClock(m_services), modelSaveDelay)
{
    observeCustomModels();
    observeCopilotModels();
}

void ChatModels::setSelected(AIService value)
{
    // Compared before the move, since afterwards the old value is gone. An equal model is still
    // stored, so refreshed fields reach a later save without a signal.
    const bool changed = !(m_selected == value);
    m_selected = std::move(value);
    if (changed)
        Q_EMIT selectedChanged();
    scheduleSave();
}

void ChatModels::setAvailable(QList<AIService> value)
{
    const bool changed = !(m_available == value);
    m_available = std::move(value);
    if (changed)
        Q_EMIT availableChanged();
}

void ChatModels::scheduleSave()
{
    // The model is read when the delay ends, not when it starts: choices at 0 ms and 300 ms give
    // one save, at 800 ms, of the second.
    m_persistence.schedule([this] {
        const AIService model = m_selected;
        if (model.id.isEmpty())
            return;
        // Reported before the repository is checked, so the event goes out even when nothing can
        // be stored or the save throws.
        m_services.analyticsService->modelSelected(model.id, model.name, model.provider);
        if (!m_services.settingsRepository)
            return;
        try {
            m_services.settingsRepository->saveSelectedModel(model.id, model.name);
            chatDebugLine(QStringLiteral("💾 Selected model saved: ") + model.name);
        } catch (const std::exception &e) {
            chatDebugLine(QStringLiteral("❌ Error saving selected model: ") + tandro::errorMessage(e));
            // Said in the chat, where the model was chosen; the choice holds for this session.
            Q_EMIT failed(QStringLiteral("Your model choice could not be saved: ") + tandro::errorMessage(e));
        }
    });
}

void ChatModels::observeCustomModels()
{
    if (!m_services.customModelRepository)
        return;
    // Queued, so the reload starts from the event loop and not inside the repository's own signal.
    connect(
        m_services.customModelRepository.get(), &CustomModelRepository::modelsDidChange, this,
        [this] { spawn(load(), QStringLiteral("model reload")); }, Qt::QueuedConnection);
}

// Each announcement schedules one relay on the event loop, which reads the
// value current then; announcements before it runs are folded into it.
void ChatModels::observeCopilotModels()
{
    if (!m_services.copilotService)
        return;
    m_subscriptions.push_back(
        m_services.copilotService->availableModelsDidChange().subscribe([this](const QList<CopilotStateProviderProtocol::Model> &) {
            if (m_copilotRelayPending)
                return;
            m_copilotRelayPending = true;
            // With this as context, Qt drops the callback if the object is destroyed first.
            QTimer::singleShot(0, this, [this] {
                // Cleared before the reload starts, so an announcement arriving during the fetch
                // schedules another one.
                m_copilotRelayPending = false;
                const qsizetype count = m_services.copilotService->availableModels().size();
                chatDebugLine(QStringLiteral("🤖 Copilot models changed (%1 models), reloading available models...")
                                  .arg(count));
                spawn(load(), QStringLiteral("model reload"));
            });
        }));
}

QList<AIService> ChatModels::filtered() const
{
    if (m_searchText.isEmpty())
        return m_available;
    // Both sides are lowercased, so "MINI" finds "Mini 2". The text is not trimmed: a lone space
    // matches just the models with a space in some field.
    const QString query = m_searchText.toLower();
    QList<AIService> result;
    for (const AIService &model : m_available) {
        if (model.name.toLower().contains(query) || model.id.toLower().contains(query) ||
            model.provider.toLower().contains(query) || model.description.toLower().contains(query))
            result.append(model);
    }
    return result;
}

QCoro::Task<void> ChatModels::load()
{
    const QPointer<ChatModels> self(this);
    // The local shared pointer keeps the repository alive during the fetch, even if this object
    // goes away meanwhile.
    const std::shared_ptr<ChatRepository> repository = m_services.chatRepository;
    if (!repository)
        co_return;
    auto fetching = attempt(repository->fetchAvailableModels());
    const Attempt<QList<AIService>> fetched = co_await std::move(fetching);
    if (!self)
        co_return;
    if (fetched.failure) {
        chatDebugLine(QStringLiteral("❌ Error fetching models: ") + *fetched.failure);
        Q_EMIT failed(QStringLiteral("Failed to fetch available models: ") + *fetched.failure);
        co_return;
    }
    const QList<AIService> models = *fetched.value;
    setAvailable(models);
    for (const AIService &model : std::as_const(models)) {
        // Matching by id lets a renamed model stay selected, with its new fields taken from the
        // fetched list.
        if (model.id == m_selected.id) {
            setSelected(model);
            co_return;
        }
    }
    // An empty list leaves the previous selection in place.
    if (!models.isEmpty())
        setSelected(models.first());
}

QCoro::Task<void> ChatModels::restoreSelected()
{
    const QPointer<ChatModels> self(this);
    co_await restoreChoice();
    // Reached whichever way restoreChoice returned, fallbacks included; the flag makes a second
    // call settle without signalling again.
    if (self && !m_choiceSettled) {
        m_choiceSettled = true;
        Q_EMIT choiceSettledChanged();
    }
}

QCoro::Task<void> ChatModels::restoreChoice()
{
    const QPointer<ChatModels> self(this);
    if (m_available.isEmpty()) {
        co_await load();
        if (!self)
            co_return;
    }
    // Still empty after the load: the fetch failed or returned no models.
    if (m_available.isEmpty()) {
        setSelected(AIService::placeholder());
        co_return;
    }
    const AIService first = m_available.first();
    std::optional<std::pair<QString, QString>> saved;
    // load() may just have selected the first model and started its deferred save. Reading the
    // stored choice here, ahead of that 500 ms delay, gets it before it is overwritten.
    try {
        if (m_services.settingsRepository)
            saved = m_services.settingsRepository->getSelectedModel();
    } catch (const std::exception &e) {
        chatDebugLine(QStringLiteral("❌ Error loading saved model: ") + tandro::errorMessage(e));
        setSelected(first);
        co_return;
    }
    if (!saved) {
        setSelected(first);
        chatDebugLine(QStringLiteral("ℹ️ No saved model, selecting first available: ") + first.name);
        co_return;
    }
    chatDebugLine(QStringLiteral("📱 Saved model loaded: ") + saved->second);
    for (const AIService &model : std::as_const(m_available)) {
        // The id decides; the saved name is used just for the log.
        if (model.id == saved->first) {
            setSelected(model);
            chatDebugLine(QStringLiteral("✅ Saved model restored: ") + model.name);
            co_return;
        }
    }
    // Goes through setSelected, so this fallback is itself saved after the delay.
    setSelected(first);
    chatDebugLine(QStringLiteral("⚠️ Saved model not available, selecting first available: ") + first.name);
}

} // namespace tandro
