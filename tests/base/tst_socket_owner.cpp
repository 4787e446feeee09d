// Whose socket a loopback connection reaches: the peer's user of a
// connection, and the users listening on a port, from the socket tables'
// text and from the kernel; a port that is not all the user's is refused
// with a reason the user can read.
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
        QTest::newRow("closed (no inode)") << QByteArray("0100007F:9C40 0100007F:1F90 06 0:0 0:0 0 0 0 0") << -1;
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

    // The listeners that take a connection to 127.0.0.1:8080 or [::1]:8080.
    void readsTheListenersFromATable_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("user");
        const QString ipv4 = QStringLiteral("127.0.0.1");
        const QString ipv6 = QStringLiteral("::1");
        QTest::newRow("the address") << QByteArray("0100007F:1F90 00000000:0000 0A 0:0 0:0 0 1001 0 7") << ipv4 << 1001;
        QTest::newRow("any IPv4 address") << QByteArray("00000000:1F90 00000000:0000 0A 0:0 0:0 0 1001 0 7") << ipv4
                                          << 1001;
        QTest::newRow("another loopback address")
            << QByteArray("0200007F:1F90 00000000:0000 0A 0:0 0:0 0 1001 0 7") << ipv4 << -1;
        QTest::newRow("v4-mapped") << QByteArray("0000000000000000FFFF00000100007F:1F90 "
                                                 "00000000000000000000000000000000:0000 0A 0:0 0:0 0 1001 0 7")
                                   << ipv4 << 1001;
        QTest::newRow("any IPv6 address takes IPv4")
            << QByteArray("00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A 0:0 0:0 0 "
                          "1001 0 7")
            << ipv4 << 1001;
        QTest::newRow("::1") << QByteArray("00000000000000000000000001000000:1F90 "
                                           "00000000000000000000000000000000:0000 0A 0:0 0:0 0 1001 0 7")
                             << ipv6 << 1001;
        QTest::newRow("IPv4 does not take ::1") << QByteArray("00000000:1F90 00000000:0000 0A 0:0 0:0 0 1001 0 7")
                                                << ipv6 << -1;
        QTest::newRow("a connection, not a listener")
            << QByteArray("0100007F:1F90 0100007F:9C40 01 0:0 0:0 0 1001 0 7") << ipv4 << -1;
        QTest::newRow("another port") << QByteArray("0100007F:1F91 00000000:0000 0A 0:0 0:0 0 1001 0 7") << ipv4 << -1;
    }
    void readsTheListenersFromATable()
    {
        QFETCH(QByteArray, row);
        QFETCH(QString, address);
        QFETCH(int, user);
        const QList<uid_t> users =
            socketOwner::listenerUsersInTable(table("   0: " + row + "\n"), QHostAddress(address), 8080);
        QCOMPARE(users.isEmpty() ? -1 : int(users.first()), user);
    }

    // A port the user's own server listens on (IPv4, IPv6 or both) is used,
    // and so is one no server listens on (the connection is refused).
    void usesAPortOfTheUsersOwn_data()
    {
        QTest::addColumn<QString>("listen");
        QTest::addColumn<QString>("host");
        QTest::newRow("ours") << u"127.0.0.1"_s << u"127.0.0.1"_s;
        QTest::newRow("ours, dual-stack") << u"any"_s << u"127.0.0.1"_s;
        QTest::newRow("ours, IPv6") << u"::1"_s << u"::1"_s;
        QTest::newRow("ours, localhost") << u"127.0.0.1"_s << u"localhost"_s;
        QTest::newRow("none (refused on its own)") << QString() << u"127.0.0.1"_s;
        QTest::newRow("another computer's") << QString() << u"192.0.2.1"_s;
    }
    void usesAPortOfTheUsersOwn()
    {
        QFETCH(QString, listen);
        QFETCH(QString, host);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const quint16 port = server.serverPort();
        if (listen.isEmpty()) {
            server.close();
        } else if (listen != u"127.0.0.1") {
            server.close();
            const QHostAddress address = listen == u"any" ? QHostAddress(QHostAddress::Any) : QHostAddress(listen);
            if (!server.listen(address, port))
                QSKIP("No IPv6 loopback here");
        }
        const std::optional<QString> found = socketOwner::foreignLoopbackListener(u"The backend"_s, host, port);
        QVERIFY2(!found, qPrintable(found.value_or(QString())));
    }

    // The port a server of ours left, taken by another user (IPv4 or IPv6;
    // "localhost" covers both).
    void refusesAPortAnotherUserTook_data()
    {
        QTest::addColumn<QString>("listen");
        QTest::addColumn<QString>("host");
        QTest::newRow("127.0.0.1") << u"127.0.0.1"_s << u"127.0.0.1"_s;
        QTest::newRow("localhost, taken on ::1") << u"::1"_s << u"localhost"_s;
        QTest::newRow("127.0.0.1, taken on ::") << u"::"_s << u"127.0.0.1"_s;
    }
    void refusesAPortAnotherUserTook()
    {
        QFETCH(QString, listen);
        QFETCH(QString, host);
        test::ForeignListener foreign{QHostAddress(listen)};
        if (foreign.unavailable())
            QSKIP(qPrintable(*foreign.unavailable()));
        const std::optional<QString> found = socketOwner::foreignLoopbackListener(u"The backend"_s, host, foreign.port());
        QVERIFY(found);
        QCOMPARE(*found, QStringLiteral("The backend at %1:%2 is not yours: another user's program (user id %3) "
                                        "listens there, so nothing is sent to it")
                             .arg(host)
                             .arg(foreign.port())
                             .arg(foreign.user()));
        QCOMPARE(foreign.connectionsTaken(), 0);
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
