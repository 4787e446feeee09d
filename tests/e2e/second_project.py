#!/usr/bin/python3
"""A user with two apps: a question in project Alpha, then project Beta
chosen from inside the chat through the header's project button and its
folder chooser, a question there, then back to Alpha by keyboard from the
recent folders: Alpha's chat is back and the model is asked with Alpha's
history, Beta's chat is in the history, each folder's git state is its own."""

import os
import sys

# Nothing is written into the source tree (no __pycache__).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Text  # noqa: E402

ALPHA_QUESTION = "How is Alpha built?"
ALPHA_ANSWER = "Alpha builds with its package file."
BETA_QUESTION = "And what is in Beta?"
BETA_ANSWER = "Beta holds one source file."
FOLLOW_UP = "Which file did we talk about?"


def _said(messages, text):
    return any(text in str(message.get("content")) for message in messages)


def walk(road):
    from harness import steps, tree

    alpha = road.make_project("Alpha", {"Package.swift": "// swift-tools-version:5.9\n"})
    beta = road.make_project("Beta", {"Sources/Beta.swift": "let beta = 2\n"})
    # Only Alpha has a change git sees.
    with open(os.path.join(alpha, "Notes.md"), "w", encoding="utf-8") as out:
        out.write("draft\n")

    road.start_app()
    steps.sign_in(road)
    steps.choose_project(road, alpha)
    road.upstream.answer(Text(ALPHA_ANSWER))
    steps.send(road, ALPHA_QUESTION)
    road.wait_until(lambda: road.tree.find_text(ALPHA_ANSWER), "Alpha's answer")

    # Beta, from the header's project button: its chooser, by mouse.
    road.press("push button", "Alpha")
    road.press("push button", "Choose Project Folder…")
    dialog = road.wait_for("dialog", "Select Project Folder")
    tree.focus(road.wait_for("text", "Directory:", within=dialog))
    road.wait_focus("text", "Directory:")
    road.type(beta)
    road.keys("Return")
    steps.wait_project_open(road, beta)
    road.wait_gone("label", ALPHA_QUESTION)
    road.upstream.answer(Text(BETA_ANSWER))
    steps.send(road, BETA_QUESTION)
    road.wait_until(lambda: road.tree.find_text(BETA_ANSWER), "Beta's answer")
    asked = road.upstream.chat_requests()[-1].body["messages"]
    assert _said(asked, BETA_QUESTION) and not _said(asked, ALPHA_QUESTION), \
        "Beta's chat was asked with Alpha's history"
    road.screenshot("beta")

    # Back to Alpha by keyboard: the project button, then Tab to the recent
    # folder's row and Return.
    tree.focus(road.find("push button", "Beta"))
    road.wait_focus("push button", "Beta")
    road.keys("Return")
    road.wait_for("push button", "Choose Project Folder…")
    steps.tab_to(road, "push button", "Alpha")
    road.keys("Return")
    steps.wait_project_open(road, alpha)
    road.wait_for("label", ALPHA_QUESTION)
    road.wait_until(lambda: road.tree.find_text(ALPHA_ANSWER), "Alpha's answer again")
    assert road.find("label", BETA_QUESTION) is None, "Beta's question shows in Alpha's chat"
    road.screenshot("alpha-again")

    # Work goes on in Alpha's chat, with its history.
    road.upstream.answer(Text("The package file."))
    steps.send(road, FOLLOW_UP)
    road.wait_until(lambda: road.tree.find_text("The package file."), "the answer in Alpha")
    asked = road.upstream.chat_requests()[-1].body["messages"]
    assert _said(asked, ALPHA_QUESTION) and _said(asked, FOLLOW_UP) and not _said(asked, BETA_QUESTION), \
        "Alpha's chat went on without its history: %s" % asked

    # Both chats are in the history.
    road.press("push button", "Chat History")
    history = road.wait_for("dialog", "Chat History")
    road.wait_for("list item", BETA_QUESTION, within=history)
    road.wait_for("list item", ALPHA_QUESTION, within=history)
    road.keys("Escape")
    road.wait_gone("dialog", "Chat History")

    assert road.git(alpha, "status", "--porcelain") == "?? Notes.md\n", road.git(alpha, "status", "--porcelain")
    assert road.git(beta, "status", "--porcelain") == "", road.git(beta, "status", "--porcelain")
    road.keys("ctrl+q")
    assert road.app.wait_exit() == 0, "the app did not end cleanly:\n" + road.log_tail()


harness.run(walk)
