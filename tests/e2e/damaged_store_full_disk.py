#!/usr/bin/python3
"""A damaged store on a small file system (a tmpfs of its own as the data
folder) with less room left than its repair needs: the start says the store
is damaged, could not be repaired and where it is, and leaves it as it was.
With room made, the next start repairs it: every chat is back, and the
damaged file is kept under the name the notice gives."""

import hashlib
import os
import subprocess
import sys

# Nothing is written into the source tree (no __pycache__).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Text  # noqa: E402

QUESTIONS = ["What does the app do?", "Where are the tests?", "Which Swift version?"]
FILLER = "filler"


def _hash(path):
    with open(path, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


def _damage_an_index(road):
    """Overwrites one page of the messages' index with garbage: the check
    finds it, and no row of any table is lost with it."""
    pages = road.store("SELECT pageno FROM dbstat WHERE name IN (SELECT name FROM sqlite_schema WHERE type = 'index' "
                       "AND tbl_name = 'MessageEntity') ORDER BY pageno")
    assert pages, "the messages have no index page"
    page_size = road.store("PRAGMA page_size")[0]["page_size"]
    with open(road.store_path, "r+b") as store:
        store.seek((pages[0]["pageno"] - 1) * page_size)
        store.write(b"\xa5" * page_size)


def _fill(folder, leave):
    """Fills the file system of `folder` until `leave` bytes are free."""
    stats = os.statvfs(folder)
    free = stats.f_bavail * stats.f_frsize
    assert free > leave, "the file system has only %d bytes free" % free
    with open(os.path.join(folder, FILLER), "wb") as filler:
        filler.write(b"\0" * (free - leave))


def _stored_titles(road):
    return sorted(chat["title"] for chat in road.store("SELECT title FROM ChatEntity"))


def walk(road):
    from harness import steps

    project = road.make_project("Alpha", {"Sources/App.swift": "let x = 1\n"})
    data = os.path.dirname(road.store_path)
    os.makedirs(data, mode=0o700, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=0700", "tmpfs", data], check=True)
    try:
        road.start_app()
        steps.sign_in(road)
        steps.choose_project(road, project)
        for number, question in enumerate(QUESTIONS):
            if number:
                road.press("push button", "New Chat")
            road.upstream.answer(Text("Answer %d." % number))
            steps.send(road, question)
            road.wait_until(lambda n=number: road.tree.find_text("Answer %d." % n), "answer %d" % number)
            road.wait_until(lambda n=number: len(road.store("SELECT id FROM ChatEntity")) == n + 1,
                            "chat %d in the store" % number)
        road.keys("ctrl+q")
        assert road.app.wait_exit() == 0, "the app did not end cleanly:\n" + road.log_tail()
        assert _stored_titles(road) == sorted(QUESTIONS), "the store's chats: %s" % _stored_titles(road)

        _damage_an_index(road)
        damaged = _hash(road.store_path)
        _fill(data, os.path.getsize(road.store_path) // 2)

        # Too little room for the repair: nothing is changed, and the start says why and where.
        road.start_app()
        alert = road.wait_for("dialog", "Tandro Cannot Start")
        road.wait_until(lambda: road.tree.find_text("could not be repaired"), "the repair's failure")
        road.wait_until(lambda: road.tree.find_text(road.store_path), "where the damaged store is")
        road.wait_until(lambda: road.tree.find_text("tries the repair again at its next start"),
                        "that the next start repairs")
        road.screenshot("repair-failed")
        road.press("push button", "OK", within=alert)
        road.app.wait_exit()
        store_lines = [line for line in open(road.app.log, encoding="utf-8", errors="replace") if "[STORE]" in line]
        assert len(store_lines) <= 6, "the store logged %d lines:\n%s" % (len(store_lines), "".join(store_lines[-10:]))
        assert _hash(road.store_path) == damaged, "the damaged store was changed"
        left = sorted(name for name in os.listdir(data) if name.startswith("Tandro-"))
        assert left == [], "the failed repair left %s" % left

        # Room made: the next start repairs the store, and every chat is back.
        os.remove(os.path.join(data, FILLER))
        road.start_app()
        notice = road.wait_for("dialog", "Chat Store Repaired")
        kept = [name for name in os.listdir(data) if name.startswith("Tandro-damaged-") and name.endswith(".store")]
        assert len(kept) == 1, "the damaged files kept: %s" % kept
        kept_path = os.path.join(data, kept[0])
        road.wait_until(lambda: road.tree.find_text(kept_path), "the notice naming the damaged file")
        assert _hash(kept_path) == damaged, "the damaged file was changed"
        road.screenshot("repaired")
        road.press("push button", "OK", within=notice)
        road.wait_gone("dialog", "Chat Store Repaired")
        road.press("push button", "Chat History")
        for question in QUESTIONS:
            road.wait_for("list item", question)
        road.screenshot("every-chat-back")
        road.keys("Escape")
        road.keys("ctrl+q")
        assert road.app.wait_exit() == 0, "the app did not end cleanly:\n" + road.log_tail()
        assert _stored_titles(road) == sorted(QUESTIONS), "the store's chats: %s" % _stored_titles(road)
        assert road.store("PRAGMA quick_check")[0]["quick_check"] == "ok", "the repaired store is not sound"
    finally:
        road.stop_app()
        subprocess.run(["umount", "-l", data])


if os.geteuid() != 0:
    # Mounting a file system needs root; CI runs the roads so.
    print("e2e: this road mounts a file system and needs root", file=sys.stderr)
    sys.exit(1 if os.environ.get("CI") else 77)
harness.run(walk)
