#!/usr/bin/python3
"""A Custom Model on a scripted server that streams in the forms servers
really use: content as an array of text parts, an empty finish reason on
every piece, the connection reset right after the finish, a tool's name
sent in two pieces. Every answer is shown whole, the call runs and its
result reaches the model, and nothing is marked as failed or cut short, on
screen or in the store. Then a reset before any finish: the text that came
stays, marked as cut short with the reason, and Retry asks again."""

import json
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Raw, Text  # noqa: E402

FILE = "Sources/Note.swift"
FILE_TEXT = 'let note = "kept in a note"\n'
FIRST = "Tell me about the project"
SECOND = "Read the note"
ARRAY_ANSWER = "Array parts make one answer."
AFTER_CALL = "The note is kept."
THIRD = "Once more"
HALF = "Half of an answer"
RETRIED = "The whole answer after Retry."


def no_failure_shown(road):
    assert road.find("label", "The answer failed") is None, "an answer is marked as failed"
    assert road.tree.find_text("This answer is incomplete") is None, "an answer is marked as cut short"


def walk(road):
    from harness import steps, tree

    project = road.make_project("Keys", {FILE: FILE_TEXT})
    road.start_app()
    steps.sign_in(road)
    steps.choose_project(road, project)
    steps.add_custom_model(road, "Road Model", road.upstream.url)
    steps.choose_model(road, "Road Model")

    # Content as an array of text parts, an empty finish reason beside each
    # piece, and the connection reset after the finish: a whole answer.
    road.upstream.answer(Raw([
        ({"role": "assistant", "content": [{"type": "text", "text": "Array parts "}]}, ""),
        ({"content": [{"type": "text", "text": "make one "}, {"type": "image_url", "image_url": {"url": "x"}}]}, ""),
        ({"content": [{"type": "text", "text": "answer."}]}, ""),
        ({}, "stop"),
    ], drop=True))
    steps.send(road, FIRST)
    road.wait_until(lambda: road.tree.find_text(ARRAY_ANSWER), "the answer of array parts")
    road.wait_until(lambda: road.find("text", "Message") and not road.find("push button", "Stop"),
                    "the answer to end")
    no_failure_shown(road)

    # A call whose name comes in two pieces, every piece with an empty
    # finish reason, the connection reset after "tool_calls": the call runs.
    arguments = json.dumps({"file_paths": [FILE]})
    road.upstream.answer(Raw([
        ({"role": "assistant", "content": "Reading."}, ""),
        ({"tool_calls": [{"index": 0, "id": "call_split", "type": "function",
                          "function": {"name": "read_", "arguments": ""}}]}, ""),
        ({"tool_calls": [{"index": 0, "function": {"name": "files", "arguments": arguments[:10]}}]}, ""),
        ({"tool_calls": [{"index": 0, "function": {"arguments": arguments[10:]}}]}, ""),
        ({}, "tool_calls"),
    ], drop=True), Text(AFTER_CALL))
    steps.send(road, SECOND)
    road.wait_until(lambda: road.tree.find_text(AFTER_CALL), "the answer after the call")
    road.wait_until(lambda: road.find("text", "Message") and not road.find("push button", "Stop"),
                    "the answer to end")
    asked = road.upstream.chat_requests()[-1].body["messages"]
    calls = [c for m in asked if m.get("role") == "assistant" for c in (m.get("tool_calls") or [])]
    assert [c["function"]["name"] for c in calls] == ["read_files"], "the calls sent back: %s" % calls
    results = [m for m in asked if m.get("role") == "tool"]
    assert len(results) == 1 and "kept in a note" in str(results[0].get("content")), \
        "the call's result did not reach the model: %s" % results
    no_failure_shown(road)
    road.screenshot("answers-whole")

    # A reset before any finish: what came stays, marked with the reason,
    # and the failure stays with Retry, which asks again.
    road.upstream.answer(Raw([({"role": "assistant", "content": HALF}, None)], drop=True), Text(RETRIED))
    steps.send(road, THIRD)
    road.wait_for("label", "The answer failed")
    road.wait_until(lambda: road.tree.find_text("This answer is incomplete"), "the mark of the cut answer")
    # Scrolled into view, above the prompt, not left below the answer.
    def retry_in_view():
        retry, prompt = road.find("push button", "Retry"), road.find("text", "Message")
        if not retry or not prompt:
            return False
        _, top, _, height = tree.extents(retry)
        return top > 0 and top + height <= tree.extents(prompt)[1]
    road.wait_until(retry_in_view, "Retry in view above the prompt")
    road.screenshot("answer-failed")
    road.press("push button", "Retry")
    road.wait_until(lambda: road.tree.find_text(RETRIED), "the answer after Retry")
    road.wait_gone("label", "The answer failed")
    assert len(road.upstream.chat_requests()) == 5, "%d chat requests" % len(road.upstream.chat_requests())
    assert road.upstream.chat_requests()[-1].body["messages"] == road.upstream.chat_requests()[-2].body["messages"], \
        "Retry did not ask what the failed answer asked"

    # The store holds the whole answers without a mark, the cut one with it.
    road.keys("ctrl+q")
    assert road.app.wait_exit() == 0, "the app did not end cleanly:\n" + road.log_tail()
    answers = [m["contentData"] or "" for m in road.store("SELECT contentData FROM MessageEntity WHERE isFromUser = 0")]
    for text in (ARRAY_ANSWER, AFTER_CALL, RETRIED):
        whole = [a for a in answers if text in a]
        assert whole and "This answer is incomplete" not in whole[0], "%r is not stored whole" % text
    cut = [a for a in answers if HALF in a]
    assert cut and "This answer is incomplete" in cut[0], "the cut answer is stored without its mark"


harness.run(walk)
