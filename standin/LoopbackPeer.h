// What the stand-in checks of a request's own words about its peer: a Host that names this computer.
#pragma once

#include <QByteArrayView>
#include <QString>

// Who is at the other end of a TCP connection on this computer: the
// kernel's word on the peer's user is base/SocketOwner.h; this holds what
// the stand-in checks of a request's own words.
namespace tandro::standin {

// Whether a Host header's name (a port after it allowed) is this computer:
// "localhost" or a loopback address ("127.0.0.1", "[::1]").
bool hostNamesThisComputer(QByteArrayView host);

} // namespace tandro::standin
