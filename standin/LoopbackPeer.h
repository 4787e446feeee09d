#pragma once

#include <QByteArrayView>
#include <QHostAddress>
#include <QString>

#include <optional>

#include <sys/types.h>

// Who is at the other end of a TCP connection on this computer. A loopback
// port is open to every user of the machine; the kernel's socket table
// (/proc/net/tcp and tcp6, in this process's network namespace) names the
// user owning the socket at the connection's other end.
namespace tandro::standin {

struct TcpEnds {
    QHostAddress local;
    quint16 localPort = 0;
    QHostAddress peer;
    quint16 peerPort = 0;
};

// The user owning the peer's socket of the connection, read from the socket
// table's text (the format of /proc/net/tcp or tcp6): the row whose own end
// is the peer's and whose remote end is ours. nullopt when no live socket
// (one with an inode; a closed one's row names root) has those ends.
std::optional<uid_t> peerUserInTable(QByteArrayView table, const TcpEnds &ends);

// The same from the kernel's table for the peer's address family; nullopt
// when it cannot be read or names no live socket.
std::optional<uid_t> peerUser(const TcpEnds &ends);

// Whether a Host header's name (a port after it allowed) is this computer:
// "localhost" or a loopback address ("127.0.0.1", "[::1]").
bool hostNamesThisComputer(QByteArrayView host);

} // namespace tandro::standin
