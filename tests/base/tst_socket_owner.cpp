// Whose socket a loopback connection reaches: the peer's user of a
// connection, from the socket tables' text and from the kernel, whatever
// form of the address another user's server bound; a server that is not
// the user's (or, where that is accepted, the system's) is refused with a
// reason the user can read.
#include "base/SocketOwner.h"

#include "support/ForeignListener.h"
#include "support/TestMain.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <unistd.h>

using namespace tandro;
using namespace Qt::StringLiterals;

namespace {

// A table of the kernel's format holding the given rows.
QByteArray table(const QByteArray &rows)
{
    return "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n" + rows;
}

} // namespace

class SocketOwnerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
            QSKIP("The rows are written as a little-endian kernel writes them");
    }

    // The peer's row: its own end first, ours second, live; an IPv4 peer
    // also as an IPv6 socket connected to the v4-mapped address.
    void readsThePeersUserFromATable_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<int>("user");
        // Ours: 127.0.0.1:8080 (1F90); the peer: 127.0.0.1:40000 (9C40).
        QTest::newRow("live") << QByteArray("0100007F:9C40 0100007F:1F90 01 0:0 0:0 0 1000 0 4242") << 1000;
        QTest::newRow("closed, waiting out its time") << QByteArray("0100007F:9C40 0100007F:1F90 06 0:0 0:0 0 0 0 0") << -1;
        QTest::newRow("a request still being set up")
            << QByteArray("0100007F:9C40 0100007F:1F90 03 0:0 0:0 0 0 0 0") << -1;
        QTest::newRow("a server's socket not accepted yet (no inode)")
            << QByteArray("0100007F:9C40 0100007F:1F90 01 0:0 0:0 0 1002 0 0") << 1002;
        QTest::newRow("our own end") << QByteArray("0100007F:1F90 0100007F:9C40 01 0:0 0:0 0 1000 0 4243") << -1;
        QTest::newRow("another port") << QByteArray("0100007F:9C41 0100007F:1F90 01 0:0 0:0 0 1000 0 4244") << -1;
        QTest::newRow("v4-mapped, in the IPv6 table")
            << QByteArray("0000000000000000FFFF00000100007F:9C40 0000000000000000FFFF00000100007F:1F90 01 "
                          "00000000:00000000 00:00000000 00000000  1001        0 4245")
            << 1001;
    }
    void readsThePeersUserFromATable()
    {
        QFETCH(QByteArray, row);
        QFETCH(int, user);
        // Thousands of other connections around it.
        QByteArray rows;
        for (int i = 0; i < 5000; ++i)
            rows += "   " + QByteArray::number(i) + ": 0100007F:" + QByteArray::number(0x2000 + i, 16).toUpper() +
                    " 0100007F:1F90 01 0:0 0:0 0 2000 0 " + QByteArray::number(10000 + i) + '\n';
        const std::optional<uid_t> found = socketOwner::peerUserInTable(
            table(rows + "   9: " + row + "\n"),
            {QHostAddress(QHostAddress::LocalHost), 8080, QHostAddress(QHostAddress::LocalHost), 40000});
        QCOMPARE(found ? int(*found) : -1, user);
    }

    void namesThisComputersLoopback_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("127.0.0.1") << u"127.0.0.1"_s << true;
        QTest::newRow("anywhere in 127/8") << u"127.42.0.9"_s << true;
        QTest::newRow("::1") << u"::1"_s << true;
        QTest::newRow("[::1]") << u"[::1]"_s << true;
        QTest::newRow("v4-mapped 127.0.0.1") << u"::ffff:127.0.0.1"_s << true;
        QTest::newRow("localhost") << u"LocalHost"_s << true;
        QTest::newRow("below localhost") << u"app.localhost"_s << true;
        QTest::newRow("another computer") << u"192.0.2.1"_s << false;
        QTest::newRow("v4-mapped, another computer") << u"::ffff:192.0.2.1"_s << false;
        QTest::newRow("a name") << u"localhost.example.com"_s << false;
        QTest::newRow("any address") << u"0.0.0.0"_s << false;
    }
    void namesThisComputersLoopback()
    {
        QFETCH(QString, host);
        QFETCH(bool, loopback);
        QCOMPARE(socketOwner::namesLoopback(host), loopback);
    }

    // Whose server may take what is the user's: the user's own always, the
    // system's (root, nobody, accounts below the ordinary range) when that
    // is accepted, another ordinary user's never, and nothing the kernel
    // cannot tell of.
    void refusesServersOfOthers()
    {
        using socketOwner::AcceptedServers;
        const QString where = u"127.0.0.1:11434"_s;
        const auto refusal = [&](std::optional<uid_t> user, AcceptedServers accepted) {
            return socketOwner::serverRefusal(u"The model server"_s, where, user, accepted).value_or(u"taken"_s);
        };
        QCOMPARE(refusal(::geteuid(), AcceptedServers::usersOwn), u"taken"_s);
        QCOMPARE(refusal(::geteuid(), AcceptedServers::usersOwnOrSystem), u"taken"_s);
        for (const uid_t system : {uid_t(0), uid_t(1), uid_t(999), uid_t(65534)}) {
            if (system == ::geteuid())
                continue;
            QCOMPARE(refusal(system, AcceptedServers::usersOwnOrSystem), u"taken"_s);
            QCOMPARE(refusal(system, AcceptedServers::usersOwn),
                     u"The model server at 127.0.0.1:11434 is not yours: another user's program (user id %1) listens "
                     "there, so nothing is sent to it"_s.arg(system));
        }
        const uid_t ordinary = ::geteuid() == 1000 ? 1001 : 1000;
        QVERIFY(!socketOwner::isSystemUser(ordinary));
        QCOMPARE(refusal(ordinary, AcceptedServers::usersOwnOrSystem),
                 u"The model server at 127.0.0.1:11434 is not yours: another user's program (user id %1) listens "
                 "there, so nothing is sent to it"_s.arg(ordinary));
        QCOMPARE(refusal(std::nullopt, AcceptedServers::usersOwnOrSystem),
                 u"The model server at 127.0.0.1:11434 is not yours: the system does not say whose program listens "
                 "there, so nothing is sent"_s);
        QCOMPARE(socketOwner::hostAndPort(u"::1"_s, 8080), u"[::1]:8080"_s);
    }

    // A port another user's program took, in every form a socket can take
    // connections to the address in: the kernel names that user as the
    // server of the connection made, before its program accepted it and
    // after, from the kernel and from the tables.
    void namesTheServerOfAConnectionWhateverItBound_data()
    {
        QTest::addColumn<QString>("bound");
        QTest::addColumn<QString>("connectTo");
        QTest::newRow("127.0.0.1") << u"127.0.0.1"_s << u"127.0.0.1"_s;
        QTest::newRow("another address of 127/8") << u"127.0.0.2"_s << u"127.0.0.2"_s;
        QTest::newRow("IPv4 any") << u"0.0.0.0"_s << u"127.0.0.1"_s;
        QTest::newRow("IPv6 any, IPv4 allowed") << u"::"_s << u"127.0.0.1"_s;
        QTest::newRow("v4-mapped any") << u"::ffff:0.0.0.0"_s << u"127.0.0.1"_s;
        QTest::newRow("v4-mapped loopback") << u"::ffff:127.0.0.1"_s << u"127.0.0.1"_s;
        QTest::newRow("::1") << u"::1"_s << u"::1"_s;
        QTest::newRow("IPv6 any, to ::1") << u"::"_s << u"::1"_s;
        QTest::newRow("IPv4 any, client on v4-mapped") << u"0.0.0.0"_s << u"::ffff:127.0.0.1"_s;
    }
    void namesTheServerOfAConnectionWhateverItBound()
    {
        QFETCH(QString, bound);
        QFETCH(QString, connectTo);
        test::ForeignListener foreign{QHostAddress(bound), 0, {.who = test::ForeignListener::User::ordinary}};
        if (foreign.unavailable())
            QSKIP(qPrintable(*foreign.unavailable()));
        QTcpSocket client;
        client.connectToHost(QHostAddress(connectTo), foreign.port());
        QVERIFY2(client.waitForConnected(5000), qPrintable(client.errorString()));
        const socketOwner::TcpEnds ends{client.localAddress(), client.localPort(), client.peerAddress(),
                                        client.peerPort()};
        // The server's end may still be a request for a moment.
        std::optional<uid_t> server;
        QTRY_VERIFY_WITH_TIMEOUT((server = socketOwner::peerUser(ends)).has_value(), 5000);
        QCOMPARE(*server, foreign.user());
        QFile ipv4(u"/proc/net/tcp"_s);
        QFile ipv6(u"/proc/net/tcp6"_s);
        QVERIFY(ipv4.open(QIODevice::ReadOnly));
        const QByteArray tables = ipv4.readAll() + (ipv6.open(QIODevice::ReadOnly) ? ipv6.readAll() : QByteArray());
        QCOMPARE(socketOwner::peerUserInTable(tables, ends), std::optional<uid_t>(foreign.user()));
        client.abort();
        QCOMPARE(foreign.bytesReceived(), 0);
    }

    // The kernel names this process as the peer of its own connections,
    // an IPv6 client connected to the v4-mapped address too.
    void namesThePeerOfALiveConnection_data()
    {
        QTest::addColumn<QString>("connectTo");
        QTest::newRow("IPv4") << u"127.0.0.1"_s;
        QTest::newRow("v4-mapped") << u"::ffff:127.0.0.1"_s;
    }
    void namesThePeerOfALiveConnection()
    {
        QFETCH(QString, connectTo);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket client;
        client.connectToHost(QHostAddress(connectTo), server.serverPort());
        QVERIFY(client.waitForConnected(5000));
        QVERIFY(server.waitForNewConnection(5000));
        QTcpSocket *accepted = server.nextPendingConnection();
        QVERIFY(accepted);
        const socketOwner::TcpEnds ends{accepted->localAddress(), accepted->localPort(), accepted->peerAddress(),
                                        accepted->peerPort()};
        QCOMPARE(socketOwner::peerUser(ends), std::optional<uid_t>(::geteuid()));
        // The same from the tables, as where the kernel cannot be asked.
        QFile ipv4(u"/proc/net/tcp"_s);
        QFile ipv6(u"/proc/net/tcp6"_s);
        QVERIFY(ipv4.open(QIODevice::ReadOnly));
        const QByteArray tables = ipv4.readAll() + (ipv6.open(QIODevice::ReadOnly) ? ipv6.readAll() : QByteArray());
        QCOMPARE(socketOwner::peerUserInTable(tables, ends), std::optional<uid_t>(::geteuid()));
    }
};

TANDRO_TEST_MAIN(SocketOwnerTest)
#include "tst_socket_owner.moc"
