// What the agent pipeline needs of the store's repositories, as interfaces that tests can fake.
#pragma once

#include "store/GeneratorSettingsEntities.h"
#include "store/SettingsEntities.h"
#include "store/UserContentEntities.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

// What the agent pipeline needs of the store's repositories, with the same
// signatures as the store's repository interfaces, so a repository plugs in
// through a one-line forwarding adapter; tests use fakes that can fail. Every operation runs on the
// main thread; failures are thrown.
namespace tandro {

class AgentsConfigSourceProtocol {
public:
    virtual ~AgentsConfigSourceProtocol() = default;
    // The row of the project (absent path: the global row), made with its
    // creation values and saved when there is none.
    virtual AgentsConfigEntity getOrCreateConfig(const std::optional<QString> &projectPath) = 0;
};

class PromptSourceProtocol {
public:
    virtual ~PromptSourceProtocol() = default;
    // The signed-in user's active prompts that are global or belong to the
    // project, by category and then by name.
    virtual QCoro::Task<QList<PromptEntity>> getActivePrompts(QString projectPath) = 0;
};

class MemorySourceProtocol {
public:
    virtual ~MemorySourceProtocol() = default;
    // The signed-in user's memories of exactly this project, newest access first.
    virtual QCoro::Task<QList<MemoryEntity>> getMemories(QString projectPath) = 0;
};

class DocGeneratorSettingsSourceProtocol {
public:
    virtual ~DocGeneratorSettingsSourceProtocol() = default;
    // The single "default" row, made on first use.
    virtual DocGeneratorSettingsEntity getSettings() = 0;
};

class TestGeneratorSettingsSourceProtocol {
public:
    virtual ~TestGeneratorSettingsSourceProtocol() = default;
    // The single "default" row, made on first use.
    virtual TestGeneratorSettingsEntity getSettings() = 0;
};

// The per-tool switch rows. Each writing operation saves before it returns.
class ToolSettingsSourceProtocol {
public:
    virtual ~ToolSettingsSourceProtocol() = default;
    // Every existing row off; makes no row.
    virtual QCoro::Task<void> disableAllTools() = 0;
    // Every existing row on, and a switched-on row for each listed id without one.
    virtual QCoro::Task<void> enableAllTools(QStringList toolIds) = 0;
    virtual QCoro::Task<QList<ToolSettingsEntity>> getAllToolSettings() = 0;
    // Only when there is no row at all: one switched-on row per id.
    virtual QCoro::Task<void> initializeToolSettings(QStringList toolIds) = 0;
    // Only when there is no row at all: one row per id of allToolIds, on exactly
    // for the ids in enabledIds.
    virtual QCoro::Task<void> migrateFromUserDefaults(QSet<QString> enabledIds, QStringList allToolIds) = 0;
    // Sets the row's flag, making the row when there is none.
    virtual QCoro::Task<void> updateToolSetting(QString toolId, bool enabled) = 0;
};

} // namespace tandro
