// Finding a project's AGENTS.md settings row, and making it with the defaults when there is none.
#include "store/AgentsConfigRepository.h"

#include "platform/sqlite/ModelContext.h"

namespace tandro {

using namespace persistence;

std::optional<AgentsConfigEntity> AgentsConfigSwiftDataRepository::getConfig(const std::optional<QString> &projectPath)
{
    const auto rows = m_context.fetch<AgentsConfigEntity>({equals("projectPath", projectPath), {}, std::nullopt});
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

AgentsConfigEntity AgentsConfigSwiftDataRepository::getOrCreateConfig(const std::optional<QString> &projectPath)
{
    ModelContext::OwnChanges own(m_context);
    if (auto existing = getConfig(projectPath))
        return *existing;
    AgentsConfigEntity row = AgentsConfigEntity::make(projectPath, m_clock.now());
    m_context.insert(row);
    m_context.save();
    return row;
}

} // namespace tandro
