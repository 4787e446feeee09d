#include "store/MemoryRepository.h"

#include "platform/sqlite/ModelContext.h"
#include "store/CurrentUserProviderProtocol.h"

namespace tandro {

using namespace persistence;

QCoro::Task<MemoryEntity> MemorySwiftDataRepository::createMemory(QString title, QString content, QStringList tags,
                                                                  QString projectPath)
{
    ModelContext::OwnChanges own(m_context);
    MemoryEntity row = MemoryEntity::make(title, content, projectPath, m_session.currentUserId(), tags, m_clock.now());
    row.lastAccessedAt = m_clock.now();
    m_context.insert(row);
    m_context.save();
    co_return row;
}

QCoro::Task<QList<MemoryEntity>> MemorySwiftDataRepository::getMemories(QString projectPath)
{
    const auto userId = m_session.currentUserId();
    co_return m_context.fetch<MemoryEntity>({equals("projectPath", projectPath) && equals("userId", userId),
                                             {{"lastAccessedAt", SortOrder::reverse}},
                                             std::nullopt});
}

MemoryEntity MemorySwiftDataRepository::findMemory(const QUuid &id)
{
    const auto userId = m_session.currentUserId();
    const auto rows = m_context.fetch<MemoryEntity>({equals("id", id) && equals("userId", userId), {}, std::nullopt});
    if (rows.isEmpty())
        throw MemoryError::memoryNotFound();
    return rows.first();
}

QCoro::Task<void> MemorySwiftDataRepository::updateMemory(QUuid id, std::optional<QString> title,
                                                          std::optional<QString> content,
                                                          std::optional<QStringList> tags)
{
    ModelContext::OwnChanges own(m_context);
    MemoryEntity row = findMemory(id);
    if (title)
        row.title = *title;
    if (content)
        row.content = *content;
    if (tags)
        row.setTags(*tags);
    m_context.update(row);
    m_context.save();
    co_return;
}

QCoro::Task<void> MemorySwiftDataRepository::deleteMemory(QUuid id)
{
    ModelContext::OwnChanges own(m_context);
    m_context.remove(findMemory(id));
    m_context.save();
    co_return;
}

} // namespace tandro
