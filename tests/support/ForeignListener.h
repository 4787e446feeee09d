// A socket listening as another user of the machine, in a child process: someone else taking our port.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace tandro::test {

// A socket listening on a port as another user of the machine, in a child
// process: what takes a port a server of ours left free. It accepts every
// connection, reads what comes on it and counts it, and closes a
// connection when its other end does. It needs root to become that user;
// unavailable() then says why not, for QSKIP.
class ForeignListener {
public:
    enum class User {
        // "nobody": a system account.
        nobody,
        // An ordinary user (in the range of /etc/login.defs) other than this
        // process's: the first the system lists, else a free user id of that
        // range, which the kernel takes as a user like any other.
        ordinary,
    };

    struct Options {
        User who = User::nobody;
        // An IPv6 address takes IPv4 connections too unless ipv6Only: "::"
        // and "::ffff:0.0.0.0" then take those to 127.0.0.1, and
        // "::ffff:127.0.0.1" those to that address.
        bool ipv6Only = false;
        // Listens for about 3 ms, then not for about 3 ms, and again, while
        // it runs: what wins a race against a check made before connecting.
        bool flicker = false;
    };

    // Listens on address:port (0: a free port; with flicker, one that is
    // free when it starts).
    ForeignListener(const QHostAddress &address, quint16 port, Options options);
    explicit ForeignListener(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    ~ForeignListener();
    ForeignListener(const ForeignListener &) = delete;
    ForeignListener &operator=(const ForeignListener &) = delete;

    std::optional<QString> unavailable() const { return m_unavailable; }
    quint16 port() const { return m_port; }
    uid_t user() const { return m_user; }

    struct Taken {
        int connections = -1;
        qint64 bytes = -1;
        // The first 4 KB that came, all connections together.
        QByteArray first;
    };
    // Ends the listener: how many connections reached it and how many bytes
    // came on them (-1: unknown).
    Taken taken();
    int connectionsTaken() { return taken().connections; }
    // Ends the listener: the bytes that came to it.
    qint64 bytesReceived() { return taken().bytes; }

private:
    std::optional<QString> m_unavailable;
    quint16 m_port = 0;
    uid_t m_user = 0;
    pid_t m_child = -1;
    int m_stop = -1;
    int m_report = -1;
    std::optional<Taken> m_taken;
};

} // namespace tandro::test
