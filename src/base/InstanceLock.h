// InstanceLock: the lock that lets one running instance of the application own a user data folder.
#pragma once

#include <QString>

#include <memory>

namespace tandro {

// A lock that one process at a time holds on a file: the one running
// instance of the application per user data folder. The kernel releases it
// when the process ends, also after a crash or a kill; child processes do not
// inherit it.
class InstanceLock {
public:
    // Takes the lock on the file at path (made with mode 0600 when missing).
    // nullptr when another process holds it. Throws Error when the file
    // cannot be opened.
    static std::unique_ptr<InstanceLock> tryAcquire(const QString &path);

    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

private:
    explicit InstanceLock(int fd) : m_fd(fd) {}
    int m_fd;
};

} // namespace tandro
