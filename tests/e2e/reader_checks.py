"""What a screen reader user expects of every screen, checked on the
accessibility tree the road sees: names, roles and states, and the keyboard's
way through it. The screen reader walk and the other roads share them."""

import re

from harness import tree

# An emoji joined to the next by U+200D shown by name instead of joined.
_NAMED_JOINER = re.compile("[\U0001F000-\U0001FAFF\u2600-\u27BF]\u27e8U\\+200D\u27e9")
# A name that is only a number or a share: what, of what?
_BARE_VALUE = re.compile(r"^\s*[\d.,]+\s*%?\s*$")
_CONTROLS = ("push button", "check box", "radio button", "page tab", "page tab list", "list item", "combo box",
             "text", "password text", "toggle button", "menu item", "list", "dialog")
_DECORATION = ("•", "·", "+", "|")


def _text_of(node):
    if tree.role(node) in ("text", "password text", "paragraph", "label"):
        try:
            return tree.text(node)
        except Exception:  # It went while we looked.
            return ""
    return ""


def screen_faults(road, within=None):
    """The faults a screen reader user meets among the showing nodes under
    `within` (the app by default), each described: a control without a
    name or named by a bare number, a panel or scroll area that takes the
    focus, decoration read out, an object character or a joiner shown by
    name where text should be, two buttons of one window with one name."""
    faults = []
    seen_buttons = {}
    for node in road.tree.nodes(within):
        role, name = tree.role(node), tree.name(node)
        states = tree.states(node)
        where = "%s %r" % (role, name)
        if role in _CONTROLS and not name.strip():
            faults.append("%s has no name" % role)
        if role in ("push button", "check box", "radio button") and _BARE_VALUE.match(name):
            faults.append("%s is named by its value alone" % where)
        if "focusable" in states and role in ("filler", "scroll pane", "panel", "viewport"):
            faults.append("%s takes the focus (a Tab stop of its own)" % where)
        if role == "label" and (not name.strip() or name.strip() in _DECORATION):
            faults.append("%s: decoration or an empty text read out" % where)
        shown = name + "\n" + _text_of(node)
        if "\ufffc" in shown:
            faults.append("%s reads an object character (U+FFFC)" % where)
        if _NAMED_JOINER.search(shown):
            faults.append("%s shows a joiner between emoji by name" % where)
        if role == "push button" and name:
            window = _window_of(node)
            key = (window, name)
            if key in seen_buttons and seen_buttons[key] is not node:
                faults.append("two buttons of one window are named %r" % name)
            seen_buttons[key] = node
    return faults


def _window_of(node):
    """The name and role of the window or dialog that holds `node`."""
    current = node
    for _ in range(80):
        try:
            parent = current.parent
        except Exception:
            return None
        if parent is None or tree.role(parent) == "application":
            return (tree.role(current), tree.name(current))
        if tree.role(parent) in ("dialog", "frame", "alert"):
            return (tree.role(parent), tree.name(parent))
        current = parent
    return None


def check_screen(road, what, within=None):
    faults = screen_faults(road, within)
    assert not faults, "%s: %s" % (what, "; ".join(dict.fromkeys(faults)))


def check_one_application(road):
    """One process, one program for the screen reader."""
    apps = road.tree.applications()
    assert len(apps) == 1, "the process registered %d applications: %s" % (
        len(apps), ", ".join("%r (%d children)" % (tree.name(a), a.childCount) for a in apps))


def tab_round(road, limit=80):
    """The controls Tab reaches from the focus now, once round, as
    (role, name) in order; the control the round started from comes first.
    A text area keeps Tab for itself: Ctrl+Tab leaves it, as its hint says."""
    first = road.focused()
    assert first is not None, "nothing has the focus"
    stops = [(tree.role(first), tree.name(first))]
    where = _place(first)
    node = first
    for _ in range(limit):
        keeps_tab = {"editable", "multi line"} <= tree.states(node)
        road.keys("ctrl+Tab" if keeps_tab else "Tab")
        road.wait_until(lambda: _place(road.focused()) != where, "Tab to move the focus from %r" % (stops[-1],), 10)
        node = road.focused()
        where = _place(node)
        stop = (tree.role(node), tree.name(node))
        if stop == stops[0]:
            return stops
        stops.append(stop)
    raise AssertionError("Tab did not come round in %d presses: %s" % (limit, stops))


def _place(node):
    if node is None:
        return None
    try:
        return tree.role(node), tree.name(node), tree.extents(node)
    except Exception:  # It went while we looked.
        return None


def centre(node):
    x, y, width, height = tree.extents(node)
    return x + width / 2, y + height / 2


def check_centred_over(road, child, parent, screen=(1440, 900), slack=40):
    """`child` opens centred over `parent`, as far as the screen allows."""
    cx, cy, cw, ch = tree.extents(child)
    px, py, pw, ph = tree.extents(parent)
    want_x = min(max(px + pw / 2 - cw / 2, 0), screen[0] - cw)
    want_y = min(max(py + ph / 2 - ch / 2, 0), screen[1] - ch)
    assert abs(cx - want_x) <= slack and abs(cy - want_y) <= slack, \
        "%s %r opened at %d,%d; centred over %s %r it would be at %d,%d" % (
            tree.role(child), tree.name(child), cx, cy, tree.role(parent), tree.name(parent), want_x, want_y)


def inside(node, box):
    """Whether `node` lies within the (x, y, width, height) box."""
    x, y, width, height = tree.extents(node)
    bx, by, bw, bh = box
    return x >= bx and y >= by and x + width <= bx + bw and y + height <= by + bh
