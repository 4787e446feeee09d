// Embedding the question, searching the project's vectors, and the hits' excerpts and JSON.
#include "index/VectorSearchService.h"

#include "access/APIService.h"
#include "access/BackendRequests.h"
#include "base/Text.h"
#include "index/ProjectDatabaseCoordinator.h"

namespace tandro {

// Answers a question with the project files whose vectors rank closest to it. A search makes the
// project's database current, counts its indexed files, has the question embedded and lets the
// repository rank the stored vectors, then copies each match into a hit with a shortened excerpt.
// CodeIndexSearchService takes the same path through a fresh VectorSearchService per call, and
// searchResultJson turns one hit into JSON.
QJsonObject searchResultJson(const SearchResult &result)
{
    QJsonObject object{{"filePath", result.filePath},
                       {"fileName", result.fileName},
                       {"content", result.content},
                       {"similarity", double(result.similarity)},
                       {"excerpt", result.excerpt}};
    if (result.language)
        object.insert(QStringLiteral("language"), *result.language);
    return object;
}

VectorSearchService::VectorSearchService(std::shared_ptr<APIService> apiService,
                                         std::shared_ptr<ProjectDatabaseCoordinator> projectDatabaseCoordinator)
    : m_apiService(std::move(apiService)), m_coordinator(std::move(projectDatabaseCoordinator))
{
}

QString VectorSearchService::excerptOf(const QString &content)
{
    // Counting graphemes keeps an emoji or accented letter built of several code units in one
    // piece. Content of 200 graphemes comes back unchanged; 201 become the first 200 plus "...".
    if (text::graphemeCount(content) <= excerptCharacters)
        return content;
    return text::graphemePrefix(content, excerptCharacters) + QStringLiteral("...");
}

QCoro::Task<QList<SearchResult>> VectorSearchService::search(QString query, QString projectPath, int limit,
                                                            std::stop_token stop)
{
    std::shared_ptr<IndexDatabase> database = m_coordinator->switchToProject(projectPath);
    auto repository = std::make_shared<EmbeddingRepositoryImpl>(std::move(database));
    // The local pointer keeps this repository alive across the awaits even if setRepository
    // replaces the member meanwhile.
    m_repository = repository;

    auto count = repository->getFileCount();
    if (co_await std::move(count) <= 0)
        co_return QList<SearchResult>{};

    // The stop token is handed to this request alone; the count before it and the ranking after it
    // don't receive it.
    auto request = generateEmbeddings(*m_apiService, QStringList{query}, std::nullopt, stop);
    const EmbeddingsResponse response = co_await std::move(request);
    // first() below needs a non-empty list.
    if (response.embeddings.isEmpty())
        throw VectorSearchError::noEmbeddingGenerated();

    auto ranking = repository->searchSimilar(response.embeddings.first(), limit);
    const QList<std::pair<IndexedFileRecord, float>> matches = co_await std::move(ranking);
    QList<SearchResult> results;
    results.reserve(matches.size());
    for (const auto &[record, similarity] : matches)
        results.append(SearchResult{record.filePath, record.fileName, record.content, record.language, similarity,
                                    excerptOf(record.content)});
    co_return results;
}

QCoro::Task<QList<SemanticSearchHit>> CodeIndexSearchService::search(QString query, QString projectPath, int limit,
                                                                     std::stop_token stop)
{
    // The service lives in this coroutine's frame, so the inner search is awaited here; handing
    // its task back instead would destroy the service while that search still used it.
    VectorSearchService service(m_apiService, m_coordinator);
    auto searching = service.search(std::move(query), std::move(projectPath), limit, stop);
    co_return co_await std::move(searching);
}

} // namespace tandro
