// A request on a checked connection: an exchange with the user's own server
// reads as the network layer's would; a server of another user, in whatever
// form it bound the port and however briefly, gets nothing, and the reply
// says why.
#include "base/CheckedReply.h"

#include "support/EarlyHintsServer.h"
#include "support/FakeHttpServer.h"
#include "support/ForeignListener.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QTcpServer>
#include <QTest>

#include <memory>

using namespace tandro;
using namespace Qt::StringLiterals;
using test::FakeHttpServer;
using test::FakeResponse;

namespace checked_reply_test {
namespace {

// One finished exchange, read as a caller reads it.
struct Outcome {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    std::optional<QString> refusal;
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    QMap<QByteArray, QByteArray> headers;
    int metaDataSignals = 0;
};

Outcome run(const QUrl &url, const QByteArray &method = "GET", const QByteArray &body = {}, ServerCheck check = {},
            const QList<std::pair<QByteArray, QByteArray>> &headers = {})
{
    if (check.what.isEmpty())
        check.what = u"The server"_s;
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    auto reply = std::make_unique<CheckedReply>(request, method, body, check);
    Outcome outcome;
    bool done = false;
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&] { ++outcome.metaDataSignals; });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] { outcome.body += reply->readAll(); });
    QObject::connect(reply.get(), &QNetworkReply::finished, reply.get(), [&] { done = true; });
    test::spinUntil([&] { return done; }, 10000);
    outcome.body += reply->readAll();
    outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    outcome.error = reply->error();
    outcome.errorText = reply->errorString();
    outcome.refusal = reply->refusal();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        outcome.headers.insert(name.toLower(), value);
    return outcome;
}

} // namespace
} // namespace checked_reply_test

using namespace checked_reply_test;

class CheckedReplyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Who takes a request on a checked connection: one with a pinned
    // certificate wherever it goes; one whose server's user is checked when
    // it goes to this computer, by name or address.
    void choosesTheCheckedConnection_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("checked");
        QTest::newRow("loopback, checked") << u"http://127.0.0.1:9/x"_s << u"The backend"_s << false << true;
        QTest::newRow("localhost") << u"http://localhost:9/x"_s << u"The backend"_s << false << true;
        QTest::newRow("::1") << u"https://[::1]:9/x"_s << u"The backend"_s << false << true;
        QTest::newRow("loopback, no check asked") << u"http://127.0.0.1:9/x"_s << QString() << false << false;
        QTest::newRow("another computer") << u"https://192.0.2.1/x"_s << u"The backend"_s << false << false;
        QTest::newRow("another computer, pinned") << u"https://192.0.2.1/x"_s << QString() << true << true;
    }
    void choosesTheCheckedConnection()
    {
        QFETCH(QString, url);
        QFETCH(QString, what);
        QFETCH(bool, pinned);
        QFETCH(bool, checked);
        ServerCheck check{what, socketOwner::AcceptedServers::usersOwn, pinned ? QByteArray(32, 'x') : QByteArray()};
        QCOMPARE(needsCheckedConnection(QUrl(url), check), checked);
    }

    // The user's own server answers as over the network layer: the status,
    // its headers, the body however it is framed, the request's headers and
    // body as sent; a redirect is the answer, not followed.
    void exchangesWithTheUsersOwnServer_data()
    {
        QTest::addColumn<FakeResponse>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("length") << FakeHttpServer::json(200, QJsonObject{{"a", 1}}) << 200 << QByteArray(R"({"a":1})");
        QTest::newRow("chunked, in pieces") << FakeHttpServer::sse({"data: o", "ne\n\n", "data: two\n\n"}) << 200
                                             << QByteArray("data: one\n\ndata: two\n\n");
        QTest::newRow("no content") << FakeHttpServer::empty(204) << 204 << QByteArray();
        QTest::newRow("an error status") << FakeHttpServer::json(500, QJsonObject{{"detail", "down"}}) << 500
                                         << QByteArray(R"({"detail":"down"})");
        QTest::newRow("a redirect, not followed")
            << FakeHttpServer::empty(302).withHeader("Location", "http://192.0.2.1/") << 302 << QByteArray();
    }
    void exchangesWithTheUsersOwnServer()
    {
        QFETCH(FakeResponse, answer);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        FakeHttpServer server;
        server.on("POST", u"/v1/chat"_s, answer.withHeader("X-Answer", "yes"));
        const Outcome outcome = run(server.url(u"/v1/chat?x=1"_s), "POST", R"({"q":"hi"})",
                                    {u"The model server"_s, socketOwner::AcceptedServers::usersOwn, {}},
                                    {{"Authorization", "Bearer k"}, {"Content-Length", "999"}});
        QVERIFY2(outcome.error == QNetworkReply::NoError, qPrintable(outcome.errorText));
        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.body, body);
        QCOMPARE(outcome.header("X-Answer"), QByteArray("yes"));
        QCOMPARE(outcome.metaDataSignals, 1);
        QCOMPARE(server.requests().size(), 1);
        const test::RecordedRequest sent = server.requests().first();
        QCOMPARE(sent.target, u"/v1/chat?x=1"_s);
        QCOMPARE(sent.header("Host"), QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer k"));
        // The body as it is, framed by the reply alone.
        QCOMPARE(sent.header("Content-Length"), QByteArray("10"));
        QCOMPARE(sent.body, QByteArray(R"({"q":"hi"})"));
    }

    // An informational head (103 Early Hints) is passed over: the answer is
    // the one that follows it.
    void passesOverAnInformationalHead()
    {
        test::EarlyHintsServer server;
        const Outcome outcome = run(QUrl(server.url() + u"/v1/models"_s));
        QCOMPARE(outcome.status, 200);
        QCOMPARE(outcome.body, QByteArray("answer 1"));
    }

    // A server that closes without answering, and one that is not there.
    void failsWhenNoAnswerComes()
    {
        FakeHttpServer server;
        server.on("GET", u"/x"_s, FakeHttpServer::drop());
        const Outcome closed = run(server.url(u"/x"_s));
        QCOMPARE(closed.error, QNetworkReply::RemoteHostClosedError);
        QCOMPARE(closed.status, 0);
        QVERIFY(!closed.refusal);

        QTcpServer gone;
        QVERIFY(gone.listen(QHostAddress::LocalHost));
        const quint16 port = gone.serverPort();
        gone.close();
        const Outcome refused = run(QUrl(u"http://127.0.0.1:%1/x"_s.arg(port)));
        QCOMPARE(refused.error, QNetworkReply::ConnectionRefusedError);
        QVERIFY(!refused.refusal);
    }

    // Another user's program on the port, in every form that takes
    // connections to the address: refused with the reason, and not a byte
    // reaches it. A system account's (nobody) is taken where that is
    // accepted, as a model server installed as a service; another ordinary
    // user's never.
    void sendsNothingToAnotherUsersServer_data()
    {
        QTest::addColumn<QString>("bound");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("ordinary");
        QTest::addColumn<bool>("systemAccepted");
        QTest::addColumn<bool>("taken");
        for (const auto &[bound, host] : {std::pair{"127.0.0.1", "127.0.0.1"}, std::pair{"127.0.0.2", "127.0.0.2"},
                                          std::pair{"0.0.0.0", "127.0.0.1"}, std::pair{"::", "127.0.0.1"},
                                          std::pair{"::ffff:0.0.0.0", "127.0.0.1"},
                                          std::pair{"::ffff:127.0.0.1", "localhost"}, std::pair{"::1", "[::1]"}}) {
            const QString form = QString::fromLatin1(bound);
            QTest::addRow("%s, nobody", bound) << form << QString::fromLatin1(host) << false << false << false;
            QTest::addRow("%s, an ordinary user, system accepted", bound)
                << form << QString::fromLatin1(host) << true << true << false;
        }
        QTest::newRow("nobody, system accepted") << u"127.0.0.1"_s << u"127.0.0.1"_s << false << true << true;
    }
    void sendsNothingToAnotherUsersServer()
    {
        QFETCH(QString, bound);
        QFETCH(QString, host);
        QFETCH(bool, ordinary);
        QFETCH(bool, systemAccepted);
        QFETCH(bool, taken);
        using test::ForeignListener;
        ForeignListener foreign{QHostAddress(bound), 0,
                                {.who = ordinary ? ForeignListener::User::ordinary : ForeignListener::User::nobody}};
        if (foreign.unavailable())
            QSKIP(qPrintable(*foreign.unavailable()));
        const ServerCheck check{u"The model server"_s,
                                systemAccepted ? socketOwner::AcceptedServers::usersOwnOrSystem
                                               : socketOwner::AcceptedServers::usersOwn,
                                {}};
        const QUrl url(u"http://%1:%2/v1/chat/completions"_s.arg(host).arg(foreign.port()));
        if (taken) {
            // The request goes out; the listener answers nothing, so it is left.
            QNetworkRequest request(url);
            CheckedReply reply(request, "POST", "secret chat", check);
            bool sent = false;
            QObject::connect(&reply, &QNetworkReply::uploadProgress, &reply,
                             [&](qint64 done, qint64 total) { sent = total > 0 && done == total; });
            QVERIFY(test::spinUntil([&] { return sent; }, 10000));
            QVERIFY(!reply.refusal());
            reply.abort();
            QVERIFY(foreign.bytesReceived() > 0);
            return;
        }
        const Outcome outcome = run(url, "POST", "secret chat", check);
        QVERIFY2(outcome.refusal, qPrintable(outcome.errorText));
        QCOMPARE(*outcome.refusal,
                 u"The model server at %1:%2 is not yours: another user's program (user id %3) listens there, so "
                 "nothing is sent to it"_s.arg(host)
                     .arg(foreign.port())
                     .arg(foreign.user()));
        QCOMPARE(outcome.errorText, *outcome.refusal);
        QCOMPARE(foreign.bytesReceived(), 0);
    }

    // A port another user takes and lets go every few milliseconds: the
    // check is made on each connection, so no request wins the race, however
    // many are sent.
    void noRequestWinsARaceForThePort()
    {
        using test::ForeignListener;
        ForeignListener foreign{QHostAddress(QHostAddress::LocalHost), 0, {.flicker = true}};
        if (foreign.unavailable())
            QSKIP(qPrintable(*foreign.unavailable()));
        const QUrl url(u"http://127.0.0.1:%1/api/v1/users/me"_s.arg(foreign.port()));
        int refused = 0;
        for (int attempt = 0; attempt < 40; ++attempt) {
            const Outcome outcome = run(url, "GET", {}, {u"The backend"_s, socketOwner::AcceptedServers::usersOwn, {}},
                                        {{"Authorization", "Bearer secret"}});
            QVERIFY2(outcome.error != QNetworkReply::NoError, "a request was answered");
            if (outcome.refusal)
                ++refused;
        }
        QCOMPARE(foreign.bytesReceived(), 0);
        QVERIFY2(refused > 0, "the listener was never met");
    }
};

TANDRO_TEST_MAIN(CheckedReplyTest)
#include "tst_checked_reply.moc"
