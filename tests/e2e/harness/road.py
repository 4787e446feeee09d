"""What a road script holds while it walks: the app, its tree, the keyboard,
the disk, the keyring and the scripted model."""

import json
import os
import re
import signal
import subprocess
import time
import traceback

from . import crashes, display, processes, session, tree
from .upstream import FAKE_PROVIDER_KEY, MODEL, Upstream

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
RUN_SH = os.path.join(ROOT, "scripts", "lib", "run.sh")


class RoadFailure(AssertionError):
    pass


class App:
    """One start of the app beside its stand-in (scripts/lib/run.sh)."""

    def __init__(self, road, launcher, log):
        self.road = road
        self.launcher = launcher
        self.log = log
        self.pid = None
        self.tree = None

    def running(self):
        return self.launcher.poll() is None

    def wait_exit(self, timeout=60):
        """Waits until the app and its stand-in have ended; the launcher's status."""
        self.road.wait_until(lambda: not self.running(), "the app to end", timeout)
        return self.launcher.returncode

    def window(self):
        windows = display.find_windows(self.pid)
        return windows[0] if windows else None


class Road:
    def __init__(self, output, programs):
        self.output = output
        self.programs = programs
        self.home = os.environ["HOME"]
        self.upstream = Upstream()
        self.keyring = session.Keyring(output)
        self.app = None
        self.announcements = None  # what the app announced (tree.Announcements), from its start
        self.standin = None
        self.standin_port = None
        self.window_manager = os.environ.get("TANDRO_E2E_WINDOW_MANAGER") == "1"
        self._shots = 0
        self._launches = 0
        self._prepare_home()

    def _prepare_home(self):
        """What a user's home holds before the first start: a git identity,
        and analytics turned off in the preferences, so nothing the road
        starts reaches past loopback."""
        with open(os.path.join(self.home, ".gitconfig"), "w", encoding="utf-8") as out:
            out.write("[user]\n\tname = Road User\n\temail = road@example.com\n[init]\n\tdefaultBranch = main\n")
        folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "Tandro")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        preferences = os.path.join(folder, "Tandro.ini")
        with open(os.open(preferences, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w", encoding="utf-8") as out:
            out.write("[General]\nanalyticsEnabled=false\n")

    # --- waiting

    def wait_until(self, predicate, what, timeout=60):
        """Waits until `predicate()` gives a true value and returns it; fails
        naming `what` (a text, or a function giving it then) after `timeout`
        seconds (times TANDRO_E2E_TIME_SCALE)."""
        deadline = time.monotonic() + timeout * session.time_scale()
        last_error = None
        while True:
            try:
                value = predicate()
                if value:
                    return value
            except (tree.NotFound, LookupError) as error:
                last_error = error
            except Exception as error:  # A node that went while it was read: look again.
                if "GDBus" not in str(error) and "ObjectNotFound" not in str(error):
                    raise
                last_error = error
            if time.monotonic() > deadline:
                what = what() if callable(what) else what
                raise RoadFailure("waited %d s for %s%s" % (timeout, what,
                                                             " (%s)" % last_error if last_error else ""))
            time.sleep(0.05)

    # --- the app

    def _environment(self, extra_env=None):
        """The app's and the stand-in's environment: the caller's, less the
        harness's switches, with the stand-in's upstream settings (which
        scripts/lib/run.sh keeps from the app), and `extra_env`."""
        env = dict(os.environ)
        for name in list(env):
            if name.startswith(("QT_", "TANDRO_E2E", "TANDRO_TEST")) or name == session.INNER:
                del env[name]
        env["QT_QPA_PLATFORM"] = "xcb"
        env["TANDRO_STANDIN_CHAT_URL"] = self.upstream.url
        env["TANDRO_STANDIN_CHAT_MODEL"] = MODEL
        env["TANDRO_STANDIN_CHAT_KEY"] = FAKE_PROVIDER_KEY
        env["TANDRO_STANDIN_EMBEDDINGS_URL"] = self.upstream.url
        env["TANDRO_STANDIN_EMBEDDINGS_MODEL"] = MODEL
        env["TANDRO_STANDIN_EMBEDDINGS_KEY"] = FAKE_PROVIDER_KEY
        env.update(extra_env or {})
        return env

    def start_app(self, timeout=120, extra_env=None, listen=False):
        """Starts the app the way scripts/run does, beside the stand-in that
        relays chats to the scripted model; waits for its window in the tree.
        `extra_env` adds to the app's environment (a desktop's settings);
        with `listen`, what the app announces is heard from its start, as a
        screen reader that listens for events hears it (`announcements`)."""
        if self.app and self.app.running():
            raise RoadFailure("the app runs already")
        self._launches += 1
        log = open(os.path.join(self.output, "app-%d.log" % self._launches), "ab")
        launcher = processes.start(
            ["bash", "-c", 'source "$0"; tandro_run_beside_standin "$1"', RUN_SH, self.programs],
            env=self._environment(extra_env), stdout=log, stderr=subprocess.STDOUT, new_group=True, cwd=self.home)
        return self._wait_for_app(launcher, log, timeout, listen)

    def start_app_apart(self, timeout=120):
        """Starts the stand-in, then the app with its address and its
        certificate's SHA-256 as scripts/run hands them over, but without
        ending the app when the stand-in ends (as a start by hand would):
        what shows what the app does when its stand-in is gone and another
        user takes the port. `road.standin` is the stand-in's process,
        `road.standin_port` its port."""
        if self.app and self.app.running():
            raise RoadFailure("the app runs already")
        self._launches += 1
        log = open(os.path.join(self.output, "app-%d.log" % self._launches), "ab")
        ready = os.path.join(self.output, "standin-ready-%d" % self._launches)
        env = self._environment()
        self.standin = processes.start([program_path(self.programs, "tandro-standin-backend"), "--for-app",
                                        "--ready-file", ready], env=env, stdout=log, stderr=subprocess.STDOUT,
                                       new_group=True, cwd=self.home)

        def handed_over():
            if self.standin.poll() is not None:
                raise RoadFailure("the stand-in ended at start:\n" + self.log_tail())
            if not os.path.exists(ready):
                return None
            with open(ready, encoding="utf-8") as lines:
                written = lines.read().split("\n")
            return written[:2] if len(written) >= 3 else None
        url, certificate = self.wait_until(handed_over, "the stand-in's ready file", timeout)
        self.standin_port = int(url.rsplit(":", 1)[1])
        launcher = processes.start(
            ["bash", "-c", 'source "$0"; tandro_run_app "$1" "$2" "$3"', RUN_SH, self.programs, url, certificate],
            env=env, stdout=log, stderr=subprocess.STDOUT, new_group=True, cwd=self.home)
        return self._wait_for_app(launcher, log, timeout)

    def kill_standin(self):
        """Kills the stand-in outright (SIGKILL), as a crash would; its port is then free."""
        processes.end(self.standin, 5, signal.SIGKILL)

    def _wait_for_app(self, launcher, log, timeout, listen=False):
        self.app = App(self, launcher, log.name)
        program = os.path.realpath(program_path(self.programs, "tandro"))

        def app_pid():
            if not self.app.running():
                raise RoadFailure("the app ended at start:\n" + self.log_tail())
            for pid in processes.descendants(launcher.pid):
                try:
                    if os.path.realpath("/proc/%d/exe" % pid) == program:
                        return pid
                except OSError:
                    continue
            return None
        self.app.pid = self.wait_until(app_pid, "the app's process", timeout)
        self.app.tree = tree.Tree(self.app.pid)
        if self.announcements:
            self.announcements.close()
            self.announcements = None
        if listen:
            self.announcements = tree.Announcements(self.app.pid, self.output)
            self.wait_until(self.announcements.ready, "the listener for announcements", 30)
        self.wait_until(self.app.tree.window, "the app's window in the accessibility tree", timeout)
        if self.window_manager:
            # As a user does by clicking it or switching to it: the window
            # manager is asked to give the window the focus.
            window = self.wait_until(self.app.window, "the app's window on the display", timeout)
            subprocess.run(["xdotool", "windowactivate", str(window)], check=True)
            # A notice the app opens at start over its window takes the focus from it.
            self.wait_until(lambda: display.focused_window() in display.find_windows(self.app.pid),
                            "the app's window (or a dialog of it) to take the focus")
        return self.app

    def stop_app(self):
        """Ends the app and its stand-in outright (a road that is done or failed)."""
        if self.announcements:
            self.announcements.close()
            self.announcements = None
        if self.app:
            processes.end(self.app.launcher, 15)
        processes.end(self.standin, 5)

    def log_tail(self, lines=40):
        if not self.app:
            return ""
        try:
            with open(self.app.log, encoding="utf-8", errors="replace") as log:
                return "".join(log.readlines()[-lines:])
        except OSError:
            return ""

    # --- the tree

    @property
    def tree(self):
        return self.app.tree

    def find(self, role=None, name=None, **options):
        return self.tree.find(role, name, **options)

    def wait_for(self, role=None, name=None, timeout=60, **options):
        """Waits until a showing node of that role and name is in the tree."""
        return self.wait_until(lambda: self.tree.find(role, name, **options),
                               "%s to show" % tree.describe(role, name), timeout)

    def wait_gone(self, role=None, name=None, timeout=60, **options):
        self.wait_until(lambda: self.tree.find(role, name, **options) is None,
                        "%s to go" % tree.describe(role, name), timeout)

    def press(self, role, name, timeout=60, **options):
        """Finds an enabled control and activates it through its action."""
        def enabled():
            node = self.tree.find(role, name, **options)
            return node if node is not None and tree.has_state(node, tree.pyatspi.STATE_ENABLED) else None
        node = self.wait_until(enabled, "%s to be enabled" % tree.describe(role, name), timeout)
        tree.press(node)
        return node

    def focused(self):
        return self.tree.focused()

    def wait_focus(self, role=None, name=None, timeout=30):
        """Waits until the focus is on a node of that role and name."""
        def there():
            node = self.tree.focused()
            return node if node is not None and tree._matches(node, role, name, None) else None
        return self.wait_until(there, lambda: "the focus on %s (it is on %s)" % (
            tree.describe(role, name), self._focus_text()), timeout)

    def focus_in_window(self, role, name, timeout=30):
        """Gives the focus to a control of the main window and waits until it
        holds it. A window that lost the display's focus meanwhile (a popup
        that closed left it nowhere, under load) is activated again first,
        as a user clicks it."""
        tree.focus(self.wait_for(role, name))
        try:
            return self.wait_focus(role, name, 5)
        except RoadFailure:
            pass
        if self.tree.focused() is None and self.window_manager:
            print("e2e: the app's window had lost the focus; it is activated again")
            window = self.wait_until(self.app.window, "the app's window on the display", 30)
            subprocess.run(["xdotool", "windowactivate", str(window)], check=True)
            tree.focus(self.wait_for(role, name))
        return self.wait_focus(role, name, timeout)

    def _focus_text(self):
        try:
            node = self.tree.focused()
        except Exception:
            return "?"
        return "nothing" if node is None else "%s %r" % (tree.role(node), tree.name(node))

    # --- the keyboard

    def keys(self, *combinations):
        """Presses each key combination in turn ("Tab", "shift+Tab", "ctrl+q"),
        as a keyboard does. (No --clearmodifiers: it presses the lock keys
        again after the combination, and the window behind a card that
        just opened then takes the focus back from it.)"""
        for combination in combinations:
            subprocess.run(["xdotool", "key", combination], check=True)

    def type(self, text):
        """Types text into whatever holds the focus. A character no key
        holds (CJK, emoji) is typed through a key mapped for it just then;
        slower, so the app reads each new mapping before its key."""
        delay = "8" if text.isascii() else "120"
        field = self.focused()
        subprocess.run(["xdotool", "type", "--delay", delay, "--", text], check=True)
        # The keys are queued for the app, not yet read: a button pressed
        # through the tree next could act before the field holds them all.
        if field is not None and tree._role(field) in ("text", "entry"):
            self.wait_until(lambda: text in tree.text(field),
                            lambda: "the typed %r (the field holds %r)" % (text, tree.text(field)))

    def paste(self, text):
        """Pastes text where the focus is with Ctrl+V, as copied from
        another program (a path with CJK that typing cannot reach), and
        waits until the focused field holds it."""
        with display.ClipboardOwner(text):
            self.keys("ctrl+v")
            self.wait_until(lambda: self.focused() is not None and text in tree.text(self.focused()),
                            lambda: "the pasted %r (the focus holds %r)" % (
                                text, self.focused() and tree.text(self.focused())))

    # --- the disk

    def make_project(self, name, files, commit=True):
        """A project folder in the home with these files, a git repository
        with one commit when `commit`."""
        folder = os.path.join(self.home, name)
        for path, content in files.items():
            target = os.path.join(folder, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "w", encoding="utf-8") as out:
                out.write(content)
        if commit:
            self.git(folder, "init", "-q")
            self.git(folder, "add", "-A")
            self.git(folder, "commit", "-q", "-m", "Start")
        return folder

    def git(self, folder, *arguments):
        """Runs git in `folder` as the road's user; its output."""
        result = subprocess.run(["git", "-C", folder] + list(arguments), capture_output=True, text=True)
        if result.returncode != 0:
            raise RoadFailure("git %s: %s" % (" ".join(arguments), result.stderr.strip()))
        return result.stdout

    def read(self, path):
        with open(path, encoding="utf-8") as source:
            return source.read()

    @property
    def store_path(self):
        return os.path.join(os.environ["XDG_DATA_HOME"], "Tandro", "Tandro.store")

    def store(self, sql):
        """Reads the store as an outside reader (sqlite3 -readonly): the rows as dicts."""
        result = subprocess.run(["sqlite3", "-readonly", "-json", self.store_path, sql],
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise RoadFailure("sqlite3 %r: %s" % (sql, result.stderr.strip()))
        return json.loads(result.stdout) if result.stdout.strip() else []

    def preferences(self):
        path = os.path.join(os.environ["XDG_CONFIG_HOME"], "Tandro", "Tandro.ini")
        try:
            with open(path, encoding="utf-8") as source:
                return source.read()
        except FileNotFoundError:
            return ""

    # --- looking at it

    def screenshot(self, name):
        """Saves the screen as <output>/<n>-<name>.png; its path."""
        self._shots += 1
        path = os.path.join(self.output, "%02d-%s.png" % (self._shots, re.sub(r"[^\w.-]+", "-", name)))
        display.screenshot(path)
        return path

    def responsiveness(self, interval=0.005):
        """A sampler of the window's answer to pings (display.Responsiveness)."""
        window = self.wait_until(self.app.window, "the app's window on the display", 30)
        return display.Responsiveness(window, interval)

    # --- the end

    def record_failure(self, error):
        with open(os.path.join(self.output, "failure.txt"), "w", encoding="utf-8") as out:
            out.write("".join(traceback.format_exception(error)))
        try:
            self.screenshot("failure")
        except Exception as shot_error:
            print("e2e: no screenshot: %s" % shot_error)
        if self.app and self.app.running() and self.app.tree:
            try:
                self.app.tree.dump(os.path.join(self.output, "failure-tree.txt"))
            except Exception as dump_error:
                print("e2e: no tree: %s" % dump_error)
        print("e2e: the app's last lines:\n" + self.log_tail())
        if self.app and self.app.running() and self.app.pid:
            # Alive but not doing what the road waited for: where it is.
            print("e2e: the app's stacks:\n" + crashes.stacks_of_running(self.app.pid))

    def program(self, name):
        """The path of the program `name` this road drives (program_path)."""
        return os.path.realpath(program_path(self.programs, name))

    def close(self):
        self.stop_app()
        self.upstream.close()


def program_path(programs, name):
    """The program `name` ("tandro", "tandro-standin-backend") of a build
    folder or an installed prefix."""
    installed = os.path.join(programs, "bin", name)
    if os.path.exists(installed):
        return installed
    return os.path.join(programs, "src", "app", name) if name == "tandro" else os.path.join(programs, "standin", name)

