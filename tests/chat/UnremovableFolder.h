// A folder whose entries cannot be removed while it lives (read-only, or immutable as root).
#pragma once

// A folder whose entries no process can remove or replace until this goes:
// for the cases where git cannot unlink a file. Without root the folder is
// made read-only; as root (whom a mode does not stop) it is marked
// immutable, where the file system allows that. isValid() is false when
// neither works, and the test skips.

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandro::test {

class UnremovableFolder {
public:
    explicit UnremovableFolder(const QString &folder) : m_folder(QFile::encodeName(folder))
    {
        if (::geteuid() != 0) {
            struct stat status {};
            m_valid = ::stat(m_folder.constData(), &status) == 0 && ::chmod(m_folder.constData(), 0555) == 0;
            m_mode = status.st_mode & 07777;
            return;
        }
        m_valid = setImmutable(true);
        m_immutable = m_valid;
    }
    UnremovableFolder(const UnremovableFolder &) = delete;
    UnremovableFolder &operator=(const UnremovableFolder &) = delete;
    ~UnremovableFolder() { release(); }

    bool isValid() const { return m_valid; }
    // Lets the folder be changed again (the test's clean-up needs it).
    void release()
    {
        if (!m_valid)
            return;
        if (m_immutable)
            setImmutable(false);
        else
            ::chmod(m_folder.constData(), m_mode);
        m_valid = false;
    }

private:
    bool setImmutable(bool on) const
    {
        const int fd = ::open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    QByteArray m_folder;
    bool m_valid = false;
    bool m_immutable = false;
    mode_t m_mode = 0755;
};

} // namespace tandro::test
