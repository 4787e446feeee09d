// The stand-in program itself, as scripts/run starts it, with a slow upstream
// on loopback: a client that leaves while a route waits on its upstream ends
// that request only (the upstream request is dropped), and the stand-in
// lives on and answers the next request.
#include "StandinExchange.h"
#include "base/Process.h"
#include "standin/FakeHttpServer.h"
#include "standin/StandinBackend.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTest>

#include <memory>

using namespace tandro;
using test::FakeHttpServer;
using test::FakePendingAnswer;
using test::FakeResponse;
using test::RecordedRequest;

namespace standin_backend_test {
namespace {

QCoro::Task<QByteArray> standinAddress(Channel<QByteArray> *output)
{
    QByteArray seen;
    while (std::optional<QByteArray> chunk = co_await output->next()) {
        seen.append(*chunk);
        const qsizetype at = seen.indexOf("listening on ");
        const qsizetype end = at < 0 ? -1 : seen.indexOf('\n', at);
        if (end >= 0)
            co_return seen.mid(at + 13, end - at - 13).trimmed();
    }
    co_return QByteArray();
}

QByteArray upstreamChat()
{
    return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Answer.\"},\"finish_reason\":\"stop\"}]}\n\n"
           "data: [DONE]\n\n";
}

} // namespace

class StandinProcessTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    void aClientLeavingMidWaitEndsOnlyItsRequest_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("upstreamPath");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QByteArray>("answered");
        QTest::newRow("embeddings") << "/api/v1/ai/embeddings"
                                    << "/v1/embeddings" << QString::fromLatin1(standin::embeddingsURLVariable)
                                    << QJsonObject{{"texts", QJsonArray{"let a = 1"}}} << QByteArray("[0.5,0.25]");
        QTest::newRow("chat") << "/api/v1/ai/completions"
                              << "/v1/chat/completions" << QString::fromLatin1(standin::chatURLVariable)
                              << QJsonObject{{"messages", QJsonArray{userMessage("hi")}}} << QByteArray("Answer.");
    }

    void aClientLeavingMidWaitEndsOnlyItsRequest()
    {
        QFETCH(QString, route);
        QFETCH(QString, upstreamPath);
        QFETCH(QString, variable);
        QFETCH(QJsonObject, body);
        QFETCH(QByteArray, answered);

        // The upstream holds the first request until its client leaves, and
        // answers the next at once.
        FakeHttpServer upstream;
        std::shared_ptr<FakePendingAnswer> held;
        upstream.on("POST", upstreamPath, [&held](const RecordedRequest &request) {
            if (held)
                return upstreamAnswerNow(request.path());
            FakeResponse later = FakeHttpServer::later();
            held = later.pending;
            return later;
        });

        ProcessSpec spec;
        spec.program = QStringLiteral(TANDRO_STANDIN_PROGRAM);
        spec.environment = {{variable, upstream.url()}};
        spec.stopGrace = std::chrono::milliseconds(2000);
        ChildProcess standin;
        standin.start(spec);
        Channel<QByteArray> output = standin.takeStandardOutput();
        const QUrl base(QString::fromLatin1(test::runSync(standinAddress(&output), 20000)));
        QVERIFY2(base.isValid() && !base.isEmpty(), standin.standardErrorTail().constData());

        // The first client leaves while the stand-in waits on the upstream.
        QNetworkAccessManager network;
        QNetworkRequest request(base.resolved(QUrl(route)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Authorization", signedIn(base));
        QNetworkReply *leaving = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QTRY_VERIFY_WITH_TIMEOUT(held != nullptr, 10000);
        leaving->abort();
        leaving->deleteLater();
        // The stand-in gave its upstream request up with it.
        QTRY_VERIFY_WITH_TIMEOUT(held->isClientGone(), 10000);

        // It is alive, and the next request is answered.
        const Answer next = exchange("POST", base.resolved(QUrl(route)), body);
        QCOMPARE(next.status, 200);
        QVERIFY2(next.body.contains(answered), next.body.constData());
        QVERIFY(standin.isRunning());
        const ProcessResult ended = test::runSync(standin.stop());
        QVERIFY2(ended.exitCode == 0, standin.standardErrorTail().constData());
    }

private:
    static FakeResponse upstreamAnswerNow(const QString &path)
    {
        if (path.endsWith(u"/chat/completions"))
            return FakeHttpServer::sse({upstreamChat()});
        return FakeHttpServer::json(
            200, QJsonObject{{"model", "m"},
                             {"data", QJsonArray{QJsonObject{{"index", 0}, {"embedding", QJsonArray{0.5, 0.25}}}}}});
    }
};

} // namespace standin_backend_test

TANDRO_TEST_MAIN(standin_backend_test::StandinProcessTest)
#include "tst_standin_process.moc"
