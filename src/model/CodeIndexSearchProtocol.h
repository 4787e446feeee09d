// The project code index as the tools search it, and one file a semantic search found.
#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stop_token>

// The project code index as the tools search it. The index module implements
// it; it sits here, below both, so the index links neither the tools nor the
// chat driver.
namespace tandro {

// One file found by a semantic search, best first.
struct SemanticSearchHit {
    QString filePath;
    QString fileName;
    QString content;
    std::optional<QString> language;
    // Cosine similarity of the file to the query.
    float similarity = 0;
    // The content, cut to 200 characters and "..." when longer.
    QString excerpt;
};

class CodeIndexSearchProtocol {
public:
    virtual ~CodeIndexSearchProtocol() = default;
    // At most `limit` files of the project most similar to the query; an empty
    // list when nothing is indexed. Throws when the project's index cannot be
    // opened or the query cannot be embedded; CancelledError once `stop` is
    // requested (the query's embedding request is aborted).
    virtual QCoro::Task<QList<SemanticSearchHit>> search(QString query, QString projectPath, int limit,
                                                         std::stop_token stop) = 0;
};

} // namespace tandro
