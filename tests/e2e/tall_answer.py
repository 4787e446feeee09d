#!/usr/bin/python3
"""An answer taller than any window can be (a million short numbered lines,
about 12 MB and 18 million pixels at the answer's line height) streams into
the chat while the window goes on answering the desktop's pings; its
last line is reached with Ctrl+End and its first with Ctrl+Home; Ctrl+A and
Ctrl+C in it put the whole answer on the clipboard, line by line as sent;
the store holds it whole, and the app quits cleanly."""

import json
import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Text, display, session  # noqa: E402

LINES = 1000 * 1000
ANSWER = "\n".join("Line %d" % n for n in range(LINES))
QUESTION = "Count to a million, a line each"


def stored_answer(road):
    """The answer's text as the store holds it (its pieces, then its row),
    once its save has ended it; None before."""
    rows = road.store("SELECT chatId, id, CAST(contentData AS TEXT) AS content FROM MessageEntity "
                      "WHERE isFromUser = 0")
    if len(rows) != 1:
        return None
    pieces = road.store("SELECT CAST(data AS TEXT) AS data FROM MessagePieceEntity WHERE chatId = '%s' "
                        "AND messageId = '%s' ORDER BY position" % (rows[0]["chatId"], rows[0]["id"]))
    content = "".join(piece["data"] for piece in pieces) + (rows[0]["content"] or "")
    try:
        parts = json.loads(content)
    except ValueError:
        return None
    return "".join(part.get("text", "") for part in parts if isinstance(part, dict))


def walk(road):
    from harness import steps, tree

    project = road.make_project("Tall", {"Sources/App.swift": "let app = 1\n"})
    road.start_app()
    steps.sign_in(road)
    steps.choose_project(road, project)

    # The stand-in streams it in chunks of 64 K characters: at its usual
    # 16 a chunk it would take the better part of an hour.
    road.upstream.answer(Text(ANSWER, chunk=64 * 1024))
    began = time.monotonic()
    with road.responsiveness() as streaming:
        steps.send(road, QUESTION)
        road.wait_until(lambda: stored_answer(road) == ANSWER, "the whole answer in the store", timeout=300)
        # The window shows an answer that comes faster than it can be laid
        # out over the turns that follow: its last line shows at its end.
        road.wait_until(lambda: any(tree.text(each).endswith("\nLine %d" % (LINES - 1))
                                    for each in road.tree.find_all("text", "Answer")),
                        "the answer's last line shown", timeout=300)
    streamed = time.monotonic() - began

    with road.responsiveness() as reading:
        # Ctrl+End in the answer reaches its last line, Ctrl+Home its first.
        answer = road.wait_for("text", "Answer")
        tree.focus(answer)
        road.wait_focus("text", "Answer")
        road.keys("ctrl+End")
        road.wait_until(lambda: ("\n" + tree.text(road.focused())).endswith("\nLine %d" % (LINES - 1)),
                        lambda: "the focus on the answer's last page (it ends %r)"
                        % tree.text(road.focused())[-40:])
        last = road.focused()
        assert tree.name(last) == "Answer" and tree.showing(last), "the last page is not shown"
        road.screenshot("answer-end")
        road.keys("ctrl+Home")
        road.wait_until(lambda: tree.text(road.focused()).startswith("Line 0\nLine 1\n"),
                        lambda: "the focus on the answer's first page (it begins %r)"
                        % tree.text(road.focused())[:40])
        assert tree.showing(road.focused()), "the first page is not shown"
        road.screenshot("answer-start")

        # Ctrl+A and Ctrl+C copy all of it.
        road.keys("ctrl+a", "ctrl+c")
        copying = time.monotonic()
        copied = road.wait_until(lambda: display.clipboard_text(timeout=60 * session.time_scale()),
                                 "the answer on the clipboard", timeout=120)
        copy_seconds = time.monotonic() - copying
    print("e2e: %d lines (%.1f MB) streamed and stored in %.1f s (%s), read and copied in %.1f s (%s)"
          % (LINES, len(ANSWER) / 1e6, streamed, streaming.report(), copy_seconds, reading.report()))
    lines = copied.split("\n")
    assert len(lines) == LINES, "the clipboard holds %d lines, not %d" % (len(lines), LINES)
    for n, line in enumerate(lines):
        assert line == "Line %d" % n, "line %d on the clipboard reads %r" % (n, line[:80])

    road.keys("ctrl+q")
    assert road.app.wait_exit() == 0, "the app did not end cleanly:\n" + road.log_tail()
    assert stored_answer(road) == ANSWER, "the store lost part of the answer at the quit"

    # How quickly the window answers is the benchmarks' to hold (the big
    # answers' rows in bench/); here it only must not freeze.
    for sampler, what in ((reading, "while the answer was read and copied"), (streaming, "while the answer streamed")):
        assert sampler.samples, "the window answered no ping " + what
        assert sampler.worst() <= 5 * session.time_scale(), \
            "the window froze %s: %s" % (what, sampler.report())


harness.run(walk)
