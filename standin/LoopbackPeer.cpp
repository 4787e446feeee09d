// Tells whether a request's Host header names this computer (localhost or a loopback address).
#include "standin/LoopbackPeer.h"

#include <QHostAddress>

#include <algorithm>

namespace tandro::standin {

// Splits a Host value into name and port, then accepts the name if it is "localhost" in any letter
// case or parses as a loopback address; an empty or malformed value gives false.
bool hostNamesThisComputer(QByteArrayView host)
{
    QByteArray name = QByteArray(host.data(), host.size()).trimmed();
    QByteArray port;
    if (name.startsWith('[')) {
        const qsizetype close = name.indexOf(']');
        if (close < 0 || (close + 1 < name.size() && name.at(close + 1) != ':'))
            return false;
        // For "[::1]:8080", close is 4, so the port is "8080" and the name "::1".
        port = name.mid(close + 2);
        name = name.mid(1, close - 1);
    } else if (const qsizetype colon = name.indexOf(':'); colon >= 0) {
        port = name.mid(colon + 1);
        name.truncate(colon);
    }
    // An empty port passes. A bare "::1" is cut at its first colon, leaving ":1" as the port, and
    // is refused here.
    if (!std::all_of(port.cbegin(), port.cend(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    if (name.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(QString::fromLatin1(name));
    return !address.isNull() && address.isLoopback();
}

} // namespace tandro::standin
