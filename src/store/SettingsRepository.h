// The app's few global preferences kept in the one settings row: model, thinking mode, corrections.
#pragma once

#include "base/Clock.h"
#include "platform/sqlite/ModelContext.h"
#include "store/SettingsEntities.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace tandro {

// The application's few global preferences, kept in the one settings row: the
// selected chat model, the thinking-mode switch and the automatic error
// correction settings. Synchronous, main thread only; every operation throws
// the store's error unchanged. When the store holds several settings rows,
// the first of an unsorted fetch is used.
class SettingsRepository {
public:
    virtual ~SettingsRepository() = default;

    // The selected model's id and name (empty texts included); none when there
    // is no settings row (none is created).
    virtual std::optional<std::pair<QString, QString>> getSelectedModel() = 0;
    virtual void saveSelectedModel(const QString &modelId, const QString &modelName) = 0;
    // The settings row, created and saved when there is none.
    virtual AppSettingsEntity getSettings() = 0;
    virtual bool getThinkingModeEnabled() = 0;
    virtual void saveThinkingModeEnabled(bool enabled) = 0;
    virtual bool getAutomaticErrorCorrectionEnabled() = 0;
    virtual void saveAutomaticErrorCorrectionEnabled(bool enabled) = 0;
    virtual bool getAutomaticErrorCorrectionShowPreview() = 0;
    virtual void saveAutomaticErrorCorrectionShowPreview(bool show) = 0;
    // Stores the raw error-type texts as given, in order.
    virtual void saveAutomaticErrorCorrectionExcludedTypes(const QStringList &types) = 0;
};

class SettingsSwiftDataRepository final : public SettingsRepository {
public:
    explicit SettingsSwiftDataRepository(ModelContext &context, Clock &clock = Clock::system());

    std::optional<std::pair<QString, QString>> getSelectedModel() override;
    void saveSelectedModel(const QString &modelId, const QString &modelName) override;
    AppSettingsEntity getSettings() override;
    bool getThinkingModeEnabled() override;
    void saveThinkingModeEnabled(bool enabled) override;
    bool getAutomaticErrorCorrectionEnabled() override;
    void saveAutomaticErrorCorrectionEnabled(bool enabled) override;
    bool getAutomaticErrorCorrectionShowPreview() override;
    void saveAutomaticErrorCorrectionShowPreview(bool show) override;
    void saveAutomaticErrorCorrectionExcludedTypes(const QStringList &types) override;

private:
    std::optional<AppSettingsEntity> fetchRow();
    bool readBoolSetting(bool AppSettingsEntity::*field);
    void saveBoolSetting(bool AppSettingsEntity::*field, bool value);

    ModelContext &m_context;
    Clock &m_clock;
};

} // namespace tandro
