// Semantic search over a project's index, against the fake backend, and the
// semantic-search tool's view of it.

#include "IndexTestSupport.h"
#include "index/EmbeddingRepository.h"
#include "index/VectorSearchService.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QJsonDocument>
#include <QTest>

using namespace tandro;
using test::FakeHttpServer;
using test::IndexFixture;

namespace semantic_search_test {
namespace {

// Puts a row into the index without a run or a request. The vector comes from the same letter
// count the fake server uses for queries, so the similarities can be worked out by hand: "aaaa" is
// stored as {4, 0, 0, 0}. The temporary repository lives until runSync has returned.
void storeFile(const std::shared_ptr<IndexDatabase> &database, const QString &path, const QString &content,
               std::optional<QString> language)
{
    IndexedFileRecord record;
    record.filePath = path;
    record.fileName = path.mid(path.lastIndexOf(u'/') + 1);
    record.content = content;
    QList<float> vector;
    for (const QJsonValue &value : test::letterVector(content))
        vector.append(float(value.toDouble()));
    record.embeddingData = IndexedFileRecord::encodeVector(vector);
    record.language = std::move(language);
    record.lastModifiedAt = record.indexedAt = QDateTime::currentDateTimeUtc();
    test::runSync(EmbeddingRepositoryImpl(database).insertFile(record));
}

// A hit without a language, as JSON.
QByteArray expectedHitJson(const QString &path)
{
    // QJsonObject writes its keys in sorted order, which fixes the order here. A missing language
    // leaves its key out instead of giving null, and a similarity of exactly 1 is written without
    // decimals.
    return QByteArray(R"({"content":"dddd","excerpt":"dddd","fileName":"Other.txt","filePath":")") + path.toUtf8() +
           R"(","similarity":1})";
}

} // namespace

class SemanticSearchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With no rows there is nothing to compare, so the query is not embedded at all. The search
    // still opens the project's repository and makes the project current.
    void emptyProjectSendsNothing()
    {
        IndexFixture f;
        VectorSearchService service(f.api, f.coordinator);
        QVERIFY(test::runSync(service.search("anything", f.projectPath(), 5)).isEmpty());
        QVERIFY(f.embeddingRequests().isEmpty());
        QVERIFY(service.repository());
        QCOMPARE(*f.coordinator->currentProjectPath(), f.projectPath());
    }

    void hitsBestFirstWithExcerpts()
    {
        IndexFixture f;
        const QString root = f.projectPath();
        auto database = f.coordinator->switchToProject(root);
        storeFile(database, root + "/Short.swift", "aaaa", QStringLiteral("swift"));
        storeFile(database, root + "/Long.m", "abab" + QString(300, u'x'), QStringLiteral("objective-c"));
        storeFile(database, root + "/Other.txt", "dddd", std::nullopt);
        // Moves the coordinator to another project, so the search has to switch back by itself to
        // find the rows.
        f.coordinator->switchToProject(f.projectPath("Elsewhere"));

        VectorSearchService service(f.api, f.coordinator);
        const auto results = test::runSync(service.search(" a ", root, 2));
        // The query is sent as typed; its spaces are not trimmed.
        QCOMPARE(test::embeddedTexts(f.embeddingRequests().first()), QStringList{" a "});
        // The query counts as {1, 0, 0, 0}. Short.swift points the same way and scores 1, Long.m
        // with {2, 2, 0, 0} about 0.71, and Other.txt 0, which the limit of 2 cuts off.
        QCOMPARE(results.size(), 2);
        QCOMPARE(results[0].fileName, QString("Short.swift"));
        QCOMPARE(results[0].excerpt, QString("aaaa"));
        QCOMPARE(results[1].fileName, QString("Long.m"));
        // The four letters and 196 of the x make 200 characters, then the dots follow. The content
        // keeps its full 304, so only the excerpt is shortened.
        QCOMPARE(results[1].excerpt, "abab" + QString(196, u'x') + "...");
        QCOMPARE(results[1].content.size(), 304);
        QVERIFY(results[0].similarity > results[1].similarity);
        // The searched project is the current one afterwards.
        QCOMPARE(*f.coordinator->currentProjectPath(), root);

        const auto last = test::runSync(service.search("d", root, 5)).first();
        QVERIFY(!last.language);
        QCOMPARE(QJsonDocument(searchResultJson(last)).toJson(QJsonDocument::Compact),
                 expectedHitJson(root + "/Other.txt"));

        // A limit of 0 still embeds the query, then finds nothing.
        const qsizetype sent = f.embeddingRequests().size();
        QVERIFY(test::runSync(service.search("a", root, 0)).isEmpty());
        // Unlike an empty index, a limit of 0 does not spare the request.
        QCOMPARE(f.embeddingRequests().size(), sent + 1);

        // The tool's view.
        CodeIndexSearchService tool(f.api, f.coordinator);
        // The tool goes through the same ranking and returns its own kind of hit, so path and
        // language are checked again.
        const auto hits = test::runSync(tool.search("a", root, 1, {}));
        QCOMPARE(hits.size(), 1);
        QCOMPARE(hits[0].filePath, root + "/Short.swift");
        QCOMPARE(hits[0].language, QString("swift"));
    }

    void excerptCountsUserPerceivedCharacters_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("excerpt");
        // Four emoji joined by three zero-width joiners: one character to the reader, eleven
        // UTF-16 units in the string. The 200 of them below are 2200 units long and must still
        // pass uncut; counting units would cut them, perhaps inside a sequence.
        const QString family = QStringLiteral("👨‍👩‍👧‍👦");
        QTest::newRow("200") << QString(200, u'x') << QString(200, u'x');
        QTest::newRow("201") << QString(201, u'x') << QString(200, u'x') + "...";
        QTest::newRow("200 emoji sequences") << family.repeated(200) << family.repeated(200);
        QTest::newRow("201 emoji sequences") << family.repeated(201) << family.repeated(200) + "...";
    }
    void excerptCountsUserPerceivedCharacters()
    {
        QFETCH(QString, content);
        QFETCH(QString, excerpt);
        QCOMPARE(VectorSearchService::excerptOf(content), excerpt);
    }

    void failures()
    {
        IndexFixture f;
        const QString root = f.projectPath();
        // The index needs at least one row, because a search over an empty one returns before it
        // asks for an embedding.
        storeFile(f.coordinator->switchToProject(root), root + "/A.swift", "a", std::nullopt);
        VectorSearchService service(f.api, f.coordinator);
        // A successful answer without a vector must be an error; an empty result would look like a
        // search that found nothing.
        f.server.on("POST", test::indexEmbeddingsPath, FakeHttpServer::json(200, QJsonObject{{"embeddings", QJsonArray{}}}));
        try {
            test::runSync(service.search("a", root, 5));
            QFAIL("a search without a query vector succeeded");
        } catch (const VectorSearchError &e) {
            QCOMPARE(e.message(), QString("Failed to generate embedding for search query"));
        }
        f.server.on("POST", test::indexEmbeddingsPath, FakeHttpServer::json(503, QJsonObject{{"detail", "no source"}}));
        try {
            test::runSync(service.search("a", root, 5));
            QFAIL("a failed request gave results");
        } catch (const Error &e) {
            // The server's reason arrives as it is, without the prefix that indexing puts before
            // it.
            QCOMPARE(e.message(), QString("no source"));
        }
    }
};

} // namespace semantic_search_test

TANDRO_TEST_MAIN(semantic_search_test::SemanticSearchTest)
#include "tst_semantic_search.moc"
