// How AGENTS.md files are used, per project path (absent: the global row), and its store repository.
#pragma once

#include "base/Clock.h"
#include "store/GeneratorSettingsEntities.h"

namespace tandro {

class ModelContext;

// How AGENTS.md files are used, per project path (absent: the global row).
class AgentsConfigRepository {
public:
    virtual ~AgentsConfigRepository() = default;
    // The first row whose path equals the given one (absent matches only the global row).
    virtual std::optional<AgentsConfigEntity> getConfig(const std::optional<QString> &projectPath) = 0;
    // The matching row, created with the defaults and saved first when there is none.
    virtual AgentsConfigEntity getOrCreateConfig(const std::optional<QString> &projectPath) = 0;
};

class AgentsConfigSwiftDataRepository final : public AgentsConfigRepository {
public:
    explicit AgentsConfigSwiftDataRepository(ModelContext &modelContext, Clock &clock = Clock::system())
        : m_context(modelContext), m_clock(clock)
    {
    }
    std::optional<AgentsConfigEntity> getConfig(const std::optional<QString> &projectPath) override;
    AgentsConfigEntity getOrCreateConfig(const std::optional<QString> &projectPath) override;

private:
    ModelContext &m_context;
    Clock &m_clock;
};

} // namespace tandro
