// Who owns the other end of a loopback TCP connection, since any user may take a port of this computer.
#pragma once

#include <QByteArrayView>
#include <QHostAddress>
#include <QString>

#include <optional>

#include <sys/types.h>

// Who owns a TCP socket on this computer. A loopback port is open to every
// user of the machine: whoever binds it first receives what is sent there,
// in whichever form it binds it (the address itself, any other address of
// 127/8 that routes to it, the unspecified address of IPv4 or of IPv6 with
// IPv4 allowed, an IPv4-mapped IPv6 form of any of those), and whoever
// connects to it is served. So the question is asked of the connection
// itself, once it is made: the kernel names the user owning the socket at
// its other end (its socket diagnostics, or the socket tables /proc/net/tcp
// and tcp6 of this process's network namespace when those cannot be asked).
namespace tandro::socketOwner {

// The two ends of a connection, as one side sees them.
struct TcpEnds {
    QHostAddress local;
    quint16 localPort = 0;
    QHostAddress peer;
    quint16 peerPort = 0;
};

// The user owning the peer's socket of the connection, read from a socket
// table's text (the format of /proc/net/tcp or tcp6): the row whose own end
// is the peer's and whose remote end is ours, an IPv4 end also found in its
// IPv4-mapped IPv6 form. A server's socket its program has not accepted yet
// has no inode but names the listener's user; a row that names no user (a
// closed connection waiting out its time, a connection still being set up)
// does not count. nullopt when no row counts. Reads only the rows it needs
// to, so a table of thousands of rows is looked through at memory speed.
std::optional<uid_t> peerUserInTable(QByteArrayView table, const TcpEnds &ends);

// The same from the kernel: the socket with exactly those ends, looked up
// directly, or both tables read when that cannot be asked (a client of an
// IPv4 server may be an IPv6 socket connected to a v4-mapped address, and
// the other way round). nullopt when no such socket counts or the kernel
// cannot tell.
std::optional<uid_t> peerUser(const TcpEnds &ends);

// Whether host (as a URL names it) is this computer's loopback: "localhost"
// (or a name below it), an address of 127/8 or ::1, or an IPv4-mapped form of
// 127/8; brackets around an IPv6 address are allowed.
bool namesLoopback(const QString &host);

// Whose server may take what is the user's alone (a token, a password, a
// key, a chat).
enum class AcceptedServers {
    // The user's own programs only.
    usersOwn,
    // The user's own and the system's: root and system accounts (a model
    // server installed as a service runs as one), not another ordinary user.
    usersOwnOrSystem,
};

// Whether user is one of the system's accounts: root, or outside the
// ordinary users' range (UID_MIN to UID_MAX of /etc/login.defs, 1000 to
// 60000 when it says nothing), as "nobody" is.
bool isSystemUser(uid_t user);

// Why nothing may be sent on a connection this process made to a server on
// this computer, whose socket serverUser owns (peerUser; nullopt: the kernel
// cannot tell): it is not one of accepted's. nullopt when it is. The reason
// reads "<what> at <where> is not yours: <why>", what being e.g. "The
// backend", where the host and port as the address names them.
std::optional<QString> serverRefusal(const QString &what, const QString &where, std::optional<uid_t> serverUser,
                                     AcceptedServers accepted);

// "<host>:<port>", an IPv6 address in brackets.
QString hostAndPort(const QString &host, quint16 port);

} // namespace tandro::socketOwner
