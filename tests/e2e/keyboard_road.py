#!/usr/bin/python3
"""The first road by keyboard alone: Tab and Shift+Tab to move, Space and
Return to press, Ctrl+Tab out of the prompt, Escape to close; no action of
the accessibility tree is used, only what it says has the focus."""

import os
import sys

# Nothing is written into the source tree (no __pycache__).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Text  # noqa: E402
import first_road_parts as parts  # noqa: E402


def walk(road):
    from harness import steps

    project = road.make_project("Alpha", {parts.GREETER: parts.GREETER_BEFORE})
    greeter = os.path.join(project, parts.GREETER)
    welcome = os.path.join(project, parts.WELCOME)

    road.start_app()
    steps.sign_in_by_keys(road)
    steps.choose_project_by_keys(road, project)

    # The project opens with the focus in the prompt: Return sends.
    road.wait_focus("text", "Message")
    road.upstream.answer(Text(parts.EDIT_ANSWER))
    road.type(parts.FIRST_QUESTION)
    road.keys("Return")
    road.wait_until(lambda: road.read(greeter) == parts.GREETER_AFTER, "the edit on disk")

    # Ctrl+Tab leaves the prompt; Tab reaches the card's Undo.
    road.wait_for("push button", "Undo")
    road.keys("ctrl+Tab")
    steps.tab_to(road, "push button", "Undo")
    road.keys("space")
    road.wait_until(lambda: road.read(greeter) == parts.GREETER_BEFORE, "Undo to restore the file")
    road.wait_for("label", "Undone")
    assert road.git(project, "status", "--porcelain") == "", "git sees a change after Undo"

    # Back to the prompt, and the second question.
    steps.tab_to(road, "text", "Message")
    road.upstream.answer(Text(parts.CREATE_ANSWER))
    road.type(parts.SECOND_QUESTION)
    road.keys("Return")
    road.wait_until(lambda: os.path.exists(welcome) and road.read(welcome) == parts.WELCOME_TEXT,
                    "the new file")

    # The commit dialog: Escape closes it untouched, then the commit.
    road.wait_focus("text", "Message")
    road.keys("ctrl+Tab")
    steps.tab_to(road, "push button", "Commit Changes")
    road.keys("space")
    road.wait_for("dialog", "Commit Changes")
    road.wait_focus("text", "Commit Message")
    road.keys("Escape")
    road.wait_gone("dialog", "Commit Changes")
    road.wait_focus("push button", "Commit Changes")
    road.keys("space")
    road.wait_for("dialog", "Commit Changes")
    road.wait_focus("text", "Commit Message")
    road.type(parts.COMMIT_MESSAGE)
    steps.tab_to(road, "push button", "Commit")
    road.keys("space")
    road.wait_gone("dialog", "Commit Changes")
    parts.check_committed(road, project)

    road.keys("ctrl+q")
    assert road.app.wait_exit() == 0, "the app did not end cleanly:\n" + road.log_tail()
    parts.check_saved_chat(road)

    # The next start: the chat is opened from the history by keyboard.
    road.start_app()
    parts.still_signed_in(road)
    steps.wait_project_open(road, project)
    road.wait_focus("text", "Message")
    road.keys("ctrl+Tab")
    steps.tab_to(road, "push button", "Chat History")
    road.keys("space")
    road.wait_for("dialog", "Chat History")
    road.wait_focus("list item", parts.FIRST_QUESTION)
    road.keys("Return")
    road.wait_gone("dialog", "Chat History")
    road.wait_for("label", parts.SECOND_QUESTION)
    road.wait_for("label", "Undone")
    road.screenshot("chat-reopened")
    road.keys("ctrl+q")
    assert road.app.wait_exit() == 0, "the app did not end cleanly:\n" + road.log_tail()


harness.run(walk)
