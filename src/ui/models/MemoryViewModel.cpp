// How the memory page loads, searches, adds, edits and deletes the open project's memories.
#include "ui/models/MemoryViewModel.h"

#include "base/Async.h"
#include "base/Attempt.h"
#include "base/Error.h"
#include "base/Observable.h"
#include "store/MemoryRepository.h"
#include "ui/models/ProjectSettingsSupport.h"

#include <QPointer>

namespace tandro::ui {

// Holds one project's memories in a list and narrows them on demand by text and tag. A change of
// the editor's project sets the current path and starts a load; the result is taken only if that
// path is still the current one. Create, update and delete go to the store first and touch the
// list once the store has accepted them. The filtered list is a cache, so whatever changes the
// memories has to mark it stale before memoriesChanged goes out.
bool memoryMatches(const MemoryEntity &memory, const QString &searchQuery, const std::optional<QString> &tag)
{
    if (!searchQuery.isEmpty()) {
        // Both sides are lowered and compared as substrings, so the search text "API" also finds a
        // title such as "Rapid setup".
        const QString query = searchQuery.toLower();
        if (!memory.title.toLower().contains(query) && !memory.content.toLower().contains(query))
            return false;
    }
    // With no tag selected, whatever passed the text search is accepted.
    return !tag || memory.tags().contains(*tag);
}

MemoryViewModel::MemoryViewModel(std::shared_ptr<MemoryRepository> memoryRepository,
                                 std::shared_ptr<XcodeEditorStateProtocol> xcodeObserver, QObject *parent)
    : QObject(parent), m_repository(std::move(memoryRepository)), m_xcodeObserver(std::move(xcodeObserver))
{
    QPointer<MemoryViewModel> self(this);
    // The callback holds a guarded pointer rather than this, and does nothing once the view model
    // is gone.
    m_projectSubscription = followProjectPath(m_xcodeObserver, false, [self](const std::optional<QString> &path) {
        if (!self)
            return;
        // The path has to be set before the load starts, because loadMemories compares it with its
        // own argument when the read ends and drops the result if they differ.
        assignProperty(self.data(), self->m_currentProjectPath, path, &MemoryViewModel::currentProjectPathChanged);
        if (path)
            spawn(self->loadMemories(*path), QStringLiteral("memories load"));
        else
            self->setMemories({});
    });
}

MemoryViewModel::~MemoryViewModel() = default;

void MemoryViewModel::clearErrorMessage() { setErrorMessage(std::nullopt); }

void MemoryViewModel::setSearchQuery(QString query)
{
    if (assignProperty(this, m_searchQuery, std::move(query), &MemoryViewModel::searchQueryChanged))
        m_filteredValid = false;
}

void MemoryViewModel::setSelectedTag(std::optional<QString> tag)
{
    if (assignProperty(this, m_selectedTag, std::move(tag), &MemoryViewModel::selectedTagChanged))
        m_filteredValid = false;
}

// Filtering happens at the first call after a change, and later calls return the same list. The
// reference points into the cache, so its contents change with the next refiltering; copy the list
// to keep it.
const QList<MemoryEntity> &MemoryViewModel::filteredMemories() const
{
    if (!m_filteredValid) {
        m_filtered.clear();
        for (const MemoryEntity &memory : m_memories)
            if (memoryMatches(memory, m_searchQuery, m_selectedTag))
                m_filtered.append(memory);
        m_filteredValid = true;
    }
    return m_filtered;
}

void MemoryViewModel::setMemories(QList<MemoryEntity> memories)
{
    m_memories = std::move(memories);
    // The cache is marked stale before the signal, so a slot that asks for filteredMemories gets
    // the new list.
    m_filteredValid = false;
    Q_EMIT memoriesChanged();
}

void MemoryViewModel::setLoading(bool loading)
{
    assignProperty(this, m_isLoading, loading, &MemoryViewModel::isLoadingChanged);
}

void MemoryViewModel::setErrorMessage(std::optional<QString> message)
{
    assignProperty(this, m_errorMessage, std::move(message), &MemoryViewModel::errorMessageChanged);
}

QCoro::Task<void> MemoryViewModel::loadMemories(QString projectPath)
{
    // Loads can overlap when the project changes quickly, so they are counted. With two running
    // the count is 2; the first to end leaves 1 and the page still reads as loading, the second
    // leaves 0 and ends it.
    ++m_pendingLoads;
    setLoading(true);
    setErrorMessage(std::nullopt);
    QPointer<MemoryViewModel> self(this);
    const std::shared_ptr<MemoryRepository> repository = m_repository;
    auto reading = attempt(repository->getMemories(projectPath), QStringLiteral("Failed to load memories"));
    Attempt<QList<MemoryEntity>> loaded = co_await std::move(reading);
    if (!self)
        co_return;
    // The count goes down before the project check, since a load whose result is dropped must
    // still be subtracted or the page would read as loading for good.
    setLoading(--m_pendingLoads > 0);
    // The memories of a project that is no longer open are not shown.
    if (m_currentProjectPath != projectPath)
        co_return;
    if (loaded.failure) {
        setErrorMessage(QStringLiteral("Failed to load memories: ") + *loaded.failure);
        // A failed load for the open project empties the list, so the error does not stand above
        // memories from before.
        setMemories({});
        co_return;
    }
    setMemories(std::move(*loaded.value));
    projectSettingsDebugLine(QStringLiteral("✅ Loaded ") + QString::number(m_memories.size()) +
                             QStringLiteral(" memories for project: ") + projectPath);
}

QCoro::Task<void> MemoryViewModel::createMemory(QString title, QString content, QStringList tags)
{
    // The checks run before the store is called, and a missing project is reported ahead of an
    // empty title or content.
    if (!m_currentProjectPath) {
        setErrorMessage(QStringLiteral("No project selected"));
        co_return;
    }
    if (title.isEmpty() || content.isEmpty()) {
        setErrorMessage(QStringLiteral("Title and content cannot be empty"));
        co_return;
    }
    // The path is copied because the open project may change while the store works; the memory
    // belongs to the project that was open at the call.
    const QString projectPath = *m_currentProjectPath;
    QPointer<MemoryViewModel> self(this);
    const std::shared_ptr<MemoryRepository> repository = m_repository;
    auto creating =
        attempt(repository->createMemory(title, content, tags, projectPath), QStringLiteral("Failed to create memory"));
    const Attempt<MemoryEntity> created = co_await std::move(creating);
    if (!self)
        co_return;
    if (created.failure) {
        setErrorMessage(QStringLiteral("Failed to create memory: ") + *created.failure);
        co_return;
    }
    // The page's error clears with the next operation that succeeds.
    setErrorMessage(std::nullopt);
    // If the project changed meanwhile, the memory is stored but kept out of the list, which now
    // belongs to another project.
    if (m_currentProjectPath == projectPath) {
        QList<MemoryEntity> memories = m_memories;
        memories.append(*created.value);
        setMemories(std::move(memories));
    }
    projectSettingsDebugLine(QStringLiteral("✅ Memory created: ") + title);
}

QCoro::Task<void> MemoryViewModel::updateMemory(QUuid id, std::optional<QString> title,
                                                std::optional<QString> content, std::optional<QStringList> tags)
{
    const std::shared_ptr<MemoryRepository> repository = m_repository;
    auto updating =
        awaitProjectStoreCall(this, repository->updateMemory(id, title, content, tags), QStringLiteral("update memory"),
                              QStringLiteral("❌ Failed to update memory: "), [this](QString text) { setErrorMessage(std::move(text)); });
    // A false result ends the update here, with the list unchanged.
    if (!co_await std::move(updating))
        co_return;
    setErrorMessage(std::nullopt);
    // The stored change is repeated on the row in memory, which avoids a reload. A field passed as
    // none keeps its value: a call with only a title leaves content and tags alone. If the id is
    // not in the list, nothing is emitted.
    for (MemoryEntity &memory : m_memories) {
        if (memory.id != id)
            continue;
        if (title)
            memory.title = *title;
        if (content)
            memory.content = *content;
        if (tags)
            memory.setTags(*tags);
        // The row was edited in place, without setMemories, so the cache has to be marked stale by
        // hand, again before the signal.
        m_filteredValid = false;
        Q_EMIT memoriesChanged();
        break;
    }
    projectSettingsDebugLine(QStringLiteral("✅ Memory updated: ") + id.toString(QUuid::WithoutBraces).toUpper());
}

QCoro::Task<void> MemoryViewModel::deleteMemory(QUuid id)
{
    const std::shared_ptr<MemoryRepository> repository = m_repository;
    auto deleting =
        awaitProjectStoreCall(this, repository->deleteMemory(id), QStringLiteral("delete memory"),
                              QStringLiteral("❌ Failed to delete memory: "), [this](QString text) { setErrorMessage(std::move(text)); });
    if (!co_await std::move(deleting))
        co_return;
    setErrorMessage(std::nullopt);
    QList<MemoryEntity> memories = m_memories;
    // An id that is no longer listed removes nothing here, and setMemories still emits the change.
    memories.removeIf([&id](const MemoryEntity &memory) { return memory.id == id; });
    setMemories(std::move(memories));
    projectSettingsDebugLine(QStringLiteral("✅ Memory deleted: ") + id.toString(QUuid::WithoutBraces).toUpper());
}

} // namespace tandro::ui
