// ProjectRoot: file reads, writes and listings inside a project, looked up from the folder's descriptor.
#pragma once

#include "base/FileIdentity.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

// File work inside a project folder through a descriptor of that folder. Every
// operation looks its path up once, from the folder's descriptor, and then
// works on descriptors only: a folder on the way that is swapped for a link
// after a caller checked the path cannot send the operation elsewhere.
//
// A lookup goes through openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS
// where the kernel has it; otherwise (and for what openat2 refuses but a
// project may hold, such as an absolute link back into the project) it walks
// the path one component at a time with O_NOFOLLOW, resolving each link
// itself and looking its target up again below the project's descriptor. A
// lookup follows at most 40 links in all, as the kernel does; a ".." above
// the project folder, an absolute path or link elsewhere, and a link into
// /proc's magic links end it.
//
// The operations that change files (makeFolders, writeFile, removeFile) never
// reach into a repository's own data: a path one of whose components is
// ".git" (exactly; ".gitx" and ".GIT" are other names), as written or in the
// target of a link on the way, is refused with gitFolderRefused before
// anything is created. Git runs the programs its config and hooks name, so a
// write there is a command for later. Those lookups always walk, so every
// link's target is seen.
namespace tandro {

// An owned file descriptor, closed when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : m_fd(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd();

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    int release();

private:
    int m_fd = -1;
};

// A descriptor, or the errno value that says why there is none. EXDEV: the
// path leads out of the project; ELOOP: more than 40 links.
struct ProjectFd {
    UniqueFd fd;
    int error = 0;
    bool isValid() const { return fd.isValid(); }
};

// One entry of a folder listing.
struct ProjectFolderEntry {
    std::string name;
    unsigned char type = 0; // DT_REG, DT_DIR, DT_LNK, … or DT_UNKNOWN
};

class ProjectRoot {
public:
    // Not an errno value: what the operations that change files give for a
    // path that leads into a ".git" folder or names a ".git" file.
    static constexpr int gitFolderRefused = -1;
    // Not an errno value: what writeFile gives for an existing file it may
    // not change as it stands: one without write permission for this process
    // (or none for anyone), or one another user owns while this process may
    // not give files away.
    static constexpr int readOnlyRefused = -2;

    // Opens the project folder (its path may pass through links: the user
    // chose it). Null when it is not a folder that can be opened.
    static std::shared_ptr<const ProjectRoot> open(const QString &projectPath);

    // The folder as given, without trailing separators, and its physical form.
    const QString &path() const { return m_path; }
    const QString &physicalPath() const { return m_physical; }
    int descriptor() const { return m_root.get(); }
    // The folder opened: what a later open of the same path must find again
    // to be the same folder.
    const FileIdentity &identity() const { return m_identity; }

    // The path relative to the project: a relative path as it stands, an
    // absolute one below the folder (as given or physical) without that
    // prefix. Nullopt for an absolute path elsewhere.
    std::optional<QString> relativePath(const QString &path) const;

    // Opens a file (the final link followed inside the project) with `flags`
    // (O_RDONLY, O_NONBLOCK, …; O_CLOEXEC and O_NOCTTY are always added).
    ProjectFd openFile(const QString &path, int flags) const;
    // The same for a path relative to the project given as the file system's
    // bytes (as the project walks give them).
    ProjectFd openFile(const std::string &relativeBytes, int flags) const;
    std::optional<struct stat> status(const std::string &relativeBytes, bool followLastLink) const;
    // Opens a folder for reading, listing or changing into.
    ProjectFd openFolder(const QString &path) const;
    // The status of what the path names, the final link followed (or not).
    std::optional<struct stat> status(const QString &path, bool followLastLink, int *error = nullptr) const;
    // The entries of a folder, without "." and "..", in no particular order.
    std::optional<std::vector<ProjectFolderEntry>> list(const QString &path, int *error = nullptr) const;

    // Whether changing the file at `path` would reach into a ".git" folder or
    // a ".git" file, as written or through the links on the way (the final one
    // followed): what makeFolders and writeFile refuse.
    bool leadsIntoGitFolder(const QString &path) const;

    // Creates the folder and the missing ones above it. 0 or an errno value.
    int makeFolders(const QString &path) const;
    // Replaces the file's content through a temporary file in the same folder
    // (created with the missing folders above it), so a failure leaves the old
    // content whole. The temporary file is private (0600, its owner the
    // replaced file's) until it is complete: the folder may be open to
    // others, and it may hold a secret. Then it gets `permissions`, else
    // those of the file it replaces, else the usual ones for a new file. A
    // file that is replaced keeps its identity: the replacement gets its
    // owner and group, its "user." attributes and its access lists; when it
    // cannot (a group this process may not give, an attribute that does not
    // carry over), and for a file with other hard links, whose other names
    // must see the new text, the bytes are written into the file itself
    // instead (`writeIntoFile`). A file this process may not change (see
    // readOnlyRefused) is left as it is. 0, readOnlyRefused or an errno value.
    int writeFile(const QString &path, const QByteArray &bytes, std::optional<mode_t> permissions = {}) const;
    // The same for a file anywhere the user chose (a "Save As" target): the
    // file a link at path leads to is the one replaced, in its own folder.
    static int writeFileAt(const QString &path, const QByteArray &bytes);
    // Removes a file or a link (never what the link leads to, never a folder:
    // EISDIR). 0, ENOENT when nothing is there, or another errno value.
    int removeFile(const QString &path) const;

    // The text for an errno value (or gitFolderRefused) given by these operations.
    static QString describe(int error);

    // For tests. The hook runs inside every operation after the folder that
    // holds the final name was looked up and before the name is used
    // (`step`: "open", "write", "remove", "status", "list", "walk"; and for
    // a replacement "made" once its file is there and "written" once its
    // bytes are in, before it takes its mode and its name), so a test
    // can change the folders at exactly that moment. The walk-only switch
    // leaves openat2 unused. Set them only while no operation runs.
    using StepHook = std::function<void(const char *step, const QString &path)>;
    static void setStepHookForTesting(StepHook hook);
    static void setWalkOnlyForTesting(bool walkOnly);
    // Whether this kernel has openat2.
    static bool kernelHasOpenat2();
    // Runs the hook, when one is set; the project walks call it before they
    // descend into a folder.
    static void runStepHook(const char *step, const QString &path);
    // Whether a hook is set: a caller can skip making the path for it.
    static bool hasStepHook();

private:
    struct Located;
    ProjectRoot(UniqueFd root, QString path, QString physical, FileIdentity identity);
    Located locate(const QString &path, bool followLastLink, bool createFolders, bool refuseGit = false) const;
    Located locateBytes(const std::string &relative, bool followLastLink, bool createFolders,
                        bool refuseGit = false) const;
    ProjectFd openLocated(Located located, const QString &path, int flags) const;
    std::optional<struct stat> statusLocated(Located located, const QString &path, int *error) const;

    UniqueFd m_root;
    QString m_path;
    QString m_physical;
    FileIdentity m_identity;
};

} // namespace tandro
