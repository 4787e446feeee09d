// FileListing: the settings page's list of a project's files, in a private SQLite file, read by pages.
#pragma once

#include "index/IndexingStatus.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

// The settings page's list of a project's files (IndexingStatus.h's rows),
// kept in a private SQLite file of its own that SQLite deletes when the
// listing closes, and read a page at a time: no thread ever holds every row,
// and the caller's thread neither walks the project nor reads the index.
namespace tandro {

class IndexDatabase;
class IndexDatabaseQueue;

class FileListing {
public:
    // Hands each full path of the project's walk to `visit`, in walk order;
    // `visit` returning false ends the walk. Runs on the listing's thread and
    // must use only what it holds; its failure fails the build.
    using Walk = std::function<void(const std::function<bool(const QString &)> &visit)>;

    // What the whole list holds.
    struct Summary {
        qint64 total = 0;
        qint64 indexed = 0;
        qint64 notIndexed = 0;
        qint64 failed = 0;
        // Each language as stored (not capitalised) with its number of rows,
        // in no particular order; rows without a language are left out.
        QList<std::pair<QString, qint64>> languages;
        bool operator==(const Summary &) const = default;
    };

    // A page of the rows that pass every given filter, in the list's order.
    struct Query {
        std::optional<FileIndexingStatus::Status::Kind> status; // none: every status
        std::optional<QStringList> languages;                   // none: any language; else one of these, as stored
        QString search; // in the name or the path, ignoring case; empty: everything
        int page = 1;   // counted from 1, kept within the pages there are
        int perPage = 50;
    };
    struct Page {
        qint64 count = 0; // the rows that pass the filters
        int page = 1;     // the page read, within 1 and the last page
        QList<FileIndexingStatus> rows;
    };

    // Builds the list on a thread of its own, in the order of
    // fileIndexingStatuses: the index's rows (read from its queue a page at a
    // time, most recently indexed first), then the walked files without a
    // row whose size and date can be read, in walk order, then the errors'
    // marks. Throws the walk's or the databases' failure, and CancelledError
    // when stopped.
    static QCoro::Task<std::shared_ptr<FileListing>> build(std::shared_ptr<IndexDatabase> index, Walk walk,
                                                           QList<IndexingError> errors, std::stop_token stop);
    ~FileListing();
    FileListing(const FileListing &) = delete;
    FileListing &operator=(const FileListing &) = delete;

    const Summary &summary() const { return m_summary; }
    // Resumes on the caller's thread; the listing stays open until it does.
    // Reads run one at a time, in the order asked for; a read that has not
    // started when a later one is asked for is skipped and throws
    // CancelledError, so a burst of changes reads only its last page.
    static QCoro::Task<Page> page(std::shared_ptr<FileListing> listing, Query query);

    // Rows read from the index per read of its queue.
    static constexpr int indexPageRows = 2000;

private:
    FileListing();

    std::unique_ptr<IndexDatabaseQueue> m_queue;
    Summary m_summary;
    // The number of the latest read asked for.
    std::atomic<quint64> m_latestRead = 0;
};

} // namespace tandro
