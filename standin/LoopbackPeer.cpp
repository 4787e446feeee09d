#include "standin/LoopbackPeer.h"

#include <QFile>
#include <QList>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace tandro::standin {

namespace {

// An end as the kernel's table writes it: the address's 32-bit words each as
// eight hexadecimal digits in this machine's byte order, then ":" and the
// port in four.
QByteArray tableEnd(const QHostAddress &address, quint16 port)
{
    QByteArray text;
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4 && address.protocol() == QAbstractSocket::IPv4Protocol) {
        // In network order, read as a native word.
        text = QByteArray::number(qToBigEndian(ipv4), 16).rightJustified(8, '0');
    } else {
        const Q_IPV6ADDR ipv6 = address.toIPv6Address();
        for (int word = 0; word < 4; ++word) {
            quint32 value = 0;
            std::memcpy(&value, ipv6.c + word * 4, sizeof value);
            text += QByteArray::number(value, 16).rightJustified(8, '0');
        }
    }
    return text.toUpper() + ':' + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

} // namespace

std::optional<uid_t> peerUserInTable(QByteArrayView table, const TcpEnds &ends)
{
    const QByteArray peerEnd = tableEnd(ends.peer, ends.peerPort);
    const QByteArray ourEnd = tableEnd(ends.local, ends.localPort);
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    for (const QByteArray &line : QByteArray(table.data(), table.size()).split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 10 || fields.at(1).toUpper() != peerEnd || fields.at(2).toUpper() != ourEnd)
            continue;
        bool uidRead = false;
        bool inodeRead = false;
        const qulonglong uid = fields.at(7).toULongLong(&uidRead);
        const qulonglong inode = fields.at(9).toULongLong(&inodeRead);
        if (!uidRead || !inodeRead || inode == 0)
            return std::nullopt;
        return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

std::optional<uid_t> peerUser(const TcpEnds &ends)
{
    const bool ipv4 = ends.peer.protocol() == QAbstractSocket::IPv4Protocol;
    QFile table(ipv4 ? QStringLiteral("/proc/net/tcp") : QStringLiteral("/proc/net/tcp6"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A file of the proc file system reports no size: read to its end.
    return peerUserInTable(table.readAll(), ends);
}

bool hostNamesThisComputer(QByteArrayView host)
{
    QByteArray name = QByteArray(host.data(), host.size()).trimmed();
    QByteArray port;
    if (name.startsWith('[')) {
        const qsizetype close = name.indexOf(']');
        if (close < 0 || (close + 1 < name.size() && name.at(close + 1) != ':'))
            return false;
        port = name.mid(close + 2);
        name = name.mid(1, close - 1);
    } else if (const qsizetype colon = name.indexOf(':'); colon >= 0) {
        port = name.mid(colon + 1);
        name.truncate(colon);
    }
    if (!std::all_of(port.cbegin(), port.cend(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    if (name.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(QString::fromLatin1(name));
    return !address.isNull() && address.isLoopback();
}

} // namespace tandro::standin
