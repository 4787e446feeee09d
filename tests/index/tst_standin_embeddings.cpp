// Indexing and semantic search through the local stand-in backend, the way
// the app runs them on this machine: the stand-in takes the backend's
// embeddings route and forwards it to an OpenAI-compatible /v1/embeddings
// (the pinned mock server from the npm peers); without an embeddings server
// its refusal reaches every file.

#include "IndexTestSupport.h"
#include "access/AccountRequests.h"
#include "base/Error.h"
#include "base/Process.h"
#include "index/EmbeddingService.h"
#include "index/VectorSearchService.h"
#include "standin/StandinBackend.h"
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

namespace standin_embeddings_test {
namespace {

// The three files come in one batch in name order (Long, Middle, Short);
// each vector is [length of the file, 1], the question's [48, 1].
QJsonObject openAIEmbeddingsConfiguration()
{
    auto rule = [](const char *match, const char *content) {
        return QJsonObject{{"path", "/v1/embeddings"},
                           {"method", "POST"},
                           {"match", match},
                           {"response", QJsonObject{{"status", 200}, {"content", content}}}};
    };
    const QJsonArray rules{
        rule("body.model == 'embed-small' && length(body.input) == `3`",
             R"({"object":"list","model":"embed-small","data":[)"
             R"({"object":"embedding","index":2,"embedding":[5,1]},)"
             R"({"object":"embedding","index":0,"embedding":[500,1]},)"
             R"({"object":"embedding","index":1,"embedding":[50,1]}]})"),
        rule("body.model == 'embed-small' && length(body.input) == `1`",
             R"({"object":"list","model":"embed-small","data":[{"object":"embedding","index":0,"embedding":[48,1]}]})")};
    return QJsonObject{{"rules", rules}};
}

// A client signed in at the stand-in (it takes only tokens it issued).
std::shared_ptr<APIService> signedInClient(const QString &base)
{
    auto api = std::make_shared<APIService>(base, test::tokenStoreInMemory(std::make_shared<InMemoryKeychainService>()));
    const TokenResponse tokens =
        test::runSync(login(*api, LoginRequest{QStringLiteral("me@example.com"), QStringLiteral("any")}));
    test::runSync(api->tokenStore().saveTokens(tokens.access_token, tokens.refresh_token));
    return api;
}

} // namespace

class StandinEmbeddingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void indexAndSearchThroughTheStandin()
    {
        TANDRO_REQUIRE_NODE_PEER(peer, "@dwmkerr/mock-llm");
        IndexFixture f;
        const QString configPath = f.folder.filePath("mock-llm.yaml"); // JSON is YAML too
        IndexFixture::writeFile(configPath, QJsonDocument(openAIEmbeddingsConfiguration()).toJson());
        std::unique_ptr<ChildProcess> server;
        const quint16 port = test::startMockLlmServer(server, peer, configPath, f.folder.path());
        QVERIFY2(port != 0, "the mock server did not start");

        standin::StandinSettings settings;
        settings.embeddingsURL = QStringLiteral("http://127.0.0.1:%1").arg(port);
        settings.embeddingsModel = QStringLiteral("embed-small");
        standin::StandinBackend backend(settings);
        auto api = signedInClient(backend.url());

        const QString root = f.projectPath();
        IndexFixture::writeFile(root + "/Short.swift", QByteArray(5, 'a'));
        IndexFixture::writeFile(root + "/Middle.swift", QByteArray(50, 'b'));
        IndexFixture::writeFile(root + "/Long.swift", QByteArray(500, 'c'));
        EmbeddingService indexer(api, f.coordinator);
        try {
            test::runSync(indexer.indexProject(root, {}));
        } catch (const std::exception &e) {
            QString files;
            for (const IndexingError &error : indexer.indexingErrors())
                files += QLatin1Char('\n') + error.errorMessage;
            QFAIL(qPrintable(errorMessage(e) + files));
        }
        QVERIFY(indexer.indexingErrors().isEmpty());

        VectorSearchService search(api, f.coordinator);
        QStringList ranked;
        for (const SearchResult &hit : test::runSync(search.search(QString(48, u'x'), root, 3)))
            ranked.append(hit.fileName);
        QCOMPARE(ranked, (QStringList{"Middle.swift", "Long.swift", "Short.swift"}));
        test::runSync(server->stop());
    }

    // No embeddings server configured: every file carries the stand-in's
    // reason and the run fails, never "indexed".
    void withoutAnEmbeddingsServerTheRunFails()
    {
        IndexFixture f;
        standin::StandinBackend backend{standin::StandinSettings{}};
        auto api = signedInClient(backend.url());
        const QString root = f.projectPath();
        IndexFixture::writeFile(root + "/A.swift", QByteArray("let a = 1"));
        IndexFixture::writeFile(root + "/B.swift", QByteArray("let b = 2"));
        EmbeddingService indexer(api, f.coordinator);
        QString failure;
        try {
            test::runSync(indexer.indexProject(root, {}));
        } catch (const std::exception &e) {
            failure = errorMessage(e);
        }
        QVERIFY2(failure.startsWith(QStringLiteral("Indexing failed completely: ")), qPrintable(failure));
        QCOMPARE(indexer.indexingErrors().size(), 2);
        for (const IndexingError &error : indexer.indexingErrors()) {
            QVERIFY2(error.errorMessage.startsWith(QStringLiteral("Failed to generate embeddings: ")),
                     qPrintable(error.errorMessage));
            QVERIFY2(error.errorMessage.contains(QLatin1String(standin::embeddingsURLVariable)),
                     qPrintable(error.errorMessage));
        }
    }
};

} // namespace standin_embeddings_test

TANDRO_TEST_MAIN(standin_embeddings_test::StandinEmbeddingsTest)
#include "tst_standin_embeddings.moc"
