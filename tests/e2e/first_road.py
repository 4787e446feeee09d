#!/usr/bin/python3
"""A new user's first road: sign in, choose project Alpha, ask; the model
reads a file through its tool and answers with a change written to the
file; Undo, ask again, commit the new file from the commit dialog, quit
with Ctrl+Q; at the next start the project is open and the chat is in the
history, as the disk, git and the store say."""

import os
import sys

# Nothing is written into the source tree (no __pycache__).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Text, ToolCall  # noqa: E402
import first_road_parts as parts  # noqa: E402


def walk(road):
    from harness import steps, tree

    project = road.make_project("Alpha", {parts.GREETER: parts.GREETER_BEFORE})
    greeter = os.path.join(project, parts.GREETER)
    welcome = os.path.join(project, parts.WELCOME)

    road.start_app()
    steps.sign_in(road)
    steps.choose_project(road, project)

    # The model reads the file through its tool, then answers with an edit,
    # which is merged and written; its card offers Undo. The window answers
    # the desktop's pings all the while.
    road.upstream.answer(ToolCall("read_files", {"file_paths": [parts.GREETER]}), Text(parts.EDIT_ANSWER))
    with road.responsiveness() as sampler:
        steps.send(road, parts.FIRST_QUESTION)
        road.wait_until(lambda: road.read(greeter) == parts.GREETER_AFTER, "the edit on disk")
        road.wait_for("label", "Applied")
    assert sampler.samples, "the window answered no ping"
    print("e2e: while the answer came: " + sampler.report())
    asked = road.upstream.chat_requests()[-1].body["messages"]
    assert any(m.get("role") == "tool" and '"Hi"' in str(m.get("content")) for m in asked), \
        "the tool's result did not reach the model"
    road.screenshot("change-applied")
    road.press("push button", "Undo")
    road.wait_until(lambda: road.read(greeter) == parts.GREETER_BEFORE, "Undo to restore the file")
    road.wait_for("label", "Undone")
    assert road.git(project, "status", "--porcelain") == "", "git sees a change after Undo"

    # A second answer makes a new file, which the commit dialog commits.
    road.upstream.answer(Text(parts.CREATE_ANSWER))
    steps.send(road, parts.SECOND_QUESTION)
    road.wait_until(lambda: os.path.exists(welcome) and road.read(welcome) == parts.WELCOME_TEXT,
                    "the new file")
    road.press("push button", "Commit Changes")
    dialog = road.wait_for("dialog", "Commit Changes")
    road.wait_for("check box", parts.WELCOME, within=dialog)
    tree.focus(road.wait_for("text", "Commit Message", within=dialog))
    road.wait_focus("text", "Commit Message")
    road.type(parts.COMMIT_MESSAGE)
    road.press("push button", "Commit", within=dialog)
    road.wait_gone("dialog", "Commit Changes")
    parts.check_committed(road, project)

    # Quit with Ctrl+Q: the chat is saved and the app ends cleanly.
    road.keys("ctrl+q")
    assert road.app.wait_exit() == 0, "the app did not end cleanly:\n" + road.log_tail()
    parts.check_saved_chat(road)

    # The next start: the project is open, the chat is in the history.
    road.start_app()
    parts.still_signed_in(road)
    steps.wait_project_open(road, project)
    road.press("push button", "Chat History")
    road.press("list item", parts.FIRST_QUESTION)
    road.wait_for("label", parts.SECOND_QUESTION)
    road.wait_for("label", "Undone")
    road.screenshot("chat-reopened")
    road.keys("ctrl+q")
    assert road.app.wait_exit() == 0, "the app did not end cleanly:\n" + road.log_tail()


harness.run(walk)
