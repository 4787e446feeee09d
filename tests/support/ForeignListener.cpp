// How a child process becomes another user and listens on a port, counting what reaches it.
#include "support/ForeignListener.h"

#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>
#include <utility>

namespace tandro::test {

namespace {

// What the child reports at its end.
struct Report {
    int connections = 0;
    long long bytes = 0;
    int firstLength = 0;
    char first[4096];
};

// A listening socket on address; -1 when it cannot be made.
int listenOn(const sockaddr_storage &address, socklen_t length, bool ipv6Only)
{
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    const int v6only = ipv6Only ? 1 : 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address.ss_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

long long millisecondsNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// The child: only system calls (it is the child of a threaded process).
// Writes its port to `report`, then accepts connections and reads them
// until `stop` closes, and writes what it took.
[[noreturn]] void listenAs(uid_t user, gid_t group, sockaddr_storage address, socklen_t length,
                           ForeignListener::Options options, int stop, int report)
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0)
        ::_exit(2);
    int fd = listenOn(address, length, options.ipv6Only);
    if (fd < 0)
        ::_exit(3);
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundLength);
    const uint16_t port = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in &>(bound).sin_port
                                                           : reinterpret_cast<const sockaddr_in6 &>(bound).sin6_port);
    if (::write(report, &port, sizeof port) != ssize_t(sizeof port))
        ::_exit(4);
    // Flickering keeps to the port it found.
    if (address.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in &>(address).sin_port = htons(port);
    else
        reinterpret_cast<sockaddr_in6 &>(address).sin6_port = htons(port);
    long long switchAt = millisecondsNow() + 3;
    Report taken;
    // No allocation here: a fixed room for the connections read at once.
    constexpr nfds_t room = 64;
    pollfd waiting[room];
    waiting[0] = {stop, POLLIN, 0};
    waiting[1] = {fd, POLLIN, 0};
    nfds_t count = 2;
    // Told to stop, it first takes what already came: connections the
    // kernel holds and the bytes waiting on them, until nothing else is ready.
    bool draining = false;
    for (;;) {
        const int ready = ::poll(waiting, count, draining ? 0 : options.flicker ? 1 : -1);
        if (ready < 0 && errno != EINTR)
            break;
        if (draining && ready <= 1)
            break;
        if (waiting[0].revents != 0 && !draining) {
            draining = true;
            continue;
        }
        if (!draining && options.flicker && millisecondsNow() >= switchAt) {
            switchAt = millisecondsNow() + 3;
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            } else {
                fd = listenOn(address, length, options.ipv6Only);
            }
            waiting[1] = {fd, POLLIN, 0};
            continue;
        }
        if (fd >= 0 && (waiting[1].revents & POLLIN) != 0) {
            const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                ++taken.connections;
                if (count < room)
                    waiting[count++] = {connection, POLLIN, 0};
                else
                    ::close(connection);
            }
        }
        for (nfds_t i = 2; i < count;) {
            if (waiting[i].revents == 0) {
                ++i;
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(waiting[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                const size_t kept = std::min(size_t(got), sizeof taken.first - size_t(taken.firstLength));
                std::memcpy(taken.first + taken.firstLength, buffer, kept);
                taken.firstLength += int(kept);
                taken.bytes += got;
                waiting[i].revents = 0;
                ++i;
                continue;
            }
            ::close(waiting[i].fd);
            waiting[i] = waiting[--count];
        }
    }
    for (size_t written = 0; written < sizeof taken;) {
        const ssize_t n = ::write(report, reinterpret_cast<const char *>(&taken) + written, sizeof taken - written);
        if (n <= 0)
            break;
        written += size_t(n);
    }
    ::_exit(0);
}

bool readAll(int fd, void *into, size_t size)
{
    size_t done = 0;
    while (done < size) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) <= 0)
            return false;
        const ssize_t got = ::read(fd, static_cast<char *>(into) + done, size - done);
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

// The ordinary users' range, as /etc/login.defs says it.
std::pair<uid_t, uid_t> ordinaryRange()
{
    uid_t first = 1000;
    uid_t last = 60000;
    QFile definitions(QStringLiteral("/etc/login.defs"));
    if (definitions.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : definitions.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() >= 2 && fields.at(0) == "UID_MIN")
                first = fields.at(1).toUInt();
            else if (fields.size() >= 2 && fields.at(0) == "UID_MAX")
                last = fields.at(1).toUInt();
        }
    }
    return {first, last};
}

// An ordinary user other than this process's, and its group.
std::pair<uid_t, gid_t> ordinaryUser()
{
    const auto [first, last] = ordinaryRange();
    ::setpwent();
    std::optional<std::pair<uid_t, gid_t>> found;
    while (const passwd *entry = ::getpwent()) {
        if (entry->pw_uid >= first && entry->pw_uid <= last && entry->pw_uid != ::geteuid()) {
            found = std::pair(entry->pw_uid, entry->pw_gid);
            break;
        }
    }
    ::endpwent();
    if (found)
        return *found;
    for (uid_t candidate = first + 4242; candidate <= last; ++candidate)
        if (!::getpwuid(candidate) && candidate != ::geteuid())
            return {candidate, gid_t(candidate)};
    return {first, gid_t(first)};
}

} // namespace

ForeignListener::ForeignListener(const QHostAddress &address, quint16 port) : ForeignListener(address, port, Options{})
{
}

ForeignListener::ForeignListener(const QHostAddress &address, quint16 port, Options options)
{
    if (::geteuid() != 0) {
        m_unavailable = QStringLiteral("Listening as another user needs root");
        return;
    }
    gid_t group = 0;
    if (options.who == User::nobody) {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody) {
            m_unavailable = QStringLiteral("This system has no user nobody");
            return;
        }
        m_user = nobody->pw_uid;
        group = nobody->pw_gid;
    } else {
        std::tie(m_user, group) = ordinaryUser();
    }
    sockaddr_storage socketAddress{};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto &ipv4 = reinterpret_cast<sockaddr_in &>(socketAddress);
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = htons(port);
        ipv4.sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof ipv4;
    } else {
        auto &ipv6 = reinterpret_cast<sockaddr_in6 &>(socketAddress);
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&ipv6.sin6_addr, bytes.c, 16);
        length = sizeof ipv6;
    }
    int stop[2];
    int report[2];
    if (::pipe2(stop, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        m_unavailable = QStringLiteral("No pipe");
        return;
    }
    m_child = ::fork();
    if (m_child == 0) {
        ::close(stop[1]);
        ::close(report[0]);
        listenAs(m_user, group, socketAddress, length, options, stop[0], report[1]);
    }
    ::close(stop[0]);
    ::close(report[1]);
    m_stop = stop[1];
    m_report = report[0];
    uint16_t bound = 0;
    if (m_child < 0 || !readAll(m_report, &bound, sizeof bound))
        m_unavailable = QStringLiteral("The listener of another user did not start on %1").arg(address.toString());
    m_port = bound;
}

ForeignListener::Taken ForeignListener::taken()
{
    if (m_taken)
        return *m_taken;
    Taken result;
    if (m_stop >= 0) {
        ::close(m_stop);
        m_stop = -1;
        Report reported;
        if (readAll(m_report, &reported, sizeof reported))
            result = {reported.connections, qint64(reported.bytes), QByteArray(reported.first, reported.firstLength)};
    }
    if (m_child > 0) {
        ::waitpid(m_child, nullptr, 0);
        m_child = -1;
    }
    if (m_report >= 0) {
        ::close(m_report);
        m_report = -1;
    }
    m_taken = result;
    return result;
}

ForeignListener::~ForeignListener()
{
    taken();
}

} // namespace tandro::test
