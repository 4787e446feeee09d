#!/usr/bin/python3
"""A model server of the user-key route whose port another ordinary user
of the machine took gets nothing (neither the key nor the chat), and the
chat says why. Then the stand-in is killed while the app runs on (started
by hand, not by scripts/run, whose supervisor would end it), and another
user takes its port, in each form that takes connections to 127.0.0.1,
with a TLS certificate of its own: the app sends it nothing (no token, no
chat), says why in the chat, and the user stays signed in."""

import os
import socket
import sys

# Nothing is written into the source tree (no __pycache__).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Text  # noqa: E402
from harness.upstream import MODEL  # noqa: E402

REFUSAL = "is not the one this run started"


def walk(road):
    from harness import steps, tree
    from harness.impostor import FORMS, Impostor

    project = road.make_project("Alpha", {"Sources/App.swift": "let x = 1\n"})
    road.start_app_apart()
    steps.sign_in(road)
    steps.choose_project(road, project)
    # The stand-in answers while it runs: the app took its certificate.
    road.upstream.answer(Text("The stand-in answers."))
    steps.send(road, "Are you there?")
    road.wait_until(lambda: road.tree.find_text("The stand-in answers."), "the stand-in's answer")
    asked = len(road.upstream.chat_requests())
    log = open(os.path.join(road.output, "impostor.log"), "ab")

    # A model server of the user's own stopped, and another ordinary user
    # took its port: a Custom Model that names it sends it nothing.
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    impostor = Impostor("0.0.0.0", port, log)
    try:
        steps.add_custom_model(road, "Local Model", "http://127.0.0.1:%d/v1" % port)
        steps.choose_model(road, "Local Model")
        steps.send(road, "Question to the local model")
        road.wait_until(lambda: impostor.connections() > 0, "the app to connect to the model server's port")
        refusal = "The model server at 127.0.0.1:%d is not yours: another user's program (user id %d) listens " \
                  "there" % (port, impostor.uid)
        road.wait_until(lambda: road.tree.find_text(refusal), "the model server's refusal in the chat")
    finally:
        taken = impostor.report()
    print("e2e: the impostor on the model server's port took %s" % taken)
    assert taken["plain"] == "" and taken["secret_bytes"] == 0, "the model server's impostor read %s" % taken
    road.screenshot("model-server-refused")
    steps.choose_model(road, "Stand-in → " + MODEL, current="Local Model")

    road.kill_standin()
    for number, form in enumerate(FORMS, 1):
        impostor = Impostor(form, road.standin_port, log)
        try:
            steps.send(road, "Question %d" % number)
            # The send cleared the last failure before it connected: the
            # failure shown once the impostor took a connection is this one's.
            road.wait_until(lambda: impostor.connections() > 0, "the app to connect to the impostor on %s" % form)
            reason = road.wait_until(lambda: road.tree.find_text(REFUSAL),
                                     lambda: "the refusal in the chat (impostor on %s)" % form)
        finally:
            taken = impostor.report()
        print("e2e: the impostor on [%s]:%d took %s" % (form, road.standin_port, taken))
        assert taken["secret_bytes"] == 0, "the impostor on %s read %d bytes of a request" % (form, taken["secret_bytes"])
        assert taken["plain"] == "", "the impostor on %s read %r" % (form, taken["plain"][:200])
        shown = tree.name(reason) + " " + tree.text(reason)
        assert "127.0.0.1:%d" % road.standin_port in shown, "the refusal does not name the address: %r" % shown
        road.screenshot("refused-on-" + form)
    # Still signed in, and the model was asked nothing more.
    assert road.find("text", "Email") is None, "the app asks to sign in again"
    assert len(road.upstream.chat_requests()) == asked, "the model was asked again"

    road.keys("ctrl+q")
    road.wait_until(lambda: not road.app.running(), "the app to end")


if os.geteuid() != 0:
    # Becoming another user needs root; CI runs the roads so.
    print("e2e: the impostor road needs root to become another user", file=sys.stderr)
    sys.exit(1 if os.environ.get("CI") else 77)
harness.run(walk)
