#!/usr/bin/python3
"""A partly staged file committed from the commit dialog: the first line's
change is staged, a debugging line below it deliberately is not. The dialog
says that only the staged changes go in and counts them alone; Commit takes
exactly that, and the debugging line stays in the working tree, unstaged,
as git says."""

import os
import re
import sys

# Nothing is written into the source tree (no __pycache__).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

FILE = "f.txt"
BEFORE = "".join("%d\n" % n for n in range(1, 11))
STAGED = BEFORE.replace("1\n", "one\n", 1)
ON_DISK = STAGED.replace("10\n", "DEBUG password=hunter2\n")
MESSAGE = "Friendlier first line"


def walk(road):
    from harness import steps, tree

    project = road.make_project("Beta", {FILE: BEFORE, "Other.txt": "other\n"})
    path = os.path.join(project, FILE)
    with open(path, "w", encoding="utf-8") as out:
        out.write(STAGED)
    road.git(project, "add", FILE)
    with open(path, "w", encoding="utf-8") as out:
        out.write(ON_DISK)
    assert road.git(project, "status", "--porcelain") == "MM %s\n" % FILE, "the file is not partly staged"

    road.start_app()
    steps.sign_in(road)
    steps.choose_project(road, project)

    road.press("push button", "Commit Changes")
    dialog = road.wait_for("dialog", "Commit Changes")
    road.wait_for("check box", FILE, within=dialog)
    # The row says what goes in, and counts the staged change alone.
    # (A row reads as one button, its texts in its name.)
    road.wait_for("push button", re.compile(r"^%s, .*Staged changes only, \+1, -1$" % re.escape(FILE)), within=dialog)
    road.screenshot("partly-staged-row")
    tree.focus(road.wait_for("text", "Commit Message", within=dialog))
    road.wait_focus("text", "Commit Message")
    road.type(MESSAGE)
    road.press("push button", "Commit", within=dialog)
    road.wait_gone("dialog", "Commit Changes")

    road.wait_until(lambda: MESSAGE in road.git(project, "log", "-1", "--format=%s"), "the commit in git")
    assert road.git(project, "show", "HEAD:" + FILE) == STAGED, "the commit holds more than the staged text"
    assert road.git(project, "show", "--name-only", "--format=", "HEAD").split() == [FILE], "other files went in"
    assert road.read(path) == ON_DISK, "the working tree lost the unstaged line"
    assert road.git(project, "status", "--porcelain") == " M %s\n" % FILE, "the unstaged line is not left unstaged"
    assert "+DEBUG password=hunter2" in road.git(project, "diff"), "the unstaged line is not what is left"
    commit = road.git(project, "rev-parse", "--short", "HEAD").strip()
    road.wait_for("label", "Committed " + commit)

    road.keys("ctrl+q")
    assert road.app.wait_exit() == 0, "the app did not end cleanly:\n" + road.log_tail()


harness.run(walk)
