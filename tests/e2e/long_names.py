#!/usr/bin/python3
"""Long names on the real window: projects named with 200 characters, with
CJK and with emoji, and a Custom Model whose id has 60 characters, at the
desktop's font of 10 and of 24 points. Every header and footer control
stays inside the window, with no sideways scroll bar, and the names are
whole in the accessibility tree."""

import os
import sys

# Nothing is written into the source tree (no __pycache__).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Text  # noqa: E402
import first_road_parts as parts  # noqa: E402

LONG = ("MyCompany-iOS-Banking-App-Refactoring-2026-" * 5)[:200]
CJK = "銀行アプリの再設計プロジェクト第二期"
EMOJI = "Rocket 🚀 Launch 👩\u200d💻 Team"
MODEL_ID = "accounts/road-provider/models/llama-v3p1-405b-instruct-xl-v2"
_CONTROLS = ("push button", "check box", "toggle button", "combo box", "text", "radio button")


def desktop_font(points):
    """The desktop's general font, as the desktop's settings give it to
    every Qt program (a KDE session's kdeglobals)."""
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "kdeglobals"), "w", encoding="utf-8") as out:
        out.write("[General]\nfont=DejaVu Sans,%d,-1,5,50,0,0,0,0,0\n" % points)
    return {"XDG_CURRENT_DESKTOP": "KDE", "KDE_SESSION_VERSION": "5"}


def controls_outside(road):
    """The window's own controls (its header, prompt and footer; the rows of
    the messages scroll and are left out) that do not lie wholly inside
    it, and any sideways scroll bar."""
    from harness import tree
    import reader_checks as checks

    window = road.tree.window()
    box = tree.extents(window)
    faults = []
    queue = list(tree._children(window))
    while queue:
        node = queue.pop(0)
        if not tree.showing(node):
            continue
        role = tree.role(node)
        if role == "scroll bar" and "horizontal" in tree.states(node):
            faults.append("a sideways scroll bar")
        if role in ("scroll pane", "viewport"):
            continue
        if role in _CONTROLS and not checks.inside(node, box):
            faults.append("%s %r at %s outside the window %s" % (role, tree.name(node)[:40], tree.extents(node), box))
        queue.extend(tree._children(node))
    return faults


def check_fits(road, what, project):
    from harness import tree
    name = os.path.basename(project)
    road.wait_for("push button", name)
    road.wait_for("push button", "Model: " + MODEL_ID)
    for label in ("Settings", "Chat History", "Quit Tandro", "Auto-Apply", "Mode: Agent Mode"):
        road.wait_for(name=label)
    faults = controls_outside(road)
    road.screenshot(what)
    assert not faults, "%s: %s" % (what, "; ".join(faults))
    return tree.extents(road.find("push button", name))


def open_from_header(road, current, project):
    """Chooses `project` through the header's project button: a recent
    folder's row when it is one, the folder chooser otherwise."""
    from harness import steps, tree
    road.press("push button", os.path.basename(current))
    road.wait_for("push button", "Choose Project Folder…")
    recent = road.find("push button", os.path.basename(project))
    if recent is not None:
        tree.press(recent)
    else:
        road.press("push button", "Choose Project Folder…")
        dialog = road.wait_for("dialog", "Select Project Folder")
        tree.focus(road.wait_for("text", "Directory:", within=dialog))
        road.wait_focus("text", "Directory:")
        road.paste(project)
        road.keys("Return")
    steps.wait_project_open(road, project)


def walk(road):
    from harness import steps

    projects = [road.make_project(name, {"Sources/App.swift": "let x = 1\n"}) for name in (LONG, CJK, EMOJI)]

    # 10 points: each project chosen in turn, the long model in the footer.
    road.start_app(extra_env=desktop_font(10))
    steps.sign_in(road)
    steps.choose_project(road, projects[0])
    steps.add_custom_model(road, MODEL_ID, road.upstream.url, model_id=MODEL_ID)
    steps.choose_model(road, MODEL_ID)
    road.upstream.answer(Text("Answered by the long model."))
    steps.send(road, "Hello from a long name")
    road.wait_until(lambda: road.tree.find_text("Answered by the long model."), "the answer")
    assert road.upstream.chat_requests()[-1].body.get("model") == MODEL_ID, "the model asked was not the long id"
    small = check_fits(road, "long-10pt", projects[0])
    for earlier, project, what in ((projects[0], projects[1], "cjk-10pt"), (projects[1], projects[2], "emoji-10pt")):
        open_from_header(road, earlier, project)
        check_fits(road, what, project)
    road.keys("ctrl+q")
    assert road.app.wait_exit() == 0, "the app did not end cleanly:\n" + road.log_tail()

    # 24 points: the same, back through the recent folders.
    road.start_app(extra_env=desktop_font(24))
    parts.still_signed_in(road)
    steps.wait_project_open(road, projects[2])
    check_fits(road, "emoji-24pt", projects[2])
    for earlier, project, what in ((projects[2], projects[1], "cjk-24pt"), (projects[1], projects[0], "long-24pt")):
        open_from_header(road, earlier, project)
        large = check_fits(road, what, project)
    assert large[3] > small[3], "the header did not grow with the desktop's font (%s, then %s)" % (small, large)
    road.keys("ctrl+q")
    assert road.app.wait_exit() == 0, "the app did not end cleanly:\n" + road.log_tail()


harness.run(walk)
