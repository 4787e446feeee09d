#include "support/ForeignListener.h"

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
#include <unistd.h>

namespace tandro::test {

namespace {

// The child: only system calls (it is the child of a threaded process).
// Writes its port to `report`, then accepts and counts connections until
// `stop` closes, and writes the count.
[[noreturn]] void listenAs(uid_t user, gid_t group, const sockaddr_storage &address, socklen_t length, int stop,
                           int report)
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0)
        ::_exit(2);
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0 || ::listen(fd, 64) != 0)
        ::_exit(3);
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundLength);
    const uint16_t port = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in &>(bound).sin_port
                                                           : reinterpret_cast<const sockaddr_in6 &>(bound).sin6_port);
    if (::write(report, &port, sizeof port) != ssize_t(sizeof port))
        ::_exit(4);
    int taken = 0;
    for (;;) {
        pollfd waiting[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0 && errno != EINTR)
            break;
        if (waiting[1].revents != 0)
            break;
        if ((waiting[0].revents & POLLIN) != 0) {
            const int connection = ::accept(fd, nullptr, nullptr);
            if (connection >= 0) {
                ++taken;
                ::close(connection);
            }
        }
    }
    (void)!::write(report, &taken, sizeof taken);
    ::_exit(0);
}

bool readAll(int fd, void *into, size_t size)
{
    pollfd waiting{fd, POLLIN, 0};
    return ::poll(&waiting, 1, 10000) > 0 && ::read(fd, into, size) == ssize_t(size);
}

} // namespace

ForeignListener::ForeignListener(const QHostAddress &address, quint16 port)
{
    if (::geteuid() != 0) {
        m_unavailable = QStringLiteral("Listening as another user needs root");
        return;
    }
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody) {
        m_unavailable = QStringLiteral("This system has no user nobody");
        return;
    }
    m_user = nobody->pw_uid;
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
        listenAs(nobody->pw_uid, nobody->pw_gid, socketAddress, length, stop[0], report[1]);
    }
    ::close(stop[0]);
    ::close(report[1]);
    m_stop = stop[1];
    m_report = report[0];
    uint16_t bound = 0;
    if (m_child < 0 || !readAll(m_report, &bound, sizeof bound))
        m_unavailable = QStringLiteral("The listener of another user did not start");
    m_port = bound;
}

int ForeignListener::connectionsTaken()
{
    if (m_stop >= 0) {
        ::close(m_stop);
        m_stop = -1;
        int taken = -1;
        if (readAll(m_report, &taken, sizeof taken))
            m_taken = taken;
    }
    if (m_child > 0) {
        ::waitpid(m_child, nullptr, 0);
        m_child = -1;
    }
    if (m_report >= 0) {
        ::close(m_report);
        m_report = -1;
    }
    return m_taken;
}

ForeignListener::~ForeignListener()
{
    connectionsTaken();
}

} // namespace tandro::test
