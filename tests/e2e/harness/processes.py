"""Child processes of a road: started so that none outlives it.

Every process a road starts is its descendant: nothing is sent into the
background (the keyring runs in the foreground, the display and the bus are
children). The road's two processes (the one that makes the display and
bus, the one that walks inside them) are child subreapers: a daemon that
leaves its parent still comes back to them, and each ends every descendant
it still has when it ends, also on SIGTERM. Their direct children are
ended by the kernel when they end, however they end (PR_SET_PDEATHSIG); a
road killed outright (ctest's timeout) takes its whole tree with it, as
ctest ends every descendant.
"""

import ctypes
import os
import signal
import subprocess
import time

_PR_SET_PDEATHSIG = 1
_PR_SET_CHILD_SUBREAPER = 36
_libc = ctypes.CDLL(None, use_errno=True)


def become_subreaper():
    _libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def die_with_parent(death_signal=signal.SIGKILL):
    """This process gets `death_signal` when its parent ends."""
    _libc.prctl(_PR_SET_PDEATHSIG, death_signal, 0, 0, 0)


def end_on_signal():
    """SIGTERM and SIGHUP end this process through its `finally` blocks."""
    def leave(signum, _frame):
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGTERM, leave)
    signal.signal(signal.SIGHUP, leave)


def start(arguments, *, env=None, stdout=None, stderr=None, stdin=subprocess.DEVNULL, new_group=False,
          death_signal=signal.SIGKILL, **kwargs):
    """Starts a child that gets `death_signal` when this process ends."""
    return subprocess.Popen(arguments, env=env, stdout=stdout, stderr=stderr, stdin=stdin,
                            preexec_fn=lambda: die_with_parent(death_signal), start_new_session=new_group,
                            **kwargs)


def _parents():
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        parents[int(entry)] = int(fields[1])
    return parents


def descendants(root=None):
    """The process ids below `root` (this process by default)."""
    root = root or os.getpid()
    parents = _parents()
    found, frontier = [], [root]
    while frontier:
        parent = frontier.pop()
        children = [pid for pid, ppid in parents.items() if ppid == parent]
        found += children
        frontier += children
    return found


def _reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def end_descendants(grace=5.0):
    """Ends every process below this one: SIGTERM, then SIGKILL after `grace` seconds."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        pids = descendants()
        if not pids:
            return
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            _reap()
            if not descendants():
                return
            time.sleep(0.05)
    _reap()


def end(process, grace=10.0, sig=signal.SIGTERM):
    """Ends one child (its whole group when it leads one) and waits for it."""
    if process is None or process.poll() is not None:
        return
    try:
        if os.getpgid(process.pid) == process.pid:
            os.killpg(process.pid, sig)
        else:
            process.send_signal(sig)
    except ProcessLookupError:
        return
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            process.kill()
        process.wait()
