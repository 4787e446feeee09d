// The memory page's state: the open project's memories, narrowed by a search text and a tag.
#pragma once

#include "base/Publisher.h"
#include "store/UserContentEntities.h"
#include "xcode/XcodeEditorState.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tandro {
class MemoryRepository;
}

namespace tandro::ui {

// The state behind the memory page: the memories of the editor's open
// project, reloaded when the project changes, narrowed by a search text and
// an optional tag. None of the operations throws: a failure ends in
// errorMessage. Main thread only.
class MemoryViewModel : public QObject {
    Q_OBJECT
public:
    MemoryViewModel(std::shared_ptr<MemoryRepository> memoryRepository,
                    std::shared_ptr<XcodeEditorStateProtocol> xcodeObserver, QObject *parent = nullptr);
    ~MemoryViewModel() override;

    const QList<MemoryEntity> &memories() const { return m_memories; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    // The page's "Dismiss".
    void clearErrorMessage();
    const QString &searchQuery() const { return m_searchQuery; }
    void setSearchQuery(QString query);
    const std::optional<QString> &selectedTag() const { return m_selectedTag; }
    void setSelectedTag(std::optional<QString> tag);
    const std::optional<QString> &currentProjectPath() const { return m_currentProjectPath; }

    // Memoised until the list, the query or the tag changes.
    const QList<MemoryEntity> &filteredMemories() const;

    QCoro::Task<void> loadMemories(QString projectPath);
    QCoro::Task<void> createMemory(QString title, QString content, QStringList tags);
    QCoro::Task<void> updateMemory(QUuid id, std::optional<QString> title, std::optional<QString> content,
                                   std::optional<QStringList> tags);
    QCoro::Task<void> deleteMemory(QUuid id);

Q_SIGNALS:
    void memoriesChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void searchQueryChanged();
    void selectedTagChanged();
    void currentProjectPathChanged();

private:
    void setMemories(QList<MemoryEntity> memories);
    void setLoading(bool loading);
    void setErrorMessage(std::optional<QString> message);

    std::shared_ptr<MemoryRepository> m_repository;
    std::shared_ptr<XcodeEditorStateProtocol> m_xcodeObserver;
    Subscription m_projectSubscription;
    QList<MemoryEntity> m_memories;
    bool m_isLoading = false;
    int m_pendingLoads = 0;
    std::optional<QString> m_errorMessage;
    QString m_searchQuery;
    std::optional<QString> m_selectedTag;
    std::optional<QString> m_currentProjectPath;

    mutable QList<MemoryEntity> m_filtered;
    mutable bool m_filteredValid = false;
};

// Whether the memory passes the search text (title, else content, ignoring
// case) and the tag (exact).
bool memoryMatches(const MemoryEntity &memory, const QString &searchQuery, const std::optional<QString> &tag);

} // namespace tandro::ui
