#!/usr/bin/python3
"""A second start of the app on the same data folder, as a user starts it
again from the desktop while it runs: it says in a window of its own that
Tandro already runs, and ends once that is answered; the running app goes
on, its window brought forward."""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import processes  # noqa: E402
from harness.road import program_path  # noqa: E402


def walk(road):
    from harness import steps, tree

    road.start_app()
    road.wait_for("text", "Email")
    log = open(os.path.join(road.output, "second-start.log"), "ab")
    second = processes.start([program_path(road.programs, "tandro")], env=road._environment(), stdout=log,
                             stderr=log, cwd=road.home)
    try:
        second_tree = tree.Tree(second.pid)
        alert = road.wait_until(lambda: second_tree.find("dialog", "Tandro Already Runs"),
                                "the second start's window saying Tandro already runs")
        road.screenshot("already-runs")
        road.wait_until(lambda: second_tree.find_text("Tandro already runs", within=alert),
                        "the window to say that Tandro already runs")
        tree.press(second_tree.find("push button", "OK", within=alert))
        road.wait_until(lambda: second.poll() is not None, "the second start to end")
        assert second.returncode == 0, "the second start ended with status %d" % second.returncode
    finally:
        processes.end(second, 10)
    # The running app goes on.
    assert road.app.running(), "the running app ended"
    steps.sign_in(road)


harness.run(walk)
