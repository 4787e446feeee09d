"""The app as a screen reader sees it: its accessibility tree over AT-SPI.

A control is found by its role and accessible name, as a screen reader user
finds it; a road that cannot find one has met a control the user cannot
reach either. Roles are AT-SPI's role names ("push button", "text",
"check box", "dialog", …); a name matches exactly, or as a compiled regular
expression when one is given.
"""

import re

import pyatspi


class NotFound(AssertionError):
    pass


def _name(node):
    try:
        return node.name or ""
    except Exception:  # The node went while we looked.
        return ""


def _role(node):
    try:
        return node.getRoleName()
    except Exception:
        return ""


def _states(node):
    try:
        return node.getState()
    except Exception:
        return None


def has_state(node, state):
    states = _states(node)
    return bool(states) and states.contains(state)


def showing(node):
    return has_state(node, pyatspi.STATE_SHOWING)


def states(node):
    """The node's states by name ("focused", "checked", "indeterminate", …)."""
    found = _states(node)
    if not found:
        return set()
    named = set()
    for state in found.getStates():
        try:
            named.add(pyatspi.stateToString(state).lower())
        except Exception:  # A state this pyatspi does not name.
            continue
    return named


def description(node):
    try:
        return node.description or ""
    except Exception:
        return ""


def _matches(node, role, name, where):
    if role is not None and _role(node) != role:
        return False
    if name is not None:
        text = _name(node)
        if isinstance(name, re.Pattern):
            if not name.search(text):
                return False
        elif text != name:
            return False
    return where is None or where(node)


def _children(node):
    try:
        count = node.childCount
    except Exception:
        return []
    out = []
    for index in range(count):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        if child is not None:
            out.append(child)
    return out


class Tree:
    """The accessibility tree of one process's application."""

    def __init__(self, pid):
        self.pid = pid

    def application(self):
        """The app's node on the desktop, or None while it has not registered."""
        desktop = pyatspi.Registry.getDesktop(0)
        best = None
        for app in _children(desktop):
            try:
                if app.get_process_id() != self.pid:
                    continue
            except Exception:
                continue
            # A process may register more than once; the one with windows counts.
            if best is None or app.childCount > best.childCount:
                best = app
        if best is not None:
            try:
                best.clear_cache()
            except Exception:
                pass
        return best

    def applications(self):
        """Every node on the desktop that this process registered as an
        application (a screen reader lists each as a program of its own)."""
        desktop = pyatspi.Registry.getDesktop(0)
        found = []
        for app in _children(desktop):
            try:
                if app.get_process_id() == self.pid:
                    found.append(app)
            except Exception:
                continue
        return found

    def window(self):
        """The app's first window showing on screen, or None."""
        app = self.application()
        for child in _children(app) if app is not None else []:
            if showing(child):
                return child
        return None

    def nodes(self, within=None, every=False):
        """Every node below `within` (the app by default), breadth first;
        only those showing on screen unless `every`."""
        start = within if within is not None else self.application()
        if start is None:
            return
        queue = _children(start)
        while queue:
            node = queue.pop(0)
            if not every and not showing(node):
                continue
            yield node
            queue.extend(_children(node))

    def find_all(self, role=None, name=None, within=None, where=None, every=False):
        return [node for node in self.nodes(within, every) if _matches(node, role, name, where)]

    def find(self, role=None, name=None, within=None, where=None, every=False):
        for node in self.nodes(within, every):
            if _matches(node, role, name, where):
                return node
        return None

    def find_text(self, part, within=None):
        """The first showing node whose name or text holds `part` (an
        answer's text is read from its text, as a screen reader reads it)."""
        for node in self.nodes(within):
            if part in _name(node):
                return node
            if _role(node) in ("text", "paragraph"):
                try:
                    if part in text(node):
                        return node
                except Exception:  # It went while we looked.
                    continue
        return None

    def focused(self):
        """The node that holds the keyboard focus."""
        for node in self.nodes():
            if has_state(node, pyatspi.STATE_FOCUSED):
                return node
        return None

    def dump(self, path):
        """Writes the whole tree (hidden nodes too) to `path`, one node a line."""
        with open(path, "w", encoding="utf-8") as out:
            app = self.application()
            if app is None:
                out.write("(the app has no accessibility tree)\n")
                return

            def walk(node, depth):
                if depth > 60:
                    return
                states = _states(node)
                marks = []
                if states:
                    for state, mark in ((pyatspi.STATE_SHOWING, "showing"), (pyatspi.STATE_FOCUSED, "focused"),
                                        (pyatspi.STATE_FOCUSABLE, "focusable"), (pyatspi.STATE_CHECKED, "checked"),
                                        (pyatspi.STATE_ENABLED, "enabled"), (pyatspi.STATE_SELECTED, "selected")):
                        if states.contains(state):
                            marks.append(mark)
                out.write("%s%s %r [%s]\n" % ("  " * depth, _role(node), _name(node), " ".join(marks)))
                for child in _children(node):
                    walk(child, depth + 1)
            walk(app, 0)


def describe(role, name):
    shown = name.pattern if isinstance(name, re.Pattern) else name
    if role and shown is not None:
        return "%s %r" % (role, shown)
    return role or repr(shown)


def press(node):
    """Activates a control through its action, as a screen reader does."""
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for wanted in ("Press", "press", "click", "Toggle", "toggle", "activate"):
        if wanted in names:
            action.doAction(names.index(wanted))
            return
    if not names:
        raise NotFound("%s %r offers no action" % (_role(node), _name(node)))
    action.doAction(0)


def focus(node):
    """Gives the keyboard focus to a control."""
    node.queryComponent().grabFocus()


def text(node):
    """The text a text node holds."""
    try:
        content = node.queryText()
    except NotImplementedError:
        return _name(node)
    return content.getText(0, -1)


def extents(node):
    """(x, y, width, height) on the screen."""
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


name = _name
role = _role


class Announcements:
    """What a screen reader hears without the focus moving: each showing of
    a notification (the app's announcer) with its name, and any change of
    name of a notification or alert, which a reader may speak again. A
    listener of its own hears them (listen.py), from the app's start."""

    def __init__(self, pid, output):
        import os
        import subprocess
        import sys
        from . import processes
        self._path = os.path.join(output, "announcements-%d.jsonl" % pid)
        open(self._path, "w").close()
        self._listener = processes.start(
            [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "listen.py"),
             str(pid), self._path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def ready(self):
        return any("listening" in line for line in self._lines())

    def close(self):
        from . import processes
        processes.end(self._listener, 5)

    def _lines(self):
        import json
        with open(self._path, encoding="utf-8") as source:
            return [json.loads(line) for line in source if line.endswith("\n")]

    @property
    def heard(self):
        """Names of notifications as they showed, in order."""
        return [line["heard"] for line in self._lines() if "heard" in line]

    @property
    def renamed(self):
        """(role, name, showing) of renamed notifications and alerts."""
        return [tuple(line["renamed"]) for line in self._lines() if "renamed" in line]

    def count(self, name):
        return sum(1 for heard in self.heard
                   if heard == name or (isinstance(name, re.Pattern) and name.search(heard)))
