// Reading and saving the selected model, thinking mode and error correction in the settings row.
#include "store/SettingsRepository.h"

namespace tandro {

// Serves the app-wide preferences from a single row that is fetched anew for each operation, with
// no copy cached here. The save methods fetch the row, change that copy, stamp lastUpdated, then
// pass it to update() and save(). Reading a switch goes through getSettings(), which creates the
// row when the store has none, whereas getSelectedModel() only looks.
SettingsSwiftDataRepository::SettingsSwiftDataRepository(ModelContext &context, Clock &clock)
    : m_context(context), m_clock(clock)
{
}

std::optional<AppSettingsEntity> SettingsSwiftDataRepository::fetchRow()
{
    // No filter, sort or limit is given, so every settings row is loaded and the first one is
    // used.
    const auto rows = m_context.fetch<AppSettingsEntity>();
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

std::optional<std::pair<QString, QString>> SettingsSwiftDataRepository::getSelectedModel()
{
    const auto row = fetchRow();
    if (!row)
        return std::nullopt;
    return std::pair{row->selectedModelId, row->selectedModelName};
}

void SettingsSwiftDataRepository::saveSelectedModel(const QString &modelId, const QString &modelName)
{
    ModelContext::OwnChanges own(m_context);
    if (auto row = fetchRow()) {
        row->selectedModelId = modelId;
        row->selectedModelName = modelName;
        row->lastUpdated = m_clock.now();
        // The row is a local copy, so the edits above reach the context only through this call.
        m_context.update(*row);
    } else {
        // A row created here starts with the default switches: thinking mode on, error correction
        // and its preview off.
        m_context.insert(AppSettingsEntity::make(modelId, modelName, m_clock.now()));
    }
    m_context.save();
}

AppSettingsEntity SettingsSwiftDataRepository::getSettings()
{
    ModelContext::OwnChanges own(m_context);
    if (auto row = fetchRow())
        return *row;
    // The new row has an empty model id and name. From then on getSelectedModel() returns a pair
    // of empty texts instead of nothing.
    AppSettingsEntity row = AppSettingsEntity::make(QString(), QString(), m_clock.now());
    m_context.insert(row);
    m_context.save();
    return row;
}

bool SettingsSwiftDataRepository::readBoolSetting(bool AppSettingsEntity::*field)
{
    // Reading a switch can write to the store, because getSettings() inserts and saves a default
    // row when there is none.
    return getSettings().*field;
}

void SettingsSwiftDataRepository::saveBoolSetting(bool AppSettingsEntity::*field, bool value)
{
    ModelContext::OwnChanges own(m_context);
    // On an empty store this call already inserts and saves the default row, so the update below
    // has a row to change and a second save follows.
    AppSettingsEntity row = getSettings();
    row.*field = value;
    row.lastUpdated = m_clock.now();
    m_context.update(row);
    m_context.save();
}

bool SettingsSwiftDataRepository::getThinkingModeEnabled()
{
    return readBoolSetting(&AppSettingsEntity::thinkingModeEnabled);
}

void SettingsSwiftDataRepository::saveThinkingModeEnabled(bool enabled)
{
    saveBoolSetting(&AppSettingsEntity::thinkingModeEnabled, enabled);
}

bool SettingsSwiftDataRepository::getAutomaticErrorCorrectionEnabled()
{
    return readBoolSetting(&AppSettingsEntity::automaticErrorCorrectionEnabled);
}

void SettingsSwiftDataRepository::saveAutomaticErrorCorrectionEnabled(bool enabled)
{
    saveBoolSetting(&AppSettingsEntity::automaticErrorCorrectionEnabled, enabled);
}

bool SettingsSwiftDataRepository::getAutomaticErrorCorrectionShowPreview()
{
    return readBoolSetting(&AppSettingsEntity::automaticErrorCorrectionShowPreview);
}

void SettingsSwiftDataRepository::saveAutomaticErrorCorrectionShowPreview(bool show)
{
    saveBoolSetting(&AppSettingsEntity::automaticErrorCorrectionShowPreview, show);
}

void SettingsSwiftDataRepository::saveAutomaticErrorCorrectionExcludedTypes(const QStringList &types)
{
    ModelContext::OwnChanges own(m_context);
    AppSettingsEntity row = getSettings();
    // Replaces the whole stored list; types from an earlier call are not merged in.
    row.setExcludedTypes(types);
    row.lastUpdated = m_clock.now();
    m_context.update(row);
    m_context.save();
}

} // namespace tandro
