// Semantic search: a project's indexed files whose vectors lie closest to the question's.
#pragma once

#include "model/CodeIndexSearchProtocol.h"
#include "base/Error.h"
#include "index/EmbeddingRepository.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// Semantic search: the indexed files of a project whose vectors are closest to
// the question's. Made for one search; keeps nothing between searches.
namespace tandro {

class APIService;
class ProjectDatabaseCoordinator;

// One hit: the stored path, name, content and language of a file, its cosine
// similarity, and the content shortened for display.
using SearchResult = SemanticSearchHit;

// Keys named as the fields; no "language" when absent.
QJsonObject searchResultJson(const SearchResult &result);

enum class VectorSearchErrorKind { noEmbeddingGenerated, projectNotIndexed };

class VectorSearchError : public KindError<VectorSearchError, VectorSearchErrorKind> {
public:
    using KindError::KindError;
    static VectorSearchError noEmbeddingGenerated()
    {
        return {Kind::noEmbeddingGenerated, QStringLiteral("Failed to generate embedding for search query")};
    }
    static VectorSearchError projectNotIndexed()
    {
        return {Kind::projectNotIndexed, QStringLiteral("Project has not been indexed yet")};
    }
};

class VectorSearchService {
public:
    static constexpr int excerptCharacters = 200;

    VectorSearchService(std::shared_ptr<APIService> apiService,
                        std::shared_ptr<ProjectDatabaseCoordinator> projectDatabaseCoordinator);

    std::shared_ptr<EmbeddingRepository> repository() const { return m_repository; }
    void setRepository(std::shared_ptr<EmbeddingRepository> repository) { m_repository = std::move(repository); }

    // Makes the project's database the current one; nothing for a project
    // without indexed files (no request then); otherwise embeds the query and
    // returns at most limit hits, most similar first.
    QCoro::Task<QList<SearchResult>> search(QString query, QString projectPath, int limit, std::stop_token stop = {});

    static QString excerptOf(const QString &content);

private:
    std::shared_ptr<APIService> m_apiService;
    std::shared_ptr<ProjectDatabaseCoordinator> m_coordinator;
    std::shared_ptr<EmbeddingRepository> m_repository;
};

// The semantic-search tool's view: a new search service for every call.
class CodeIndexSearchService final : public CodeIndexSearchProtocol {
public:
    CodeIndexSearchService(std::shared_ptr<APIService> apiService,
                           std::shared_ptr<ProjectDatabaseCoordinator> projectDatabaseCoordinator)
        : m_apiService(std::move(apiService)), m_coordinator(std::move(projectDatabaseCoordinator))
    {
    }
    QCoro::Task<QList<SemanticSearchHit>> search(QString query, QString projectPath, int limit,
                                                 std::stop_token stop) override;

private:
    std::shared_ptr<APIService> m_apiService;
    std::shared_ptr<ProjectDatabaseCoordinator> m_coordinator;
};

} // namespace tandro
