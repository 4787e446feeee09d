// AgentsConfigService: the AGENTS.md instructions for the editor's file: a custom one, the nearest or all.
#pragma once

#include "agent/AgentRepositories.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tandro {

// Finds and reads the AGENTS.md instruction files that apply to the file open
// in the editor, as the project's agents configuration says: a custom file,
// the nearest AGENTS.md up to the project root, or every AGENTS.md up to the
// repository root combined (monorepo mode). The last result is cached while
// the editor file, the mode and the files' modification times stay the same.
// Main thread only.
class AgentsConfigService : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<QString> currentAgentsContent READ currentAgentsContent NOTIFY stateChanged)
    Q_PROPERTY(std::optional<QString> currentAgentsPath READ currentAgentsPath NOTIFY stateChanged)
    Q_PROPERTY(QStringList currentAgentsPaths READ currentAgentsPaths NOTIFY stateChanged)
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY stateChanged)
    Q_PROPERTY(bool isMonorepoMode READ isMonorepoMode NOTIFY stateChanged)

public:
    explicit AgentsConfigService(std::shared_ptr<AgentsConfigSourceProtocol> settingsRepository, QObject *parent = nullptr);

    // The AGENTS.md content that applies to the editor file, or nothing. Never fails.
    QCoro::Task<std::optional<QString>> getAgentsContent(QString filePath, std::optional<QString> projectPath);

    std::optional<QString> currentAgentsContent() const { return m_currentAgentsContent; }
    std::optional<QString> currentAgentsPath() const { return m_currentAgentsPath; }
    QStringList currentAgentsPaths() const { return m_currentAgentsPaths; }
    bool isLoaded() const { return m_isLoaded; }
    bool isMonorepoMode() const { return m_isMonorepoMode; }

    // The walks, exposed for tests. Nearest: up to 20 folders, stopping at a
    // project-root marker (after looking for AGENTS.md in that folder). All: up
    // to 30 folders, stopping at ".git"; outermost first. "/" is never examined.
    static std::optional<QString> findNearestAgentsFile(const QString &filePath);
    static QStringList findAllAgentsFiles(const QString &filePath);
    // The largest instruction file read (AGENTS.md or the custom file).
    static constexpr qint64 maxInstructionFileBytes = 1024 * 1024;
    // The trimmed UTF-8 text, or nothing when missing, unreadable or blank,
    // or when the path does not resolve to a regular file of at most
    // maxInstructionFileBytes (logged once per path). With `within`, the file
    // is looked up through that folder's descriptor and a path, link or
    // folder leading out of it counts as absent; without, it is read by path.
    static std::optional<QString> readAgentsFile(const QString &path,
                                                 const std::optional<QString> &within = std::nullopt);
    // The folder an instruction file found by the walks is read within: the
    // project when the file lies in it, else the file's own folder (a parent
    // folder's AGENTS.md of a larger repository).
    static std::optional<QString> confinementFor(const QString &path, const std::optional<QString> &projectPath);
    // The path relative to the project (a plain prefix test), else the full
    // path, shortened to ".../" and its last three parts when it has four or more.
    static QString displayPath(const QString &path, const std::optional<QString> &projectPath);
    // "### From: <display path>\n\n<content>" blocks joined by "\n\n---\n\n",
    // each file read within the folder confinementFor gives.
    static std::optional<QString> combineAgentsFiles(const QStringList &paths,
                                                     const std::optional<QString> &projectPath);

Q_SIGNALS:
    void stateChanged();

private:
    struct CacheEntry {
        QString content;
        QStringList filePaths;
        QHash<QString, QDateTime> modificationDates;
        QString currentFilePath;
        bool isMonorepoMode = false;
    };

    bool isCacheValid(const QString &filePath, bool includeParent) const;
    std::optional<QString> loadFromCustomPath(const QString &customPath, const std::optional<QString> &projectPath,
                                              const QString &filePath);
    std::optional<QString> loadNearestAgentsFile(const QString &filePath, const std::optional<QString> &projectPath);
    std::optional<QString> loadMonorepoAgentsFiles(const QString &filePath, const std::optional<QString> &projectPath);
    std::optional<QString> loadSingleFile(const QString &agentsPath, const QString &filePath,
                                          const std::optional<QString> &within);
    static std::optional<QDateTime> modificationDate(const QString &path);
    void updateState(const QString &content, const QStringList &paths, bool monorepo);
    void clearState();

    std::optional<QString> m_currentAgentsContent;
    std::optional<QString> m_currentAgentsPath;
    QStringList m_currentAgentsPaths;
    bool m_isLoaded = false;
    bool m_isMonorepoMode = false;
    std::optional<CacheEntry> m_cache;
    std::shared_ptr<AgentsConfigSourceProtocol> m_settingsRepository;
};

} // namespace tandro
