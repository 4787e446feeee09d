// The on/off switch of each agent tool, one row per tool id, not per user.
#pragma once

#include "base/Clock.h"
#include "store/SettingsEntities.h"

#include <QSet>

#include <qcoro/qcorotask.h>

namespace tandro {

class ModelContext;

// The on/off switch of each agent tool, one row per tool id (not per user).
// The tool ids always come from the caller's tool catalogue.
class ToolSettingsRepository {
public:
    virtual ~ToolSettingsRepository() = default;
    virtual QCoro::Task<std::optional<ToolSettingsEntity>> getToolSetting(QString toolId) = 0;
    // Oldest first.
    virtual QCoro::Task<QList<ToolSettingsEntity>> getAllToolSettings() = 0;
    virtual QCoro::Task<void> updateToolSetting(QString toolId, bool enabled) = 0;
    // Enables every stored row and adds an enabled row for each given id without one.
    virtual QCoro::Task<void> enableAllTools(QStringList toolIds) = 0;
    // Disables every stored row; adds none.
    virtual QCoro::Task<void> disableAllTools() = 0;
    // Only on an empty table: one enabled row per id.
    virtual QCoro::Task<void> initializeToolSettings(QStringList toolIds) = 0;
    // Only on an empty table: one row per id of the full list, enabled when in the set.
    virtual QCoro::Task<void> migrateFromUserDefaults(QSet<QString> enabledToolIds, QStringList allToolIds) = 0;
};

class ToolSettingsSwiftDataRepository final : public ToolSettingsRepository {
public:
    explicit ToolSettingsSwiftDataRepository(ModelContext &modelContext, Clock &clock = Clock::system())
        : m_context(modelContext), m_clock(clock)
    {
    }
    QCoro::Task<std::optional<ToolSettingsEntity>> getToolSetting(QString toolId) override;
    QCoro::Task<QList<ToolSettingsEntity>> getAllToolSettings() override;
    QCoro::Task<void> updateToolSetting(QString toolId, bool enabled) override;
    QCoro::Task<void> enableAllTools(QStringList toolIds) override;
    QCoro::Task<void> disableAllTools() override;
    QCoro::Task<void> initializeToolSettings(QStringList toolIds) override;
    QCoro::Task<void> migrateFromUserDefaults(QSet<QString> enabledToolIds, QStringList allToolIds) override;

private:
    ModelContext &m_context;
    Clock &m_clock;
};

} // namespace tandro
