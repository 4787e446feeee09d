// Indexing and semantic search end to end over HTTP against a server written
// elsewhere: the pinned OpenAI-compatible mock server from the npm peers,
// answering the embeddings route with one vector per text that it computes
// from the request (the text's length and 1), so that files of a length close
// to the question's rank first.

#include "IndexTestSupport.h"
#include "base/Process.h"
#include "index/EmbeddingService.h"
#include "index/VectorSearchService.h"
#include "support/NodePeers.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace tandro;
using test::IndexFixture;

namespace embedding_peer_test {
namespace {

// Every request of the route gets one [length, 1] vector per text, in order.
QJsonObject embeddingsServerConfiguration()
{
    const QJsonObject rule{
        {"path", "/api/v1/ai/embeddings"},
        {"method", "POST"},
        {"match", "@"},
        {"response",
         QJsonObject{{"status", 200},
                     {"content", "{\"embeddings\": {{jmes request body.texts[*].[length(@), `1`]}}, "
                                 "\"model\": \"mock-embedding\"}"}}}};
    return QJsonObject{{"rules", QJsonArray{rule}}};
}

} // namespace

class EmbeddingPeerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void indexAndSearchThroughTheMockServer()
    {
        TANDRO_REQUIRE_NODE_PEER(peer, "@dwmkerr/mock-llm");
        IndexFixture f;
        const QString configPath = f.folder.filePath("mock-llm.yaml"); // JSON is YAML too
        IndexFixture::writeFile(configPath, QJsonDocument(embeddingsServerConfiguration()).toJson());
        std::unique_ptr<ChildProcess> server;
        const quint16 port = test::startMockLlmServer(server, peer, configPath, f.folder.path());
        QVERIFY2(port != 0, "the mock server did not start");

        auto api = std::make_shared<APIService>(QStringLiteral("http://127.0.0.1:%1").arg(port),
                                                test::tokenStoreInMemory(std::make_shared<InMemoryKeychainService>(),
                                                                         QStringLiteral("access"),
                                                                         QStringLiteral("refresh")));
        const QString root = f.projectPath();
        IndexFixture::writeFile(root + "/Short.swift", QByteArray(5, 'a'));
        IndexFixture::writeFile(root + "/Middle.swift", QByteArray(50, 'b'));
        IndexFixture::writeFile(root + "/Long.swift", QByteArray(500, 'c'));
        EmbeddingService indexer(api, f.coordinator);
        test::runSync(indexer.indexProject(root, {}));
        QVERIFY(indexer.indexingErrors().isEmpty());

        VectorSearchService search(api, f.coordinator);
        QStringList ranked;
        for (const SearchResult &hit : test::runSync(search.search(QString(48, u'x'), root, 3)))
            ranked.append(hit.fileName);
        QCOMPARE(ranked, (QStringList{"Middle.swift", "Long.swift", "Short.swift"}));
        ranked.clear();
        for (const SearchResult &hit : test::runSync(search.search(QString(400, u'x'), root, 1)))
            ranked.append(hit.fileName);
        QCOMPARE(ranked, QStringList{"Long.swift"});
        test::runSync(server->stop());
    }
};

} // namespace embedding_peer_test

TANDRO_TEST_MAIN(embedding_peer_test::EmbeddingPeerTest)
#include "tst_embedding_peer.moc"
