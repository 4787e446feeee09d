// Taking the instance lock on its file with an advisory lock the kernel drops when the process ends.
#include "base/InstanceLock.h"

#include "base/Error.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tandro {

std::unique_ptr<InstanceLock> InstanceLock::tryAcquire(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_CLOEXEC closes the descriptor in a program started by exec. Otherwise that child would
    // share the open file, and the lock could outlive this process.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Error(QStringLiteral("The instance lock could not be opened: %1 (%2)")
                        .arg(path, QString::fromLocal8Bit(strerror(errno))));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close(), which may overwrite errno; both the test and the message below
        // need flock's own error.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return nullptr;
        throw Error(QStringLiteral("The instance lock could not be taken: %1 (%2)")
                        .arg(path, QString::fromLocal8Bit(strerror(error))));
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

// Closing the descriptor drops the lock. The file itself stays on disk, and the next tryAcquire
// opens it again.
InstanceLock::~InstanceLock()
{
    ::close(m_fd);
}

} // namespace tandro
