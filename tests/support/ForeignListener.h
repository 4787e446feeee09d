#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace tandro::test {

// A socket listening on a loopback port as another user of the machine (the
// user "nobody"), in a child process: what takes a port a server of ours
// left free. It needs root to become that user; unavailable() then says why
// not, for QSKIP.
class ForeignListener {
public:
    // Listens on address:port (0: a free port). The address may be IPv6.
    explicit ForeignListener(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    ~ForeignListener();
    ForeignListener(const ForeignListener &) = delete;
    ForeignListener &operator=(const ForeignListener &) = delete;

    std::optional<QString> unavailable() const { return m_unavailable; }
    quint16 port() const { return m_port; }
    uid_t user() const { return m_user; }

    // Ends the listener; how many connections reached it (-1: unknown).
    int connectionsTaken();

private:
    std::optional<QString> m_unavailable;
    quint16 m_port = 0;
    uid_t m_user = 0;
    pid_t m_child = -1;
    int m_stop = -1;
    int m_report = -1;
    int m_taken = -1;
};

} // namespace tandro::test
