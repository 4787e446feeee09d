#!/usr/bin/python3
"""Every screen as a screen reader user meets it, through the accessibility
tree and the keyboard: the sign-in screen, the welcome view and the folder
chooser, the chat (its header, answers with emoji, code and a tool run, the
mention suggestions, the model and mode pickers, the commit dialog), the
settings sheet with Add MCP Server (Built-in, Gallery, Manual) and Add Model,
and the way out. Each screen is checked for names, roles and states, and for
what the keys do: Return and keypad Enter press the focused button, Tab runs
from top to bottom, Escape keeps what was typed, the focus goes where the
work is; each announcement is heard once."""

import os
import re
import sys

# Nothing is written into the source tree (no __pycache__).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Text, ToolCall  # noqa: E402

CODE = 'let coder = "👩\u200d💻"\nlet family = "👨\u200d👩\u200d👧"'
ANSWER = ("The woman at a laptop is 👩\u200d💻 and a family is 👨\u200d👩\u200d👧.\n"
          "```swift\n%s\n```\nDone." % CODE)


def walk(road):
    from harness import display, steps, tree
    import reader_checks as checks

    project = road.make_project("Alpha", {"Sources/App.swift": "let x = 1\n", "Sources/Maps.swift": "import MapKit\n"})

    # --- Signing in: the window is a frame with the keys in its first field.
    road.start_app(listen=True)
    window = road.tree.window()
    assert tree.role(window) == "frame" and tree.name(window) == "Tandro", \
        "the window reads as %s %r" % (tree.role(window), tree.name(window))
    checks.check_one_application(road)
    road.wait_focus("text", "Email")
    tabs = road.find("page tab list", "Sign In or Sign Up")
    assert tabs is not None, "the Sign In / Sign Up switch is no named tab list"
    assert "selected" in tree.states(road.find("page tab", "Sign In", within=tabs))
    quit_corner = road.find("push button", "Quit Tandro")
    assert quit_corner is not None and "Ctrl+Q" in tree.description(quit_corner), \
        "no visible way to quit on the sign-in screen"
    checks.check_screen(road, "the sign-in screen")
    steps.sign_in_by_keys(road)

    # --- The welcome view, and its chooser opened with Return.
    road.wait_focus("push button", "Choose Project Folder")
    checks.check_screen(road, "the welcome view")
    road.keys("Return")
    chooser = road.wait_for("dialog", "Select Project Folder")
    checks.check_one_application(road)
    for label in ("Look in", "Files of type"):
        assert road.find("combo box", label, within=chooser) is not None, "the chooser's %r picker is unnamed" % label
    checks.check_centred_over(road, chooser, road.tree.window())
    road.screenshot("chooser")
    road.wait_focus("text", "Directory:")
    road.type(project)
    road.keys("Return")
    steps.wait_project_open(road, project)

    # --- The chat: its header, prompt and footer.
    road.wait_focus("text", "Message")
    prompt = road.focused()
    assert "Ctrl+Tab" in tree.description(prompt), "the prompt's description: %r" % tree.description(prompt)
    assert road.tree.find_text("Ctrl+Tab: Leave field") is not None, "the hints under the prompt name no Ctrl+Tab"
    quit_header = road.find("push button", "Quit Tandro")
    assert "Ctrl+Q" in tree.description(quit_header)
    model = road.find("push button", re.compile("^Model: "))
    assert model is not None and "expandable" in tree.states(model), "the model picker: no label or no state"
    assert road.find("push button", "Mode: Agent Mode") is not None, "the mode picker says no label"
    for switch in ("Auto-Apply", "Thinking"):
        assert road.find("check box", switch) is not None, "%s is no check box" % switch
    assert road.find(name=re.compile("^\\d+%$")) is None, "a control named by a bare share"
    checks.check_screen(road, "the chat")

    # Tab from the top runs down the window: header, messages, prompt, footer.
    tree.focus(road.find("push button", "Alpha"))
    road.wait_focus("push button", "Alpha")
    order = [name for _, name in checks.tab_round(road)]
    for earlier, later in (("Alpha", "Quit Tandro"), ("Quit Tandro", "Add Context"), ("Add Context", "Message"),
                           ("Message", "Auto-Apply"), ("Auto-Apply", "Mode: Agent Mode")):
        assert earlier in order and later in order and order.index(earlier) < order.index(later), \
            "Tab runs %s" % " → ".join(order)
    assert "Messages" not in order, "the messages' scroll area is a Tab stop: %s" % " → ".join(order)

    # --- An answer with emoji, code and a tool run.
    road.upstream.answer(ToolCall("read_files", {"file_paths": ["Sources/App.swift"]}), Text(ANSWER))
    steps.send(road, "Show the emoji")
    road.wait_until(lambda: road.tree.find_text("Done."), "the answer")
    road.wait_until(lambda: road.announcements.count("Answer complete") >= 1, "“Answer complete” to be heard")
    tool = road.wait_for("push button", "read_files, completed")
    prose = road.tree.find_text("woman at a laptop")
    assert tree.role(prose) == "text" and tree.name(prose) == "Answer", "the answer reads as %s %r" % (
        tree.role(prose), tree.name(prose))
    assert "👩\u200d💻" in tree.text(prose) and "\ufffc" not in tree.text(prose), repr(tree.text(prose))
    code = road.tree.find_text('let coder')
    assert "👩\u200d💻" in tree.name(code), "the code shows %r" % tree.name(code)
    checks.check_screen(road, "the answered chat")
    road.screenshot("answer")
    # A copy of the code is the model's code, joiners and all.
    tree.focus(code)
    road.wait_until(lambda: road.focused() is not None and "let coder" in tree.name(road.focused()), "the code's focus")
    road.keys("ctrl+a", "ctrl+c")
    road.wait_until(lambda: display.clipboard_text() == CODE, lambda: "the copy to be the code (it is %r)"
                    % display.clipboard_text())
    assert tool is not None

    # --- Mention suggestions: a list, its chosen row followed, announced.
    road.keys("ctrl+Tab")
    tree.focus(road.find("text", "Message"))
    road.wait_focus("text", "Message")
    road.type("@Map")
    suggestions = road.wait_for("list", "Mention Suggestions")
    items = road.tree.find_all("list item", within=suggestions)
    assert items and [tree.name(i) for i in items if "selected" in tree.states(i)], \
        "no suggestion is selected: %s" % [tree.name(i) for i in items]
    assert all(tree.name(i) and "@" not in tree.name(i) for i in items), [tree.name(i) for i in items]
    road.wait_until(lambda: road.announcements.count(re.compile("mention suggestion")) == 1,
                    lambda: "the suggestions to be announced once (heard %s)" % road.announcements.heard)
    # Nothing said twice: the answer's end was heard once, before the list.
    assert road.announcements.count("Answer complete") == 1, road.announcements.heard
    road.keys("Escape")
    road.keys("ctrl+a", "BackSpace")

    # --- Return and keypad Enter press a focused button; a popup leaves its button in view.
    road.keys("ctrl+Tab")
    steps.tab_to(road, "push button", "Chat History")
    road.keys("Return")
    history = road.wait_for("dialog", "Chat History")
    road.keys("Escape")
    road.wait_gone("dialog", "Chat History")
    road.wait_focus("push button", "Chat History")
    steps.tab_to(road, "push button", model.name)
    road.keys("KP_Enter")
    picker = road.wait_for("dialog", "Choose a Model")
    button = road.find("push button", model.name)
    assert "expanded" in tree.states(button), "the model picker does not say it is open"
    px, py, pw, ph = tree.extents(picker)
    bx, by, bw, bh = tree.extents(button)
    assert py + ph <= by or py >= by + bh, "the model picker covers its own button"
    rows = road.tree.find_all("list item", within=road.find("list", "Models", within=picker))
    assert rows and any("checked" in tree.states(r) for r in rows), "no model reads as the one in use"
    road.keys("Escape")
    road.wait_focus("push button", model.name)
    assert history is not None

    # --- The commit dialog: check boxes with their states, statuses in words.
    with open(os.path.join(project, "Notes.txt"), "w", encoding="utf-8") as out:
        out.write("notes\n")
    with open(os.path.join(project, "Sources/App.swift"), "a", encoding="utf-8") as out:
        out.write("let y = 2\n")
    road.press("push button", "Commit Changes")
    dialog = road.wait_for("dialog", "Commit Changes")
    everything = road.wait_for("check box", "All Changes", within=dialog)
    road.wait_for("check box", "Notes.txt", within=dialog)
    assert "checked" in tree.states(everything), tree.states(everything)
    untracked = road.find("push button", re.compile(r"^Notes\.txt, Untracked\b"), within=dialog)
    assert untracked is not None, "the untracked badge does not say so"
    road.press("check box", "Notes.txt", within=dialog)
    road.wait_until(lambda: "indeterminate" in tree.states(road.find("check box", "All Changes", within=dialog)),
                    "All Changes to read as partly checked")
    checks.check_screen(road, "the commit dialog", dialog)
    road.keys("Escape")
    road.wait_gone("dialog", "Commit Changes")

    # --- Settings: named sheets, tabs under headings, Add MCP Server.
    road.press("push button", "Settings")
    settings = road.wait_for("dialog", "Settings")
    assert not [d for d in road.tree.find_all("dialog") if not tree.name(d)], "a dialog without a name"
    pages = road.find("page tab list", "Settings Pages", within=settings)
    assert pages is not None and road.find("heading", "Extensions", within=pages) is not None
    checks.check_one_application(road)
    checks.check_screen(road, "the settings sheet", settings)
    road.press("page tab", "MCP Servers")
    road.press("push button", "Add Server")
    sheet = road.wait_for("dialog", "Add MCP Server")
    checks.check_centred_over(road, sheet, settings)
    for server in ("XcodeBuild MCP", "Apple Documentation", "SwiftLens"):
        road.wait_for("push button", "Install " + server, within=sheet)
    assert "checked" in tree.states(road.find("radio button", "All", within=sheet)), "the categories are no choice"
    checks.check_screen(road, "the gallery", sheet)
    source = road.find("page tab list", "Server Source", within=sheet)
    tree.focus(source)
    road.wait_until(lambda: road.focused() is not None and tree.role(road.focused()) in ("page tab list", "page tab"),
                    "the focus on the source picker")
    road.keys("Right")
    road.wait_until(lambda: "selected" in tree.states(road.find("page tab", "Manual", within=sheet)), "Manual")
    road.keys("Tab")  # one Tab stop for the three
    road.wait_focus("text", "Server Name")
    for label in ("Command", "Arguments", "Environment Variable Name", "Environment Variable Value"):
        assert road.find("text", label, within=sheet) is not None, "no field is named %r" % label
    checks.check_screen(road, "the manual form", sheet)
    road.type("road-server")
    road.keys("Escape")
    question = road.wait_for("dialog", "Discard Changes?")
    road.wait_focus("push button", "Keep Editing")
    road.keys("Return")
    road.wait_gone("dialog", "Discard Changes?")
    road.wait_focus("text", "Server Name")
    assert tree.text(road.focused()) == "road-server", "Escape lost what was typed"
    road.keys("Tab")
    road.wait_focus("text", "Command")
    road.type("true")
    steps.tab_to(road, "push button", "Add Server")
    road.keys("Return")
    road.wait_gone("dialog", "Add MCP Server")
    road.wait_focus("push button", "road-server")
    assert question is not None

    # Add Model opens in its first field; after it, the new model's row.
    road.press("page tab", "Custom Providers")
    road.press("push button", "Custom Models")
    road.press("push button", "Add Model")
    add = road.wait_for("dialog", "Add Model")
    checks.check_centred_over(road, add, settings)
    road.wait_focus("text", "Model Name")
    road.type("Road Model")
    for label, value in (("Model ID", "road-model"), ("Base URL", road.upstream.url)):
        road.keys("Tab")
        road.wait_focus("text", label)
        road.type(value)
    road.press("push button", "Update", within=add)
    road.wait_gone("dialog", "Add Model")
    road.wait_focus("push button", "Edit Road Model")
    road.screenshot("settings")
    road.keys("Escape")
    road.wait_gone("dialog", "Settings")

    # Nothing hidden was renamed aloud, no announcement came twice.
    assert not [r for r in road.announcements.renamed if not r[2]], road.announcements.renamed
    assert road.announcements.count("Answer complete") == 1, road.announcements.heard

    # --- The way out, by the mouse's button.
    road.press("push button", "Quit Tandro")
    assert road.app.wait_exit() == 0, "the app did not end cleanly:\n" + road.log_tail()


harness.run(walk)
