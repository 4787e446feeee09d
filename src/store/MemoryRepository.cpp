// Creating, listing, updating and deleting the signed-in user's project memories.
#include "store/MemoryRepository.h"

#include "platform/sqlite/ModelContext.h"
#include "store/CurrentUserProviderProtocol.h"
#include "store/UserRows.h"

namespace tandro {

using namespace persistence;

// Creates and lists memories directly through the model context, and updates and deletes them
// through the shared userrows helpers. New rows are tagged with the current user's id, and listing
// filters on that id as well as on the project path. Both helper calls receive the session and the
// memoryNotFound factory.
QCoro::Task<MemoryEntity> MemorySwiftDataRepository::createMemory(QString title, QString content, QStringList tags,
                                                                  QString projectPath)
{
    ModelContext::OwnChanges own(m_context);
    MemoryEntity row = MemoryEntity::make(title, content, projectPath, m_session.currentUserId(), tags, m_clock.now());
    // Listing sorts by this time, so it is set at creation and a new memory comes out near the
    // top.
    row.lastAccessedAt = m_clock.now();
    m_context.insert(row);
    m_context.save();
    co_return row;
}

QCoro::Task<QList<MemoryEntity>> MemorySwiftDataRepository::getMemories(QString projectPath)
{
    const auto userId = m_session.currentUserId();
    // Reading leaves lastAccessedAt alone, so listing does not change the order.
    co_return m_context.fetch<MemoryEntity>({equals("projectPath", projectPath) && equals("userId", userId),
                                             {{"lastAccessedAt", SortOrder::reverse}},
                                             std::nullopt});
}

QCoro::Task<void> MemorySwiftDataRepository::updateMemory(QUuid id, std::optional<QString> title,
                                                          std::optional<QString> content,
                                                          std::optional<QStringList> tags)
{
    userrows::change<MemoryEntity>(m_context, m_session, id, &MemoryError::memoryNotFound, [&](MemoryEntity &row) {
        if (title)
            row.title = *title;
        if (content)
            row.content = *content;
        // A present but empty list replaces the tags with none; only an absent one keeps them.
        if (tags)
            row.setTags(*tags);
    });
    co_return;
}

QCoro::Task<void> MemorySwiftDataRepository::deleteMemory(QUuid id)
{
    userrows::remove<MemoryEntity>(m_context, m_session, id, &MemoryError::memoryNotFound);
    co_return;
}

} // namespace tandro
