// Who the stand-in lets in: this user's processes only (the peer's user read
// from the kernel's socket table), tokens it issued in this run, requests
// addressed to this computer, bodies within their bound; and the local
// user's sign-in.
#include "standin/StandinBackend.h"

#include "StandinExchange.h"
#include "support/ForeignListener.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"
#include "wire/AuthRecords.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tandro;

namespace standin_backend_test {
namespace {

// What the server at port answers to the bytes sent, up to its closing.
QByteArray rawExchange(quint16 port, const QByteArray &bytes,
                       const QHostAddress &address = QHostAddress(QHostAddress::LocalHost))
{
    QTcpSocket socket;
    socket.connectToHost(address, port);
    if (!socket.waitForConnected(5000))
        return "not connected";
    socket.write(bytes);
    QByteArray answer;
    QDeadlineTimer deadline(10000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

QByteArray statusLine(const QByteArray &answer)
{
    return answer.left(answer.indexOf("\r\n"));
}

// A token shaped as the stand-in's, with the given header, payload and signature.
QByteArray madeUpToken(const QByteArray &header, const QByteArray &payload, const QByteArray &signature)
{
    const auto encode = [](const QByteArray &bytes) {
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return encode(header) + '.' + encode(payload) + '.' + encode(signature);
}

// Run in a child made another user: asks the stand-in at port with a token
// it issued, and tells by its exit status whether the connection was closed
// unanswered (0), answered (1) or could not be tried (2). Only system calls:
// the child of a threaded process.
[[noreturn]] void askAsAnotherUser(quint16 port, const QByteArray &request, uid_t user, gid_t group)
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0)
        ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        ::_exit(2);
    if (::write(fd, request.constData(), size_t(request.size())) != request.size())
        ::_exit(0); // closed before the request was taken
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 10000) <= 0)
        ::_exit(2);
    char byte = 0;
    ::_exit(::read(fd, &byte, 1) > 0 ? 1 : 0);
}

} // namespace

class StandinAccessTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    void signsTheLocalUserIn()
    {
        standin::StandinBackend backend({});
        const Answer tokens = exchange("POST", QUrl(backend.url() + "/api/v1/auth/login"),
                                       QJsonObject{{"email", "me@example.com"}, {"password", "any"}}, false);
        QCOMPARE(tokens.status, 200);
        const TokenResponse parsed = TokenResponse::parse(tokens.body);
        QCOMPARE(parsed.access_token.count(u'.'), 2);
        const Answer me = exchange("GET", QUrl(backend.url() + "/api/v1/users/me"));
        QCOMPARE(me.status, 200);
        QCOMPARE(UserRead::parse(me.body).email, QStringLiteral("developer@standin.local"));
        // With the token of that sign-in, the account is the address signed in with, also renewed.
        const QByteArray bearer = "Bearer " + parsed.access_token.toLatin1();
        QCOMPARE(UserRead::parse(exchange("GET", QUrl(backend.url() + "/api/v1/users/me"), {}, true, nullptr, bearer).body).email,
                 QStringLiteral("me@example.com"));
        const Answer renewed = exchange("POST", QUrl(backend.url() + "/api/v1/auth/refresh"),
                                        QJsonObject{{"refresh_token", parsed.refresh_token}}, false);
        const QByteArray renewedBearer = "Bearer " + TokenResponse::parse(renewed.body).access_token.toLatin1();
        const Answer config =
            exchange("GET", QUrl(backend.url() + "/api/v1/app/config"), {}, true, nullptr, renewedBearer);
        QCOMPARE(config.json().value("user").toObject().value("email").toString(), QStringLiteral("me@example.com"));
        QCOMPARE(exchange("GET", QUrl(backend.url() + "/api/v1/users/me"), {}, false).status, 401);
        const Answer models = exchange("GET", QUrl(backend.url() + "/api/v1/ai/models"));
        QCOMPARE(models.json().value("models").toArray().size(), 1);
        // Nothing of what was sent (a password) stays behind.
        QTRY_VERIFY(backend.server().requests().isEmpty());
    }

    // Only tokens this run issued open the routes that need one: not a made-up
    // one, not one of the unsigned kind earlier versions issued, not one of
    // another run (a restart), not a changed one, not a refresh token.
    void refusesTokensItDidNotIssue_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("made up") << "made up";
        QTest::newRow("unsigned, as before") << "unsigned";
        QTest::newRow("of another run") << "other run";
        QTest::newRow("payload changed") << "changed";
        QTest::newRow("refresh token") << "refresh";
    }

    void refusesTokensItDidNotIssue()
    {
        QFETCH(QString, kind);
        standin::StandinBackend backend({});
        const QUrl url(backend.url());
        const TokenResponse issued = TokenResponse::parse(
            exchange("POST", url.resolved(QUrl("/api/v1/auth/login")),
                     QJsonObject{{"email", "me@example.com"}, {"password", "any"}}, false)
                .body);
        QByteArray token;
        if (kind == QLatin1String("made up")) {
            token = "local";
        } else if (kind == QLatin1String("unsigned")) {
            token = madeUpToken(R"({"alg":"none","typ":"JWT"})",
                                R"({"sub":"6f1c2a3e-58b4-4c61-9d1e-2f7a0c9b4e15","type":"access","exp":4102444800})",
                                "standin");
        } else if (kind == QLatin1String("other run")) {
            standin::StandinBackend earlier({});
            token = signedIn(QUrl(earlier.url()), QStringLiteral("me@example.com")).mid(7);
        } else if (kind == QLatin1String("changed")) {
            QList<QByteArray> parts = issued.access_token.toLatin1().split('.');
            parts[1] = QByteArray(R"({"sub":"x","type":"access","email":"other@example.com"})")
                           .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
            token = parts.join('.');
        } else {
            token = issued.refresh_token.toLatin1();
        }
        for (const QString &path : {QStringLiteral("/api/v1/users/me"), QStringLiteral("/api/v1/ai/models")})
            QCOMPARE(exchange("GET", url.resolved(QUrl(path)), {}, true, nullptr, "Bearer " + token).status, 401);
        QCOMPARE(exchange("POST", url.resolved(QUrl("/api/v1/ai/completions")),
                          QJsonObject{{"messages", QJsonArray{userMessage("hi")}}}, true, nullptr, "Bearer " + token)
                     .status,
                 401);
        // Nor is it renewed; the refresh token of the sign-in is.
        const QUrl refresh = url.resolved(QUrl("/api/v1/auth/refresh"));
        if (kind != QLatin1String("refresh"))
            QCOMPARE(exchange("POST", refresh, QJsonObject{{"refresh_token", QString::fromLatin1(token)}}, false).status,
                     401);
        QCOMPARE(exchange("POST", refresh, QJsonObject{{"refresh_token", issued.access_token}}, false).status, 401);
        QCOMPARE(exchange("POST", refresh, QJsonObject{{"refresh_token", issued.refresh_token}}, false).status, 200);
    }

    // A request must be addressed to this computer: a web page whose name
    // was rebound to 127.0.0.1 sends its own name as Host.
    void refusesRequestsAddressedElsewhere_data()
    {
        QTest::addColumn<QByteArray>("hostLine");
        QTest::addColumn<int>("status");
        QTest::newRow("127.0.0.1 with its port") << QByteArray("Host: 127.0.0.1:PORT\r\n") << 200;
        QTest::newRow("localhost") << QByteArray("Host: LocalHost\r\n") << 200;
        QTest::newRow("[::1]") << QByteArray("Host: [::1]:PORT\r\n") << 200;
        QTest::newRow("another name") << QByteArray("Host: attacker.example:PORT\r\n") << 421;
        QTest::newRow("a name that begins as ours") << QByteArray("Host: 127.0.0.1.attacker.example\r\n") << 421;
        QTest::newRow("localhost below another name") << QByteArray("Host: localhost.attacker.example\r\n") << 421;
        QTest::newRow("ours, then more") << QByteArray("Host: localhost:80@attacker.example\r\n") << 421;
        QTest::newRow("none") << QByteArray() << 421;
    }

    void refusesRequestsAddressedElsewhere()
    {
        QFETCH(QByteArray, hostLine);
        QFETCH(int, status);
        standin::StandinBackend backend({});
        const QByteArray port = QByteArray::number(backend.server().port());
        const QByteArray request = "GET /api/v1/users/me HTTP/1.1\r\n" + hostLine.replace("PORT", port) +
                                   "Authorization: " + signedIn(QUrl(backend.url())) + "\r\n\r\n";
        const QByteArray answer = rawExchange(backend.server().port(), request);
        QCOMPARE(statusLine(answer).mid(9, 3).toInt(), status);
    }

    // A body over the bound is refused before it is read: the answer comes
    // while the client has sent no more than the head, or as soon as a
    // chunked body grows past it. One at the bound is taken.
    void refusesOversizedBodiesUnread_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        const QByteArray login = "POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Content-Type: application/json\r\n";
        QByteArray atTheBound = "{\"email\":\"me@example.com\",\"password\":\"";
        atTheBound += QByteArray(4096 - atTheBound.size() - 2, 'x') + "\"}";
        QTest::newRow("a length of 1 GB, nothing of it sent")
            << login + "Content-Length: 1073741824\r\n\r\n" << QByteArray() << 413;
        QTest::newRow("one byte over, told by its length")
            << login + "Content-Length: 4097\r\n\r\n" << QByteArray() << 413;
        QTest::newRow("chunked, growing past the bound")
            << login + "Transfer-Encoding: chunked\r\n\r\n"
            << "1000\r\n" + QByteArray(4096, 'x') + "\r\n10\r\n" + QByteArray(16, 'x') + "\r\n" << 413;
        QTest::newRow("at the bound") << login + "Content-Length: 4096\r\n\r\n" << atTheBound << 200;
    }

    void refusesOversizedBodiesUnread()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        standin::StandinSettings settings;
        settings.maxRequestBytes = 4096;
        standin::StandinBackend backend(settings);
        QCOMPARE(statusLine(rawExchange(backend.server().port(), head + body)).mid(9, 3).toInt(), status);
        // The default bound: 64 MB.
        QCOMPARE(standin::StandinSettings().maxRequestBytes, 64 * 1024 * 1024);
    }

    // A connection from another user's process is closed unanswered, even
    // with a token this run issued.
    void refusesAnotherUsersProcesses()
    {
        if (::geteuid() != 0)
            QSKIP("Running a client as another user needs root");
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody)
            QSKIP("This system has no user nobody");
        standin::StandinBackend backend({});
        const QByteArray request = "GET /api/v1/users/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                                   signedIn(QUrl(backend.url())) + "\r\n\r\n";
        QVERIFY(statusLine(rawExchange(backend.server().port(), request)).contains(" 200 "));
        const quint16 port = backend.server().port();
        const uid_t user = nobody->pw_uid;
        const gid_t group = nobody->pw_gid;
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0)
            askAsAnotherUser(port, request, user, group);
        int status = 0;
        bool reaped = false;
        const auto childEnded = [&] {
            reaped = reaped || ::waitpid(child, &status, WNOHANG) == child;
            return reaped;
        };
        QTRY_VERIFY_WITH_TIMEOUT(childEnded(), 20000);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // A client of the user's own that is an IPv6 socket connected to the
    // v4-mapped address is served like any other of the user's.
    void servesTheUsersDualStackClients()
    {
        standin::StandinBackend backend({});
        const QByteArray request = "GET /api/v1/users/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                                   signedIn(QUrl(backend.url())) + "\r\n\r\n";
        const QByteArray answer =
            rawExchange(backend.server().port(), request, QHostAddress(QStringLiteral("::ffff:127.0.0.1")));
        QVERIFY2(statusLine(answer).contains(" 200 "), answer.constData());
    }

    // The upstream's port taken by another user (the server the user
    // configured stopped), in whatever form it bound it: neither the key
    // nor the chat goes there, and the app hears why.
    void sendsNothingToAnUpstreamPortAnotherUserTook_data()
    {
        QTest::addColumn<QString>("bound");
        QTest::newRow("127.0.0.1") << QStringLiteral("127.0.0.1");
        QTest::newRow("v4-mapped any") << QStringLiteral("::ffff:0.0.0.0");
        QTest::newRow("IPv6 any, IPv4 allowed") << QStringLiteral("::");
    }
    void sendsNothingToAnUpstreamPortAnotherUserTook()
    {
        QFETCH(QString, bound);
        test::ForeignListener foreign{QHostAddress(bound)};
        if (foreign.unavailable())
            QSKIP(qPrintable(*foreign.unavailable()));
        standin::StandinSettings settings;
        settings.chatURL = QStringLiteral("http://127.0.0.1:%1/v1").arg(foreign.port());
        settings.chatKey = QStringLiteral("sk-local");
        settings.embeddingsURL = settings.chatURL;
        settings.embeddingsKey = settings.chatKey;
        standin::StandinBackend backend(settings);
        const QString refusal = QStringLiteral("at 127.0.0.1:%1 is not yours: another user's program (user id %2) "
                                               "listens there, so nothing is sent to it")
                                    .arg(foreign.port())
                                    .arg(foreign.user());
        // The chat's stream has begun when the connection is checked: it ends with the reason.
        const Answer chat = exchange("POST", QUrl(backend.url() + "/api/v1/ai/completions"),
                                     QJsonObject{{"model", "standin-model"},
                                                 {"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", "hi"}}}},
                                                 {"stream", true}});
        QCOMPARE(chat.status, 200);
        QVERIFY2(chat.body.contains("\"type\":\"error\"") &&
                     chat.body.contains(QStringLiteral("The chat server ").toUtf8() + refusal.toUtf8()),
                 chat.body.constData());
        const Answer embeddings = exchange("POST", QUrl(backend.url() + "/api/v1/ai/embeddings"),
                                           QJsonObject{{"texts", QJsonArray{"a"}}});
        QCOMPARE(embeddings.status, 502);
        QCOMPARE(embeddings.json().value("detail").toString(), QStringLiteral("The embeddings server ") + refusal);
        QCOMPARE(foreign.bytesReceived(), 0);
    }
};

} // namespace standin_backend_test

TANDRO_TEST_MAIN(standin_backend_test::StandinAccessTest)
#include "tst_standin_access.moc"
