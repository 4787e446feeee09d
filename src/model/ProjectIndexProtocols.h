// What the chat needs of the per-project code index: switching, counting, indexing and mention reads.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <stop_token>

// What the chat needs of the per-project code index, which sits above it in
// the module order: making a project's database the current one, counting
// its indexed files, indexing a project and reading a mentioned file. The
// index module implements these; until a chat is given them it works without
// an index (no switch, no automatic indexing, mentions read from disk).
namespace tandro {

// One project's index database.
class ProjectIndexDatabaseProtocol {
public:
    virtual ~ProjectIndexDatabaseProtocol() = default;
    // Rows of the indexed-files table. Throws when the database can't be read.
    virtual QCoro::Task<qint64> getFileCount() = 0;
};

// The per-project databases: one current, the others cached.
class ProjectIndexCoordinatorProtocol {
public:
    virtual ~ProjectIndexCoordinatorProtocol() = default;
    // Makes the project's database the current one (opening, and on first
    // use creating, it) and returns it. Throws when it can't be opened.
    virtual std::shared_ptr<ProjectIndexDatabaseProtocol> switchToProject(const QString &projectPath) = 0;
};

// Indexes a project's source files into its database.
class ProjectIndexerProtocol {
public:
    virtual ~ProjectIndexerProtocol() = default;
    // Throws "Indexing is already in progress" when this instance is already
    // indexing, and the indexing failure otherwise; a stop through `stop`
    // sends no further batch, aborts the one in flight and throws CancelledError.
    virtual QCoro::Task<void> indexProject(QString projectPath, std::stop_token stop) = 0;
};

// A new indexer each call (the registry's "embeddingService").
using ProjectIndexerFactory = std::function<std::shared_ptr<ProjectIndexerProtocol>()>;

// The text of a mentioned file: the indexed content when the current
// project's database holds the file (and it has not changed on disk since),
// else the file read from disk as UTF-8.
class MentionContentProtocol {
public:
    virtual ~MentionContentProtocol() = default;
    // Throws the read error when the file can't be read, and
    // MentionTooLargeError for one larger than a mention takes.
    virtual QCoro::Task<QString> getFileContent(QString filePath) = 0;
};

} // namespace tandro
