// The store adapters' forwarding coroutines.
#include "agent/StoreAdapters.h"

namespace tandro {

// Each coroutine here awaits the repository method of the same name and hands its result, or the
// exception it throws, to its own awaiter. Nothing is cached, checked or retried on the way.
// Arguments are taken by value, so the coroutine frame owns them while the repository's task is
// suspended.
QCoro::Task<QList<PromptEntity>> PromptRepositoryAdapter::getActivePrompts(QString projectPath)
{
    co_return co_await m_repository.getActivePrompts(projectPath);
}

QCoro::Task<QList<MemoryEntity>> MemoryRepositoryAdapter::getMemories(QString projectPath)
{
    co_return co_await m_repository.getMemories(projectPath);
}

QCoro::Task<void> ToolSettingsRepositoryAdapter::disableAllTools()
{
    co_await m_repository.disableAllTools();
}

QCoro::Task<void> ToolSettingsRepositoryAdapter::enableAllTools(QStringList toolIds)
{
    co_await m_repository.enableAllTools(toolIds);
}

QCoro::Task<QList<ToolSettingsEntity>> ToolSettingsRepositoryAdapter::getAllToolSettings()
{
    co_return co_await m_repository.getAllToolSettings();
}

QCoro::Task<void> ToolSettingsRepositoryAdapter::initializeToolSettings(QStringList toolIds)
{
    co_await m_repository.initializeToolSettings(toolIds);
}

// enabledIds is a QSet and carries no order; only allToolIds can give the repository one.
QCoro::Task<void> ToolSettingsRepositoryAdapter::migrateFromUserDefaults(QSet<QString> enabledIds,
                                                                         QStringList allToolIds)
{
    co_await m_repository.migrateFromUserDefaults(enabledIds, allToolIds);
}

QCoro::Task<void> ToolSettingsRepositoryAdapter::updateToolSetting(QString toolId, bool enabled)
{
    co_await m_repository.updateToolSetting(toolId, enabled);
}

} // namespace tandro
