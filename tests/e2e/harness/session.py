"""The road's session: a home of its own, an X display, a private session bus
with a real keyring and the accessibility bus on, and the app started the
way scripts/run starts it.

A road script runs in two processes. The first (ctest's) makes the home, the
display and a private session bus (a `dbus-daemon --session` of its own, as
`dbus-run-session` makes one), then runs the script again on that bus; the
second starts the keyring, turns the accessibility bus on, and walks the
road. Both end every process they started, whatever way the road ends.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from . import display, processes

INNER = "TANDRO_E2E_INNER"
KEYRING_PASSWORD = "e2e-keyring-password"
SCREEN = "1440x900x24"

# Passed on to the processes of the session; everything else of the caller's
# environment (its bus, display, home, Qt switches, offscreen platform) stays out.
_KEPT = ("PATH", "LANG", "LC_ALL", "TZ", "TMPDIR", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
         "TANDRO_E2E_PROGRAMS", "TANDRO_E2E_OUTPUT", "TANDRO_E2E_TIME_SCALE", "TANDRO_E2E_KEEP_CORES", "CI")


def _folders(output):
    home = os.path.join(output, "home")
    return {
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
    }


def outer(script, arguments, output, programs, window_manager):
    """Makes the home and display, runs `script` inside a private bus; its exit status."""
    processes.become_subreaper()
    if os.path.isdir(output):
        shutil.rmtree(output)
    os.makedirs(output)
    env = {name: os.environ[name] for name in _KEPT if name in os.environ}
    env.setdefault("LANG", "C.UTF-8")
    env.update(_folders(output))
    for folder in _folders(output).values():
        os.makedirs(folder, mode=0o700, exist_ok=True)
    # The runtime folder holds sockets, whose paths must stay short.
    runtime = tempfile.mkdtemp(prefix="tandro-e2e-")
    os.chmod(runtime, 0o700)
    env["XDG_RUNTIME_DIR"] = runtime
    env["TANDRO_E2E_OUTPUT"] = output
    env["TANDRO_E2E_PROGRAMS"] = programs
    env[INNER] = "1"
    if window_manager:
        env["TANDRO_E2E_WINDOW_MANAGER"] = "1"
    status = 1
    server = bus = road = None
    processes.end_on_signal()
    print("e2e: %s drives %s" % (os.path.basename(script), programs))
    try:
        server, env["DISPLAY"], env["XAUTHORITY"] = display.start_xvfb(output, SCREEN)
        bus, env["DBUS_SESSION_BUS_ADDRESS"] = _start_session_bus(env, output)
        # The walk gets SIGTERM when this process ends, and cleans up.
        road = processes.start([sys.executable, script] + arguments, env=env, death_signal=signal.SIGTERM)
        status = road.wait()
    finally:
        processes.end(road, 20)
        processes.end(bus, 5)
        processes.end(server, 5)
        processes.end_descendants()
        shutil.rmtree(runtime, ignore_errors=True)
        if status != 0:
            print("e2e: the road failed; its screenshots, accessibility tree and logs are in %s" % output,
                  file=sys.stderr)
    return status


def _start_session_bus(env, output):
    """A private session bus, as dbus-run-session starts one, but ended with
    this process however it ends: its address."""
    read, write = os.pipe()
    log = open(os.path.join(output, "dbus.log"), "ab")
    bus = processes.start(["dbus-daemon", "--session", "--nofork", "--print-address=%d" % write], env=env,
                          stdout=log, stderr=log, pass_fds=(write,))
    os.close(write)
    with os.fdopen(read, "rb") as pipe:
        address = pipe.readline().strip().decode()
    if not address:
        bus.wait()
        raise RuntimeError("the session bus did not start (see dbus.log)")
    return bus, address


class Keyring:
    """The session's gnome-keyring-daemon, its login keyring opened with a
    password the road knows: a road may lock it, stop it and start it again."""

    def __init__(self, output):
        self.output = output
        self.process = None
        self.password = KEYRING_PASSWORD

    def start(self, unlock=True):
        log = open(os.path.join(self.output, "keyring.log"), "ab")
        arguments = ["gnome-keyring-daemon", "--foreground", "--components=secrets"]
        if unlock:
            arguments.append("--unlock")
        self.process = processes.start(arguments, stdin=subprocess.PIPE, stdout=log, stderr=log)
        if unlock:
            self.process.stdin.write(self.password.encode())
        self.process.stdin.close()
        bus = _session_bus()
        deadline = time.monotonic() + 30 * time_scale()
        while not _has_owner(bus, "org.freedesktop.secrets"):
            if self.process.poll() is not None:
                raise RuntimeError("gnome-keyring-daemon ended at start (see keyring.log)")
            if time.monotonic() > deadline:
                raise RuntimeError("gnome-keyring-daemon took no name on the bus in time")
            time.sleep(0.05)

    def stop(self):
        """Ends the daemon, as when the desktop's keyring goes away."""
        processes.end(self.process, 10)
        self.process = None
        bus = _session_bus()
        deadline = time.monotonic() + 30 * time_scale()
        while _has_owner(bus, "org.freedesktop.secrets") and time.monotonic() < deadline:
            time.sleep(0.05)

    def lock(self):
        """Locks the default collection, as the desktop does after a while."""
        from gi.repository import GLib
        bus = _session_bus()
        collection = bus.call_sync("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                   "org.freedesktop.Secret.Service", "ReadAlias", GLib.Variant("(s)", ("default",)),
                                   GLib.VariantType("(o)"), 0, 30000, None).unpack()[0]
        bus.call_sync("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                      "Lock", GLib.Variant("(ao)", ([collection],)), None, 0, 30000, None)


    def items(self):
        """The labels of the items in the default collection (nothing is unlocked or read)."""
        from gi.repository import GLib
        bus = _session_bus()
        collection = bus.call_sync("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                   "org.freedesktop.Secret.Service", "ReadAlias", GLib.Variant("(s)", ("default",)),
                                   GLib.VariantType("(o)"), 0, 30000, None).unpack()[0]
        paths = bus.call_sync("org.freedesktop.secrets", collection, "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.freedesktop.Secret.Collection", "Items")),
                              GLib.VariantType("(v)"), 0, 30000, None).unpack()[0]
        labels = []
        for path in paths:
            labels.append(bus.call_sync("org.freedesktop.secrets", path, "org.freedesktop.DBus.Properties", "Get",
                                        GLib.Variant("(ss)", ("org.freedesktop.Secret.Item", "Label")),
                                        GLib.VariantType("(v)"), 0, 30000, None).unpack()[0])
        return labels


def time_scale():
    """How much longer than usual every wait may take (TANDRO_E2E_TIME_SCALE)."""
    try:
        return max(1.0, float(os.environ.get("TANDRO_E2E_TIME_SCALE", "1")))
    except ValueError:
        return 1.0


def _session_bus():
    from gi.repository import Gio
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def _has_owner(bus, name):
    from gi.repository import GLib
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          GLib.Variant("(s)", (name,)), None, 0, 10000, None)
    return reply.unpack()[0]


def enable_accessibility():
    """Turns the accessibility bus on as a screen reader does (org.a11y.Status
    IsEnabled) and waits until it answers with its address."""
    from gi.repository import GLib
    bus = _session_bus()
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))),
                  None, 0, 30000, None)
    address = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                            GLib.VariantType("(s)"), 0, 30000, None).unpack()[0]
    if not address:
        raise RuntimeError("the accessibility bus gave no address")


def start_window_manager(output, focus_new=False):
    """Starts openbox: frames, focus by click, no desktop menu. A new window
    gets the focus when the app asks for it, not by openbox's own choice as
    it maps the window (`focus_new`, openbox's default: under it the commit
    dialog was left without the keyboard focus, the keys going to the window
    behind, in 4 to 6 of 10 openings in some sessions and in none in others;
    not pinned down). The road gives the main window the focus as a user
    does (Road.start_app)."""
    config = os.path.join(output, "openbox-rc.xml")
    with open(config, "w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc">\n'
                  '  <focus><focusNew>%s</focusNew><followMouse>no</followMouse></focus>\n</openbox_config>\n'
                  % ("yes" if focus_new else "no"))
    log = open(os.path.join(output, "openbox.log"), "ab")
    return processes.start(["openbox", "--sm-disable", "--config-file", config], stdout=log, stderr=log)
