// ProcessTree: every process a child started, kept reachable through a subreaper so a stop ends them all.
#pragma once

#include <sys/types.h>

#include <vector>

// Every process a child started, also those that left its process group or
// its session (`setsid`, a double fork), so that a stop can end them all.
//
// The child is made the subreaper of its descendants before it runs its
// program (makeSubreaper, in the child between fork and exec; the mark
// survives exec): an orphan below it is then re-parented to it instead of to
// init, and stays reachable through the children lists of /proc while the
// child lives. Only that child is marked, never this program, so the
// orphans of tool servers and the language server are neither adopted here
// nor touched, and whatever the child adopts it reaps (or, when it goes,
// passes on to init).
//
// Members are held by a pidfd where the kernel has one, so a signal never
// reaches a process that took over the id of a member that ended; members
// stay held after the child left, so the rest of a stop still reaches them.
namespace tandro {

class ProcessTree {
public:
    explicit ProcessTree(pid_t root);
    ~ProcessTree();

    ProcessTree(const ProcessTree &) = delete;
    ProcessTree &operator=(const ProcessTree &) = delete;

    // For the child between fork and exec: only async-signal-safe calls.
    static void makeSubreaper();

    // Stops (SIGSTOP) the root and every live member and their descendants,
    // parents before their children, until a pass finds no process that was
    // not held yet: a stopped process starts no other, and one that ended
    // stays a zombie under its stopped parent, so its id is not reused.
    void freeze();
    // Sends the signal to every live member (root included).
    void signalAll(int signal);
    // Whether any member (the root included) has not ended yet.
    bool anyAlive() const;
    // The ids of the members that are still alive.
    std::vector<pid_t> livePids() const;

private:
    struct Member {
        pid_t pid = 0;
        int fd = -1; // pidfd, or -1 where the kernel has none
    };

    bool holds(pid_t pid) const;
    void hold(pid_t pid);
    static bool alive(const Member &member);
    static bool send(const Member &member, int signal);

    std::vector<Member> m_members;
};

} // namespace tandro
