#!/usr/bin/python3
"""Settings → Code Indexing → Index Project, with the stand-in's embeddings
going to the scripted server, and Cancel a few seconds in: the run ends,
the stand-in lives on (the app, which ends with it, is still there), and
the next chat is answered through it."""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Text  # noqa: E402

ANSWER = "Still here after the cancelled indexing."


def walk(road):
    from harness import steps

    files = {"Sources/File%03d.swift" % n: "".join("let value%d_%d = %d\n" % (n, line, line) for line in range(40))
             for n in range(240)}
    project = road.make_project("Indexed", files)
    road.upstream.embeddings_delay = 0.4
    road.start_app()
    steps.sign_in(road)
    steps.choose_project(road, project)

    road.press("push button", "Settings")
    road.press("page tab", "Code Indexing")
    road.press("push button", "Index Project")
    road.wait_for("push button", "Cancel")
    # A few seconds in: the stand-in has relayed several embeddings requests.
    road.wait_until(lambda: len(road.upstream.embeddings_requests()) >= 3, "indexing to be under way", 60)
    road.screenshot("indexing")
    road.press("push button", "Cancel")
    road.wait_for("label", "Indexing Cancelled", timeout=60)
    road.wait_for("push button", "Index Project", timeout=60)
    assert road.app.running(), "the app ended with Cancel:\n" + road.log_tail()
    road.screenshot("cancelled")
    road.press("push button", "Done")
    road.wait_gone("label", "Indexing Cancelled")
    road.keys("Escape")
    road.wait_gone("dialog", "Settings")

    # The stand-in lives: the next chat goes through it and is answered.
    road.upstream.answer(Text(ANSWER))
    steps.send(road, "Are you there?")
    road.wait_until(lambda: road.tree.find_text(ANSWER), "the answer after Cancel")
    assert road.app.running(), "the app ended:\n" + road.log_tail()
    road.keys("ctrl+q")
    assert road.app.wait_exit() == 0, "the app did not end cleanly:\n" + road.log_tail()


harness.run(walk)
