// Tracking a child's descendants through /proc and pidfds, and signalling every one of them.
#include "base/ProcessTree.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tandro {

namespace {

#ifdef SYS_pidfd_open
int openPidfd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
#else
int openPidfd(pid_t)
{
    errno = ENOSYS;
    return -1;
}
#endif

bool readWhole(const char *path, char *buffer, size_t size, size_t &length)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    length = 0;
    while (length + 1 < size) {
        const ssize_t got = ::read(fd, buffer + length, size - 1 - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        length += static_cast<size_t>(got);
    }
    buffer[length] = '\0';
    ::close(fd);
    return true;
}

// The state letter of /proc/<pid>/stat ('R', 'S', 'T', 'Z', …), or 0.
char processState(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    char text[1024];
    size_t length = 0;
    if (!readWhole(path, text, sizeof text, length))
        return 0;
    // The name in parentheses may hold anything, ")" included.
    const char *close = nullptr;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == ')')
            close = text + i;
    }
    if (!close || close + 2 >= text + length)
        return 0;
    return close[2];
}

bool stoppedOrEnded(char state)
{
    return state == 0 || state == 'T' || state == 't' || state == 'Z' || state == 'X';
}

// The children of every thread of the process. Exact only while the process
// is stopped, which is when it is read.
std::vector<pid_t> childrenOf(pid_t pid)
{
    std::vector<pid_t> children;
    char folder[64];
    std::snprintf(folder, sizeof folder, "/proc/%d/task", static_cast<int>(pid));
    DIR *tasks = ::opendir(folder);
    if (!tasks)
        return children;
    while (const dirent *task = ::readdir(tasks)) {
        if (task->d_name[0] < '0' || task->d_name[0] > '9')
            continue;
        char path[sizeof folder + sizeof task->d_name + 16];
        std::snprintf(path, sizeof path, "%s/%s/children", folder, task->d_name);
        char text[8192];
        size_t length = 0;
        if (!readWhole(path, text, sizeof text, length))
            continue;
        const char *cursor = text;
        while (*cursor) {
            char *end = nullptr;
            const long child = std::strtol(cursor, &end, 10);
            if (end == cursor)
                break;
            if (child > 0)
                children.push_back(static_cast<pid_t>(child));
            cursor = end;
        }
    }
    ::closedir(tasks);
    return children;
}

} // namespace

ProcessTree::ProcessTree(pid_t root)
{
    hold(root);
}

ProcessTree::~ProcessTree()
{
    for (const Member &member : m_members) {
        if (member.fd >= 0)
            ::close(member.fd);
    }
}

void ProcessTree::makeSubreaper()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

bool ProcessTree::holds(pid_t pid) const
{
    return std::any_of(m_members.begin(), m_members.end(), [pid](const Member &m) { return m.pid == pid; });
}

void ProcessTree::hold(pid_t pid)
{
    if (pid <= 0 || holds(pid))
        return;
    const int fd = openPidfd(pid);
    if (fd < 0 && errno == ESRCH)
        return; // already reaped
    m_members.push_back({pid, fd});
}

bool ProcessTree::alive(const Member &member)
{
    if (member.fd >= 0) {
        // A pidfd reads as ready once its process has ended (zombie or gone).
        pollfd entry{member.fd, POLLIN, 0};
        return ::poll(&entry, 1, 0) == 0;
    }
    if (::kill(member.pid, 0) != 0 && errno != EPERM)
        return false;
    const char state = processState(member.pid);
    return state != 0 && state != 'Z' && state != 'X';
}

bool ProcessTree::send(const Member &member, int signal)
{
#ifdef SYS_pidfd_send_signal
    if (member.fd >= 0)
        return ::syscall(SYS_pidfd_send_signal, member.fd, signal, nullptr, 0) == 0;
#endif
    return ::kill(member.pid, signal) == 0;
}

void ProcessTree::freeze()
{
    // A stop takes effect when the process is next scheduled, not when the
    // signal is sent: passes go on until every live member is stopped and
    // none of them has a child that is not held yet. The bound keeps a
    // process we may not signal from holding the caller.
    for (int pass = 0; pass < 500; ++pass) {
        bool added = false;
        bool settled = true;
        for (size_t i = 0; i < m_members.size(); ++i) {
            const Member member = m_members[i]; // hold() may grow the list
            if (!alive(member))
                continue;
            // One we may not signal (another user's, after a set-user-ID
            // program) is never waited for.
            if (send(member, SIGSTOP) && !stoppedOrEnded(processState(member.pid)))
                settled = false;
            for (const pid_t child : childrenOf(member.pid)) {
                if (!holds(child)) {
                    hold(child);
                    added = true;
                }
            }
        }
        if (!added && settled)
            return;
        if (!settled) {
            const timespec pause{0, 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }
}

void ProcessTree::signalAll(int signal)
{
    for (const Member &member : m_members) {
        if (alive(member))
            send(member, signal);
    }
}

bool ProcessTree::anyAlive() const
{
    return std::any_of(m_members.begin(), m_members.end(), [](const Member &m) { return alive(m); });
}

std::vector<pid_t> ProcessTree::livePids() const
{
    std::vector<pid_t> pids;
    for (const Member &member : m_members) {
        if (alive(member))
            pids.push_back(member.pid);
    }
    return pids;
}

} // namespace tandro
