#pragma once

#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>

#include <sys/types.h>

// Who owns a TCP socket on this computer. A loopback port is open to every
// user of the machine: whoever binds it first receives what is sent there,
// and whoever connects to it is served. The kernel names the user owning
// each socket (its socket diagnostics, or the socket tables /proc/net/tcp and
// tcp6 of this process's network namespace when those cannot be asked).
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
// IPv4-mapped IPv6 form. nullopt when no live socket (one with an inode; a
// closed one's row names root) has those ends. Reads only the rows it needs
// to, so a table of thousands of rows is looked through at memory speed.
std::optional<uid_t> peerUserInTable(QByteArrayView table, const TcpEnds &ends);

// The same from the kernel: the socket with exactly those ends, looked up
// directly, or both tables read when that cannot be asked (a client of an
// IPv4 server may be an IPv6 socket connected to a v4-mapped address).
// nullopt when no live socket has those ends or the kernel cannot tell.
std::optional<uid_t> peerUser(const TcpEnds &ends);

// The users owning the listening sockets that take a connection to
// address:port, from a socket table's text: those bound to the address
// itself, to the unspecified address of its family, or (for an IPv4 address)
// to its IPv4-mapped IPv6 form or to "::".
QList<uid_t> listenerUsersInTable(QByteArrayView table, const QHostAddress &address, quint16 port);

// The same from the kernel; nullopt when it cannot tell.
std::optional<QList<uid_t>> listenerUsers(const QHostAddress &address, quint16 port);

// Why a connection to host:port must not be made with what is the user's
// alone (a token, a password, a key, a question): host is a loopback
// address or "localhost" (both loopback addresses) and a socket that would
// take the connection is not the user's (another user's program listens
// there), or the kernel cannot tell. nullopt when every listener there is
// the user's, when none is (the connection then fails as for any server
// that is not running), and for any host that is not this computer.
// The reason reads "<what> at <host>:<port> is not yours: <why>", what being
// e.g. "The backend".
std::optional<QString> foreignLoopbackListener(const QString &what, const QString &host, quint16 port);

} // namespace tandro::socketOwner
