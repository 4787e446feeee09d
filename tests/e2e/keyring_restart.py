#!/usr/bin/python3
"""The keyring's daemon restarts while the app runs. Back unlocked, the next
chat is answered without a restart of the app. Back locked, with its unlock
prompt cancelled: the chat says the keyring is locked (never that the user
must sign in again) and no request reaches the stand-in without its token;
once the keyring is unlocked, Retry is answered. A start with the keyring
locked and the unlock cancelled keeps the saved sign-in and offers Try
Again, which signs in once the keyring is unlocked."""

import time
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Text  # noqa: E402

LOCKED = "The keyring is locked: Tandro cannot read your sign-in"
UNAUTHORIZED = "Unauthorized"
CANCEL = re.compile(r"^_?Cancel$")


def prompter_pids():
    """The keyring's unlock prompts showing now (gcr-prompter processes)."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % entry) as comm:
                if comm.read().strip() == "gcr-prompter":
                    pids.append(int(entry))
        except OSError:
            continue
    return pids


def cancel_unlock_prompts_until(road, predicate, what):
    """Presses Cancel in every unlock prompt the keyring opens, as the user
    does, until `predicate` holds; at least one prompt must have shown."""
    from harness import tree

    cancelled = []

    def step():
        for pid in prompter_pids():
            button = tree.Tree(pid).find("push button", CANCEL)
            if button is not None:
                tree.press(button)
                cancelled.append(pid)
                return None
        return cancelled and predicate()

    road.wait_until(step, what)


def no_tokenless_request(road):
    """Nothing reached the stand-in without its token (it says so on its output)."""
    for name in sorted(os.listdir(road.output)):
        if name.startswith("app-") and name.endswith(".log"):
            log = road.read(os.path.join(road.output, name))
            assert ": no token" not in log, "a request reached the stand-in without its token (%s)" % name


def never_unauthorized(road):
    assert road.tree.find_text(UNAUTHORIZED) is None, "the window says %r" % UNAUTHORIZED


def walk(road):
    from harness import steps

    project = road.make_project("Alpha", {"Sources/App.swift": "let x = 1\n"})
    road.start_app()
    steps.sign_in(road)
    steps.choose_project(road, project)
    road.upstream.answer(Text("Before the restart."))
    steps.send(road, "First question")
    road.wait_until(lambda: road.tree.find_text("Before the restart."), "the first answer")

    # The daemon stops and a new one starts, unlocked: the next chat is answered.
    road.keyring.stop()
    road.keyring.start(unlock=True)
    road.upstream.answer(Text("After the restart."))
    steps.send(road, "Second question")
    road.wait_until(lambda: road.tree.find_text("After the restart."), "the answer after the keyring restarted")
    road.wait_until(lambda: not road.find("push button", "Stop"), "the answer to end")

    # Back locked, the unlock prompt cancelled: the keyring is said to be locked.
    road.keyring.stop()
    road.keyring.start(unlock=False)
    steps.send(road, "Third question")
    cancel_unlock_prompts_until(road, lambda: road.tree.find_text(LOCKED), "the chat to say the keyring is locked")
    road.screenshot("chat-keyring-locked")
    # Said once, on the failed answer beside its Retry: no notice at the top repeats it.
    time.sleep(0.5)
    assert not road.find("push button", "Dismiss"), "a notice repeats the failed answer's reason"
    never_unauthorized(road)
    asked = len(road.upstream.chat_requests())
    assert asked == 2, "the model was asked %d times" % asked

    # Unlocked, Retry is answered.
    road.keyring.stop()
    road.keyring.start(unlock=True)
    road.upstream.answer(Text("Once unlocked."))
    road.press("push button", "Retry")
    road.wait_until(lambda: road.tree.find_text("Once unlocked."), "the answer after Retry")
    road.wait_until(lambda: not road.find("push button", "Stop"), "the answer to end")
    never_unauthorized(road)

    # A start with the keyring locked and the unlock cancelled keeps the sign-in.
    road.keys("ctrl+q")
    road.app.wait_exit()
    road.keyring.stop()
    road.keyring.start(unlock=False)
    road.start_app()
    cancel_unlock_prompts_until(road, lambda: road.tree.find_text(LOCKED) and road.find("push button", "Try Again"),
                                "the sign-in screen to say the keyring is locked, with Try Again")
    road.screenshot("start-keyring-locked")
    never_unauthorized(road)
    assert len(road.keyring.items()) >= 2, "the saved sign-in left the keyring"

    road.keyring.stop()
    road.keyring.start(unlock=True)
    road.press("push button", "Try Again")
    steps.wait_signed_in(road)
    road.upstream.answer(Text("Signed in again."))
    steps.send(road, "Fourth question")
    road.wait_until(lambda: road.tree.find_text("Signed in again."), "the answer after Try Again")
    no_tokenless_request(road)


harness.run(walk)
