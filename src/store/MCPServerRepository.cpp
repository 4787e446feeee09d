#include "store/MCPServerRepository.h"

#include "platform/sqlite/ModelContext.h"

namespace tandro {

using namespace persistence;

QCoro::Task<QList<MCPServerEntity>> MCPServerSwiftDataRepository::getAllServers()
{
    co_return m_context.fetch<MCPServerEntity>({{}, {{"createdAt", SortOrder::forward}}, std::nullopt});
}

QCoro::Task<QList<MCPServerEntity>> MCPServerSwiftDataRepository::getEnabledServers()
{
    co_return m_context.fetch<MCPServerEntity>({equals("isEnabled", true), {{"createdAt", SortOrder::forward}},
                                                std::nullopt});
}

std::optional<MCPServerEntity> MCPServerSwiftDataRepository::findServer(const QUuid &id)
{
    const auto rows = m_context.fetch<MCPServerEntity>({equals("id", id), {}, std::nullopt});
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

QCoro::Task<std::optional<MCPServerEntity>> MCPServerSwiftDataRepository::getServer(QUuid id)
{
    co_return findServer(id);
}

QCoro::Task<std::optional<MCPServerEntity>> MCPServerSwiftDataRepository::getServerByGalleryId(QString galleryId)
{
    const auto rows = m_context.fetch<MCPServerEntity>({equals("galleryId", galleryId), {}, std::nullopt});
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return rows.first();
}

QCoro::Task<MCPServerEntity> MCPServerSwiftDataRepository::addServer(QString name, QString command, QStringList args,
                                                                     QMap<QString, QString> envVars,
                                                                     std::optional<QString> galleryId, bool isBuiltIn)
{
    ModelContext::OwnChanges own(m_context);
    MCPServerEntity row = MCPServerEntity::make(std::nullopt, name, command, args, envVars, true, galleryId,
                                                isBuiltIn, m_clock.now());
    m_context.insert(row);
    m_context.save();
    co_return row;
}

QCoro::Task<void> MCPServerSwiftDataRepository::deleteServer(QUuid id)
{
    ModelContext::OwnChanges own(m_context);
    const auto row = findServer(id);
    if (!row)
        throw MCPServerError::serverNotFound();
    m_context.remove(*row);
    m_context.save();
    co_return;
}

} // namespace tandro
