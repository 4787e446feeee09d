"""What the first road and its keyboard twin share: the project, the
model's answers, and the checks on git, the store and the keyring."""

import json

GREETER = "Sources/Greeter.swift"
WELCOME = "Sources/Welcome.swift"
GREETER_BEFORE = 'struct Greeter {\n    func greet() -> String { "Hi" }\n}\n'
GREETER_AFTER = 'struct Greeter {\n    func greet() -> String { "Hello, world" }\n}\n'
WELCOME_TEXT = 'enum Welcome {\n    static let text = "Hello, world"\n}\n'
FIRST_QUESTION = "Make the greeting friendlier"
SECOND_QUESTION = "Add a welcome text"
COMMIT_MESSAGE = "Add a welcome text"
EDIT_ANSWER = "Here is the change:\n```@tandro:edit(%s)\n%s```@tandro:end\nDone." % (GREETER, GREETER_AFTER)
CREATE_ANSWER = "A welcome type:\n```@tandro:create(%s)\n%s```@tandro:end\n" % (WELCOME, WELCOME_TEXT)




def check_committed(road, project):
    """The commit holds the new file alone, with the message typed, and
    the header names it."""
    road.wait_until(lambda: COMMIT_MESSAGE in road.git(project, "log", "-1", "--format=%s"), "the commit in git")
    files = road.git(project, "show", "--name-only", "--format=", "HEAD").split()
    assert files == [WELCOME], "the commit holds %s" % files
    assert road.git(project, "status", "--porcelain") == "", "git sees changes after the commit"
    commit = road.git(project, "rev-parse", "--short", "HEAD").strip()
    road.wait_for("label", "Committed " + commit)


def _texts(content_data):
    return [part.get("text", "") for part in json.loads(content_data or "[]") if isinstance(part, dict)]


def check_saved_chat(road):
    """After the quit the store holds the one chat, its two questions and two answers."""
    chats = road.store("SELECT id, title FROM ChatEntity")
    assert [chat["title"] for chat in chats] == [FIRST_QUESTION], "the store's chats: %s" % chats
    messages = road.store("SELECT isFromUser, contentData FROM MessageEntity WHERE chatId = '%s' "
                          "ORDER BY timestamp" % chats[0]["id"])
    asked = [" ".join(_texts(m["contentData"])) for m in messages if m["isFromUser"]]
    answered = [m for m in messages if not m["isFromUser"]]
    assert asked == [FIRST_QUESTION, SECOND_QUESTION], "the stored questions: %s" % asked
    assert len(answered) == 2, "%d answers stored" % len(answered)
    # The session outlives the quit: its tokens are in the keyring.
    assert road.keyring.items(), "the keyring holds no item after the quit"


def still_signed_in(road):
    """At the next start the user is still signed in: the stand-in keeps
    the secret its tokens are signed with (and its certificate) from one
    start to the next, so the saved session is taken and the chat shows,
    never the sign-in screen, and nothing was refused."""
    found = road.wait_until(lambda: road.find("text", "Message") or road.find("text", "Email"),
                            "the chat or the sign-in screen at the next start")
    assert found.name == "Message", "the next start asks to sign in again:\n" + road.log_tail()
    assert "refused on renewal" not in road.log_tail(400), "the saved session was refused:\n" + road.log_tail()
