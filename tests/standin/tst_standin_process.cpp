// The stand-in program itself, as scripts/run starts it, with a slow upstream
// on loopback: a client that leaves while a route waits on its upstream ends
// that request only (the upstream request is dropped), and the stand-in
// lives on and answers the next request.
#include "StandinExchange.h"
#include "base/Process.h"
#include "standin/FakeHttpServer.h"
#include "standin/StandinBackend.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"

#include <QFile>
#include <QFileInfo>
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

// The address the stand-in says it listens on; the SHA-256 of its
// certificate becomes the one trusted.
QCoro::Task<QByteArray> standinAddress(Channel<QByteArray> *output)
{
    QByteArray seen;
    while (std::optional<QByteArray> chunk = co_await output->next()) {
        seen.append(*chunk);
        const qsizetype at = seen.indexOf("listening on ");
        const qsizetype end = at < 0 ? -1 : seen.indexOf('\n', at);
        if (end < 0)
            continue;
        const QByteArray line = seen.mid(at + 13, end - at - 13).trimmed();
        const qsizetype certificate = line.indexOf(" (certificate SHA-256 ");
        if (certificate < 0)
            co_return line;
        trustedCertificate() = line.mid(certificate + 22).chopped(1);
        co_return line.left(certificate);
    }
    co_return QByteArray();
}

// The stand-in program, started with the environment given.
std::unique_ptr<ChildProcess> startStandin(QMap<QString, QString> environment, QStringList arguments = {})
{
    ProcessSpec spec;
    spec.program = QStringLiteral(TANDRO_STANDIN_PROGRAM);
    spec.arguments = std::move(arguments);
    spec.environment = std::move(environment);
    spec.stopGrace = std::chrono::milliseconds(2000);
    auto standin = std::make_unique<ChildProcess>();
    standin->start(spec);
    return standin;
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
        trustOnlyTheStandin(leaving);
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

    // Started again, the stand-in is the same to the app: the same
    // certificate, and the session signed in at the first start still
    // served. What it keeps is the user's alone (0600).
    void keepsWhatItNeedsAcrossStarts()
    {
        test::TestFolder data;
        const QMap<QString, QString> environment{{QStringLiteral("XDG_DATA_HOME"), data.path()}};
        auto first = startStandin(environment);
        Channel<QByteArray> firstOutput = first->takeStandardOutput();
        const QUrl firstBase(QString::fromLatin1(test::runSync(standinAddress(&firstOutput), 20000)));
        QVERIFY2(firstBase.scheme() == u"https", first->standardErrorTail().constData());
        const QByteArray firstCertificate = trustedCertificate();
        const QByteArray session = signedIn(firstBase);
        QCOMPARE(exchange("GET", firstBase.resolved(QUrl("/api/v1/users/me")), {}, true, nullptr, session).status, 200);
        QCOMPARE(test::runSync(first->stop()).exitCode, 0);

        const QFileInfo kept(data.filePath(QStringLiteral("tandro-standin-backend/standin-identity.json")));
        QVERIFY(kept.isFile());
        QCOMPARE(int(kept.permissions() & 0x7777), int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser));

        auto second = startStandin(environment);
        Channel<QByteArray> secondOutput = second->takeStandardOutput();
        const QUrl secondBase(QString::fromLatin1(test::runSync(standinAddress(&secondOutput), 20000)));
        QCOMPARE(trustedCertificate(), firstCertificate);
        QCOMPARE(exchange("GET", secondBase.resolved(QUrl("/api/v1/users/me")), {}, true, nullptr, session).status, 200);
        QCOMPARE(test::runSync(second->stop()).exitCode, 0);
    }

    // The ready file is made fresh, private, with the address and the
    // certificate's SHA-256; one that is there already (someone else's,
    // perhaps, who would read or change what it says) is refused, and the
    // stand-in ends saying why.
    void makesItsReadyFileFreshOrEnds()
    {
        test::TestFolder folder;
        const QMap<QString, QString> environment{{QStringLiteral("XDG_DATA_HOME"), folder.filePath("data")}};
        const QString ready = folder.filePath(QStringLiteral("ready"));
        auto standin = startStandin(environment, {QStringLiteral("--ready-file"), ready});
        Channel<QByteArray> output = standin->takeStandardOutput();
        const QByteArray address = test::runSync(standinAddress(&output), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(ready).size() > 0, 10000);
        QFile file(ready);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), address + '\n' + trustedCertificate() + '\n');
        QCOMPARE(int(QFileInfo(ready).permissions() & 0x7777), int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser));
        QCOMPARE(test::runSync(standin->stop()).exitCode, 0);

        // Made before it started: refused, left as it was.
        auto refused = startStandin(environment, {QStringLiteral("--ready-file"), ready});
        const ProcessResult ended = test::runSync(refused->waitForFinished(), 20000);
        QCOMPARE(ended.exitCode, 1);
        QVERIFY2(refused->standardErrorTail().contains("The ready file " + ready.toUtf8() + " cannot be made (File exists)"),
                 refused->standardErrorTail().constData());
        QVERIFY(file.seek(0));
        QCOMPARE(file.readAll(), address + '\n' + trustedCertificate() + '\n');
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
