// Asking the kernel (socket diagnostics, else /proc/net/tcp and tcp6) which user owns a connection's peer.
#include "base/SocketOwner.h"

#include <QFile>
#include <QtEndian>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tandro::socketOwner {

namespace {

// The states whose row names no user: a connection still being set up (a
// request the listener has not made a socket of yet) and one that ended and
// waits out its time.
constexpr int tcpSynReceived = 3;  // TCP_SYN_RECV
constexpr int tcpTimeWait = 6;     // TCP_TIME_WAIT
constexpr int tcpNewSynReceived = 12; // TCP_NEW_SYN_RECV

bool namesAUser(int state)
{
    return state != tcpSynReceived && state != tcpTimeWait && state != tcpNewSynReceived;
}

// An IPv4-mapped IPv6 address as the IPv4 address it maps; others as they are.
QHostAddress unmapped(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
}

// The address's bytes in network order: 4 for IPv4, 16 otherwise.
QByteArray addressBytes(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 network = qToBigEndian(address.toIPv4Address());
        return QByteArray(reinterpret_cast<const char *>(&network), 4);
    }
    const Q_IPV6ADDR ipv6 = address.toIPv6Address();
    return QByteArray(reinterpret_cast<const char *>(ipv6.c), 16);
}

QHostAddress v4Mapped(const QHostAddress &ipv4)
{
    Q_IPV6ADDR mapped{};
    mapped.c[10] = mapped.c[11] = 0xff;
    const quint32 network = qToBigEndian(ipv4.toIPv4Address());
    std::memcpy(mapped.c + 12, &network, 4);
    return QHostAddress(mapped);
}

// An end as the kernel's table writes it: the address's 32-bit words each as
// eight hexadecimal digits in this machine's byte order, then ":" and the
// port in four.
QByteArray tableEnd(const QHostAddress &address, quint16 port)
{
    const QByteArray bytes = addressBytes(address);
    QByteArray text;
    for (qsizetype word = 0; word + 4 <= bytes.size(); word += 4) {
        quint32 value = 0;
        std::memcpy(&value, bytes.constData() + word, sizeof value);
        text += QByteArray::number(value, 16).rightJustified(8, '0');
    }
    return text.toUpper() + ':' + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

// The fields of one row, split on runs of spaces.
QList<QByteArrayView> rowFields(QByteArrayView row)
{
    QList<QByteArrayView> fields;
    qsizetype at = 0;
    while (at < row.size()) {
        while (at < row.size() && (row[at] == ' ' || row[at] == '\t'))
            ++at;
        const qsizetype start = at;
        while (at < row.size() && row[at] != ' ' && row[at] != '\t')
            ++at;
        if (at > start)
            fields.append(row.sliced(start, at - start));
    }
    return fields;
}

// The user a row names: "sl local rem st tx:rx tr:when retrnsmt uid timeout
// inode". A server's socket not accepted yet has no inode but is the
// listener's; a row in a state that names no user does not count.
std::optional<uid_t> rowUser(const QList<QByteArrayView> &fields)
{
    if (fields.size() < 10)
        return std::nullopt;
    bool uidRead = false;
    bool stateRead = false;
    const qulonglong uid = QByteArray(fields.at(7).data(), fields.at(7).size()).toULongLong(&uidRead);
    const int state = QByteArray(fields.at(3).data(), fields.at(3).size()).toInt(&stateRead, 16);
    if (!uidRead || !stateRead || !namesAUser(state))
        return std::nullopt;
    return static_cast<uid_t>(uid);
}

// The forms an end takes in the tables: an IPv4 end in the IPv4 table and,
// for an IPv6 socket, as its v4-mapped address.
QList<QHostAddress> tableForms(const QHostAddress &address)
{
    const QHostAddress plain = unmapped(address);
    if (plain.protocol() == QAbstractSocket::IPv4Protocol)
        return {plain, v4Mapped(plain)};
    return {plain};
}

// The kernel's socket diagnostics: the sockets the request names, or nullopt
// when they cannot be asked (no netlink, a filter, a time-out).
std::optional<QList<inet_diag_msg>> askKernel(const inet_diag_req_v2 &query, bool dump)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    struct {
        nlmsghdr head;
        inet_diag_req_v2 body;
    } request{};
    request.head.nlmsg_len = sizeof request;
    request.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.head.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    request.head.nlmsg_seq = 1;
    request.body = query;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<QList<inet_diag_msg>> found;
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) !=
        ssize_t(sizeof request)) {
        ::close(fd);
        return std::nullopt;
    }
    QList<inet_diag_msg> sockets;
    alignas(nlmsghdr) std::array<char, 32768> buffer{};
    for (bool done = false; !done;) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 2000) <= 0)
            break;
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            break;
        // The messages of one datagram, each aligned to four bytes.
        for (size_t at = 0; at + sizeof(nlmsghdr) <= size_t(got);) {
            const auto *message = reinterpret_cast<const nlmsghdr *>(buffer.data() + at);
            if (message->nlmsg_len < sizeof(nlmsghdr) || at + message->nlmsg_len > size_t(got))
                break;
            const char *payload = buffer.data() + at + NLMSG_HDRLEN;
            at += NLMSG_ALIGN(message->nlmsg_len);
            if (message->nlmsg_type == NLMSG_DONE) {
                done = true;
                found = sockets;
                break;
            }
            if (message->nlmsg_type == NLMSG_ERROR) {
                const auto *error = reinterpret_cast<const nlmsgerr *>(payload);
                done = true;
                if (error->error == -ENOENT || error->error == 0)
                    found = sockets; // no socket with those ends
                break;
            }
            if (message->nlmsg_type == SOCK_DIAG_BY_FAMILY && message->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
                sockets.append(*reinterpret_cast<const inet_diag_msg *>(payload));
        }
        if (!dump && !sockets.isEmpty()) {
            found = sockets; // one socket asked for: no closing message follows
            done = true;
        }
    }
    ::close(fd);
    return found;
}

void putAddress(__be32 (&field)[4], const QHostAddress &address)
{
    const QByteArray bytes = addressBytes(address);
    std::memcpy(field, bytes.constData(), size_t(bytes.size()));
}

// What the kernel said of a peer: whether it could be asked, and the user of
// the live socket with those ends, if there is one.
struct KernelPeer {
    bool asked = false;
    bool found = false;
    uid_t user = 0;
};

KernelPeer peerUserFromKernel(const TcpEnds &ends)
{
    const QHostAddress peer = unmapped(ends.peer);
    const QHostAddress local = unmapped(ends.local);
    if (peer.protocol() != local.protocol())
        return KernelPeer{true, false, 0};
    inet_diag_req_v2 query{};
    query.sdiag_family = peer.protocol() == QAbstractSocket::IPv4Protocol ? AF_INET : AF_INET6;
    query.sdiag_protocol = IPPROTO_TCP;
    query.idiag_states = ~0U;
    query.id.idiag_sport = qToBigEndian(ends.peerPort);
    query.id.idiag_dport = qToBigEndian(ends.localPort);
    putAddress(query.id.idiag_src, peer);
    putAddress(query.id.idiag_dst, local);
    query.id.idiag_cookie[0] = query.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    const std::optional<QList<inet_diag_msg>> found = askKernel(query, false);
    if (!found)
        return KernelPeer{};
    for (const inet_diag_msg &socket : *found)
        if (namesAUser(socket.idiag_state))
            return KernelPeer{true, true, socket.idiag_uid};
    return KernelPeer{true, false, 0};
}

QByteArray readTable(const char *name)
{
    QFile table(QString::fromLatin1(name));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    // A file of the proc file system reports no size: read to its end.
    return table.readAll();
}

} // namespace

std::optional<uid_t> peerUserInTable(QByteArrayView table, const TcpEnds &ends)
{
    const QList<QHostAddress> peerForms = tableForms(ends.peer);
    const QList<QHostAddress> localForms = tableForms(ends.local);
    for (qsizetype form = 0; form < std::min(peerForms.size(), localForms.size()); ++form) {
        // The peer's row holds its own end, one space, then ours: looked for
        // as one string, so only matching rows are split into fields.
        const QByteArray wanted =
            tableEnd(peerForms.at(form), ends.peerPort) + ' ' + tableEnd(localForms.at(form), ends.localPort);
        for (qsizetype at = table.indexOf(wanted); at >= 0; at = table.indexOf(wanted, at + wanted.size())) {
            const qsizetype start = table.lastIndexOf('\n', at) + 1;
            qsizetype end = table.indexOf('\n', at);
            if (end < 0)
                end = table.size();
            const QList<QByteArrayView> fields = rowFields(table.sliced(start, end - start));
            if (fields.size() < 3 || fields.at(1) != wanted.left(wanted.indexOf(' ')))
                continue;
            if (const std::optional<uid_t> user = rowUser(fields))
                return user;
        }
    }
    return std::nullopt;
}

std::optional<uid_t> peerUser(const TcpEnds &ends)
{
    if (const KernelPeer told = peerUserFromKernel(ends); told.asked)
        return told.found ? std::optional<uid_t>(told.user) : std::nullopt;
    // Where netlink is filtered, the tables say the same, more slowly.
    for (const char *name : {"/proc/net/tcp", "/proc/net/tcp6"})
        if (const std::optional<uid_t> user = peerUserInTable(readTable(name), ends))
            return user;
    return std::nullopt;
}

bool namesLoopback(const QString &host)
{
    QString bare = host;
    if (bare.startsWith(u'[') && bare.endsWith(u']'))
        bare = bare.mid(1, bare.size() - 2);
    if (bare.compare(u"localhost", Qt::CaseInsensitive) == 0 || bare.endsWith(u".localhost", Qt::CaseInsensitive))
        return true;
    const QHostAddress address(bare);
    return !address.isNull() && unmapped(address).isLoopback();
}

bool isSystemUser(uid_t user)
{
    // Read once: the ordinary users' range does not change while we run.
    static const std::pair<qulonglong, qulonglong> ordinary = [] {
        qulonglong first = 1000;
        qulonglong last = 60000;
        QFile definitions(QStringLiteral("/etc/login.defs"));
        if (definitions.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : definitions.readAll().split('\n')) {
                const QList<QByteArrayView> fields = rowFields(line);
                if (fields.size() < 2)
                    continue;
                bool read = false;
                const qulonglong value = QByteArray(fields.at(1).data(), fields.at(1).size()).toULongLong(&read);
                if (read && fields.at(0) == "UID_MIN")
                    first = value;
                else if (read && fields.at(0) == "UID_MAX")
                    last = value;
            }
        }
        return std::pair(first, last);
    }();
    return user < ordinary.first || user > ordinary.second;
}

QString hostAndPort(const QString &host, quint16 port)
{
    const QString where = host.contains(u':') && !host.startsWith(u'[') ? u'[' + host + u']' : host;
    return where + u':' + QString::number(port);
}

std::optional<QString> serverRefusal(const QString &what, const QString &where, std::optional<uid_t> serverUser,
                                     AcceptedServers accepted)
{
    const auto refusal = [&](const QString &why) { return QStringLiteral("%1 at %2 is not yours: %3").arg(what, where, why); };
    if (!serverUser)
        return refusal(QStringLiteral("the system does not say whose program listens there, so nothing is sent"));
    if (*serverUser == ::geteuid())
        return std::nullopt;
    if (accepted == AcceptedServers::usersOwnOrSystem && isSystemUser(*serverUser))
        return std::nullopt;
    return refusal(QStringLiteral("another user's program (user id %1) listens there, so nothing is sent to it")
                       .arg(*serverUser));
}

} // namespace tandro::socketOwner
