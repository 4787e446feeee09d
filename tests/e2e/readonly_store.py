#!/usr/bin/python3
"""The data folder on a file system mounted read-only at start (after a hard
end of the app left the store's log beside it): the window says at once
that chats cannot be saved, and the chat's save fails with the reason. The
file system still read-only at Ctrl+Q, the quit asks about the unsaved chat; made
writable meanwhile, Try Again saves it, and the store on disk holds it."""

import json
import os
import signal
import subprocess
import sys

# Nothing is written into the source tree (no __pycache__).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Text  # noqa: E402

FIRST_QUESTION = "What does the app do?"
SECOND_QUESTION = "Where are the tests?"


def _mount(*arguments):
    subprocess.run(["mount"] + list(arguments), check=True)


def _texts(content_data):
    return [part.get("text", "") for part in json.loads(content_data or "[]") if isinstance(part, dict)]


def walk(road):
    from harness import processes, steps

    project = road.make_project("Alpha", {"Sources/App.swift": "let x = 1\n"})
    data = os.path.dirname(road.store_path)

    road.start_app()
    steps.sign_in(road)
    steps.choose_project(road, project)
    road.upstream.answer(Text("It greets."))
    steps.send(road, FIRST_QUESTION)
    road.wait_until(lambda: road.tree.find_text("It greets."), "the first answer")
    road.wait_until(lambda: road.store("SELECT title FROM ChatEntity"), "the first chat in the store")
    # A hard end (a crash, a power cut): the store's log stays beside it.
    processes.end(road.app.launcher, 5, signal.SIGKILL)
    assert os.path.exists(road.store_path + "-shm"), "no log index was left beside the store"

    _mount("--bind", data, data)
    mounted = True
    try:
        _mount("-o", "remount,bind,ro", data)
        road.start_app()
        notice = road.wait_for("dialog", "Chats Cannot Be Saved")
        road.screenshot("read-only-notice")
        road.press("push button", "OK", within=notice)
        road.wait_gone("dialog", "Chats Cannot Be Saved")
        steps.wait_project_open(road, project)

        road.upstream.answer(Text("It holds the unit tests."))
        steps.send(road, SECOND_QUESTION)
        road.wait_until(lambda: road.tree.find_text("It holds the unit tests."), "the second answer")
        road.wait_until(lambda: road.tree.find_text("can only be read"), "the save's failure, with its reason")
        road.screenshot("save-failed")

        # The quit asks about the chat; made writable meanwhile, Try Again saves it.
        road.keys("ctrl+q")
        asked = road.wait_for("dialog", "Chat Not Saved")
        road.wait_until(lambda: road.tree.find_text("Read-only file system"), "the box's reason")
        road.screenshot("chat-not-saved")
        subprocess.run(["umount", "-l", data], check=True)
        mounted = False
        road.press("push button", "Try Again", within=asked)
        assert road.app.wait_exit() == 0, "the app did not end cleanly:\n" + road.log_tail()
    finally:
        if mounted:
            subprocess.run(["umount", "-l", data])

    # The chat of the read-only start is on disk beside the one before it.
    chats = road.store("SELECT id, title FROM ChatEntity ORDER BY lastMessageAt")
    assert [chat["title"] for chat in chats] == [FIRST_QUESTION, SECOND_QUESTION], "the store's chats: %s" % chats
    messages = road.store("SELECT isFromUser, contentData FROM MessageEntity WHERE chatId = '%s' ORDER BY timestamp"
                          % chats[1]["id"])
    texts = [" ".join(_texts(m["contentData"])) for m in messages]
    assert texts == [SECOND_QUESTION, "It holds the unit tests."], "the stored messages: %s" % texts


if os.geteuid() != 0:
    # Mounting a file system needs root; CI runs the roads so.
    print("e2e: this road mounts a file system and needs root", file=sys.stderr)
    sys.exit(1 if os.environ.get("CI") else 77)
harness.run(walk)
