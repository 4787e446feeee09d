// What makes a file the same beyond its bytes (device and inode, attributes, access lists) for rewrites.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

#include <sys/types.h>

// What makes a file the same file beyond its bytes, for the writes that
// replace a file's content (`ProjectRoot::writeFile`): its extended attributes
// and access lists, and writing into the file itself when a replacement
// cannot carry them.
namespace tandro {

// Which file or folder a descriptor holds: its device and inode, as fstat
// gives them.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// Copies the extended attributes that belong to the file's content and
// access — the "user." ones and the POSIX access lists
// ("system.posix_acl_access", "system.posix_acl_default") — from one open
// file to another. 0 when all were copied (or `from` holds none, or its file
// system has none); else the errno value of the first that failed.
int copyFileAttributes(int from, int to);

// Writes `bytes` as the whole content of the open regular file: room for them
// is reserved first where the file system can (so a full disk fails before a
// byte changes), then they are written from the start and the file is cut to
// their length. The file keeps its owner, links, attributes and access lists;
// `permissions`, when given, replace its mode bits. 0 or an errno value.
int writeIntoFile(int fd, const QByteArray &bytes, std::optional<mode_t> permissions);

// Whether this process may give a file to another owner (it holds CAP_CHOWN).
bool mayChangeOwner();

// The mode a new file made with mode 0666 would get in the folder of that
// descriptor: the process's file mode creation mask applies (read from the
// kernel: asking umask() changes it for a moment under other threads),
// unless the folder has a default access list, which the file takes instead.
mode_t newFileMode(int folder);

} // namespace tandro
