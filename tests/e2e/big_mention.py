#!/usr/bin/python3
"""A project file that grew to 200 MB after the project was indexed, then
mentioned with @: the mention is refused with the file's size and the
limit, before anything of it is read, and the window answers the desktop's
pings within 100 ms all the while. Nothing reaches the model."""

import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import session  # noqa: E402

BIG = "Sources/Big.swift"
GROWN = 200 * 1000 * 1000


def walk(road):
    from harness import steps, tree

    project = road.make_project("Grown", {BIG: "let big = 1\n", "Sources/App.swift": "let app = 2\n"})
    road.start_app()
    steps.sign_in(road)
    steps.choose_project(road, project)

    # The project is indexed while the file is small.
    road.press("push button", "Settings")
    road.press("page tab", "Code Indexing")
    road.press("push button", "Index Project")
    road.wait_for("label", "Indexing Complete!", timeout=120)
    road.press("push button", "Done")
    road.wait_gone("label", "Indexing Complete!")
    road.keys("Escape")
    road.wait_gone("dialog", "Settings")

    # It grows to 200 MB (sparse: cheap on disk), then is mentioned.
    with open(os.path.join(project, BIG), "r+b") as big:
        big.truncate(GROWN)
    with road.responsiveness() as sampler:
        tree.focus(road.wait_for("text", "Message"))
        road.wait_focus("text", "Message")
        road.type("@Big")
        suggestions = road.wait_for("list", "Mention Suggestions")
        road.wait_for("list item", re.compile(r"\bBig\.swift\b"), within=suggestions)
        road.keys("Return")
        refusal = road.wait_until(lambda: road.tree.find_text("too large to mention"), "the refusal of the mention")
    shown = tree.text(refusal) or tree.name(refusal)
    assert "(the limit is 10 MB)" in shown and "Big.swift" in shown and "200 MB" in shown, \
        "the refusal does not name the size and the limit: %r" % shown
    road.screenshot("mention-refused")
    assert sampler.samples, "the window answered no ping"
    print("e2e: while the mention was refused: " + sampler.report())
    assert sampler.worst() <= 0.1 * session.time_scale(), \
        "the window did not answer within 100 ms: " + sampler.report()
    assert not road.upstream.chat_requests(), "the model was asked something"
    road.keys("ctrl+q")
    assert road.app.wait_exit() == 0, "the app did not end cleanly:\n" + road.log_tail()


harness.run(walk)
