// The store's repositories seen through the agent pipeline's interfaces, one forwarding adapter each.
#pragma once

#include "agent/AgentRepositories.h"
#include "store/AgentsConfigRepository.h"
#include "store/GeneratorSettingsRepository.h"
#include "store/MemoryRepository.h"
#include "store/PromptRepository.h"
#include "store/ToolSettingsRepository.h"

#include <memory>

// The store's repositories seen through the agent pipeline's interfaces. Each
// adapter forwards to a repository that outlives it (the registry's singletons).
namespace tandro {

// Lets code written against the abstract source protocols use the store without naming its
// repositories. Each class binds one repository at construction and passes each interface call to
// the method of the same name. Config and generator settings are answered synchronously, while
// prompts, memories and tool settings come as QCoro tasks for the caller to await. The adapters
// keep no state besides that reference, so two adapters over one repository work on the same
// object.
class AgentsConfigRepositoryAdapter final : public AgentsConfigSourceProtocol {
public:
    explicit AgentsConfigRepositoryAdapter(AgentsConfigRepository &repository) : m_repository(repository) {}
    // The path can be a reference here because the call finishes before it returns; no coroutine
    // frame outlives it. An empty optional is passed on as it is, with no default chosen here.
    AgentsConfigEntity getOrCreateConfig(const std::optional<QString> &projectPath) override
    {
        return m_repository.getOrCreateConfig(projectPath);
    }

private:
    AgentsConfigRepository &m_repository;
};

class PromptRepositoryAdapter final : public PromptSourceProtocol {
public:
    explicit PromptRepositoryAdapter(PromptRepository &repository) : m_repository(repository) {}
    QCoro::Task<QList<PromptEntity>> getActivePrompts(QString projectPath) override;

private:
    PromptRepository &m_repository;
};

class MemoryRepositoryAdapter final : public MemorySourceProtocol {
public:
    explicit MemoryRepositoryAdapter(MemoryRepository &repository) : m_repository(repository) {}
    QCoro::Task<QList<MemoryEntity>> getMemories(QString projectPath) override;

private:
    MemoryRepository &m_repository;
};

class DocGeneratorSettingsRepositoryAdapter final : public DocGeneratorSettingsSourceProtocol {
public:
    explicit DocGeneratorSettingsRepositoryAdapter(DocGeneratorSettingsRepository &repository)
        : m_repository(repository)
    {
    }
    // Asks the repository at each call and keeps no copy in the adapter.
    DocGeneratorSettingsEntity getSettings() override { return m_repository.getSettings(); }

private:
    DocGeneratorSettingsRepository &m_repository;
};

class TestGeneratorSettingsRepositoryAdapter final : public TestGeneratorSettingsSourceProtocol {
public:
    explicit TestGeneratorSettingsRepositoryAdapter(TestGeneratorSettingsRepository &repository)
        : m_repository(repository)
    {
    }
    TestGeneratorSettingsEntity getSettings() override { return m_repository.getSettings(); }

private:
    TestGeneratorSettingsRepository &m_repository;
};

// Unlike the prompt and memory adapters, this one also forwards changes. Those return Task<void>,
// so a caller learns that a change has finished, or failed with an exception, only by awaiting the
// task.
class ToolSettingsRepositoryAdapter final : public ToolSettingsSourceProtocol {
public:
    explicit ToolSettingsRepositoryAdapter(ToolSettingsRepository &repository) : m_repository(repository) {}
    QCoro::Task<void> disableAllTools() override;
    QCoro::Task<void> enableAllTools(QStringList toolIds) override;
    QCoro::Task<QList<ToolSettingsEntity>> getAllToolSettings() override;
    QCoro::Task<void> initializeToolSettings(QStringList toolIds) override;
    QCoro::Task<void> migrateFromUserDefaults(QSet<QString> enabledIds, QStringList allToolIds) override;
    QCoro::Task<void> updateToolSetting(QString toolId, bool enabled) override;

private:
    ToolSettingsRepository &m_repository;
};

} // namespace tandro
