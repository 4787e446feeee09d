// Copying a file's extended attributes and access lists, and the mode and owner a replacement keeps.
#include "base/FileIdentity.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tandro {

namespace {

// Names outside these, such as those under "security." or "trusted.", are not copied.
bool carriesIdentity(const char *name)
{
    return std::strncmp(name, "user.", 5) == 0 || std::strcmp(name, "system.posix_acl_access") == 0 ||
           std::strcmp(name, "system.posix_acl_default") == 0;
}

bool unsupported(int error)
{
    return error == ENOTSUP || error == ENOSYS;
}

// The names of the file's extended attributes, NUL-separated.
std::optional<std::vector<char>> attributeNames(int fd, int &error)
{
    std::vector<char> names;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            error = errno;
            return std::nullopt;
        }
        names.resize(size_t(size));
        // A second call with size zero would only ask for the length again, so an empty list
        // returns here.
        if (size == 0)
            return names;
        const ssize_t got = ::flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            // The list may have shrunk since the size was asked, so only the bytes received are
            // kept.
            names.resize(size_t(got));
            return names;
        }
        if (errno != ERANGE) {
            error = errno;
            return std::nullopt;
        }
        // The list grew in between: ask again.
    }
}

// Asks for the size, then the value, and starts over on ERANGE when the value grew in between.
// Other failures leave errno in error, where the caller looks for ENODATA.
std::optional<std::vector<char>> attributeValue(int fd, const char *name, int &error)
{
    std::vector<char> value;
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0) {
            error = errno;
            return std::nullopt;
        }
        value.resize(size_t(size));
        const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(size_t(got));
            return value;
        }
        if (errno != ERANGE) {
            error = errno;
            return std::nullopt;
        }
    }
}

} // namespace

// Returns 0 or an errno value. A source without attribute support counts as having nothing to
// copy, while a failure to set one on the target is returned. Attributes that only the target has
// stay there.
int copyFileAttributes(int from, int to)
{
    int error = 0;
    const std::optional<std::vector<char>> names = attributeNames(from, error);
    if (!names)
        return unsupported(error) ? 0 : error;
    for (size_t start = 0; start < names->size();) {
        const char *name = names->data() + start;
        // Moves on before any continue. For "user.a" and "user.b", each with its NUL, start goes
        // 0, 7, 14 and the loop ends.
        start += std::strlen(name) + 1;
        if (!carriesIdentity(name))
            continue;
        const std::optional<std::vector<char>> value = attributeValue(from, name, error);
        if (!value) {
            // Removed in between: nothing to carry.
            if (error == ENODATA)
                continue;
            return error;
        }
        if (::fsetxattr(to, name, value->data(), value->size(), 0) != 0)
            return errno;
    }
    return 0;
}

int writeIntoFile(int fd, const QByteArray &bytes, std::optional<mode_t> permissions)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return errno;
    if (!S_ISREG(status.st_mode))
        return EINVAL;
    // Reserves the space first, so a full disk shows up before any old byte is overwritten.
    // KEEP_SIZE leaves the visible length alone. Where reserving is unsupported or interrupted,
    // the writing goes ahead without it.
    if (!bytes.isEmpty() && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(bytes.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS && errno != EINTR)
        return errno;
    qsizetype written = 0;
    while (written < bytes.size()) {
        // A write may take fewer bytes than asked: if 6 of 10 are taken, the next round writes 4
        // at offset 6. The explicit offset makes the descriptor's own position irrelevant.
        const ssize_t n = ::pwrite(fd, bytes.constData() + written, size_t(bytes.size() - written), off_t(written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        written += n;
    }
    // Cuts the tail of a longer old content, such as the last 40 bytes when 60 replace 100.
    if (::ftruncate(fd, off_t(bytes.size())) != 0)
        return errno;
    if (permissions && *permissions != (status.st_mode & 07777) && ::fchmod(fd, *permissions) != 0)
        return errno;
    return 0;
}

// Asks for the effective capability instead of the user id, since root may lack CAP_CHOWN and
// another user may hold it. The user id decides only when the call fails.
bool mayChangeOwner()
{
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    // Version 3 of the interface fills two 32-bit words, so the array needs both; the capability
    // number divided by 32 picks the word and the remainder the bit.
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return ::geteuid() == 0;
    return (data[CAP_CHOWN / 32].effective & (1u << (CAP_CHOWN % 32))) != 0;
}

namespace {

// The process's file mode creation mask, as the kernel tells it (reading it
// with umask() would change it for a moment under other threads); 022 when
// it does not say.
mode_t creationMask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:"))
                continue;
            bool read = false;
            // The value is octal: "Umask:", a tab and "0022" give 022, decimal 18.
            const uint mask = line.mid(6).trimmed().toUInt(&read, 8);
            if (read)
                return mode_t(mask & 0777);
        }
    }
    return 022;
}

} // namespace

mode_t newFileMode(int folder)
{
    // With a default access list on the folder, the kernel does not apply the creation mask to new
    // files, so none is taken off here. A missing list gives -1 and falls through to the mask.
    if (::fgetxattr(folder, "system.posix_acl_default", nullptr, 0) > 0)
        return 0666;
    // A mask of 022 gives 0644, and 077 gives 0600.
    return 0666 & ~creationMask();
}

} // namespace tandro
