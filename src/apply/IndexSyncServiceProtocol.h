// What code application needs of the project code index: being told that a file changed.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tandro {

// What code application needs of the project code index: being told that a
// file changed. The index module implements it; the file change applier and the
// chat driver hold it through this interface.
class IndexSyncServiceProtocol {
public:
    virtual ~IndexSyncServiceProtocol() = default;

    // filePath is absolute; changeType is "create", "edit", "rewrite" or
    // "delete" (any other kind is synced like "edit"); an absent content
    // counts as empty. Does nothing for files whose extension is not indexed
    // or that lie in no open project index. Runs on the main thread and never
    // throws.
    virtual QCoro::Task<void> handleFileChange(QString filePath, QString changeType,
                                               std::optional<QString> content) = 0;
};

} // namespace tandro
