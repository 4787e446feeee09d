"""Steps of the app's own road that many roads walk: signing in, choosing
the project folder, sending a message. Each has a form that uses the
accessibility tree's actions where a mouse user would click, and a form
that uses the keyboard alone."""

import os
import re

from . import tree

EMAIL = "new@example.com"
PASSWORD = "anything"


def sign_in(road, email=EMAIL, password=PASSWORD):
    """Signs in on the sign-in screen: types into its fields, presses Sign In."""
    tree.focus(road.wait_for("text", "Email"))
    road.wait_focus("text", "Email")
    road.type(email)
    tree.focus(road.wait_for("password text", "Password"))
    road.wait_focus("password text", "Password")
    road.type(password)
    road.press("push button", "Sign In")
    wait_signed_in(road)


def sign_in_by_keys(road, email=EMAIL, password=PASSWORD):
    """Signs in by keyboard: the screen focuses the e-mail field; Tab, Return."""
    road.wait_focus("text", "Email")
    road.type(email)
    road.keys("Tab")
    road.wait_focus("password text", "Password")
    road.type(password)
    road.keys("Return")
    wait_signed_in(road)


def wait_signed_in(road, timeout=60):
    """Waits until the sign-in screen has given way to the chat or the project chooser."""
    road.wait_until(lambda: road.find("push button", "Choose Project Folder") or road.find("text", "Message"),
                    "the chat or the project chooser after signing in", timeout)


def choose_project(road, folder):
    """Chooses the project folder through the welcome view's chooser: types
    the folder's path into the dialog's Directory field."""
    road.press("push button", "Choose Project Folder")
    dialog = road.wait_for("dialog", "Select Project Folder")
    tree.focus(road.wait_for("text", "Directory:", within=dialog))
    road.wait_focus("text", "Directory:")
    road.type(folder)
    road.keys("Return")
    wait_project_open(road, folder)


def choose_project_by_keys(road, folder):
    """The same by keyboard: the welcome view focuses its button; Space opens
    the chooser, whose Directory field has the focus."""
    road.wait_focus("push button", "Choose Project Folder")
    road.keys("space")
    road.wait_for("dialog", "Select Project Folder")
    road.wait_focus("text", "Directory:")
    road.type(folder)
    road.keys("Return")
    wait_project_open(road, folder)


def wait_project_open(road, folder, timeout=60):
    """Waits until the header names the project and the prompt shows."""
    name = os.path.basename(folder.rstrip("/"))
    road.wait_for("push button", name, timeout)
    road.wait_for("text", "Message", timeout)


def send(road, text):
    """Types a message into the prompt and sends it with Return."""
    road.focus_in_window("text", "Message")
    road.type(text)
    road.keys("Return")


def add_custom_model(road, name, url, model_id=None, key=None):
    """Adds a Custom Model of the user-key route through Settings → Custom
    Providers → Custom Models → Add Model (by default the scripted model:
    its id and the tests' fake key), then closes Settings with Escape."""
    from .upstream import FAKE_PROVIDER_KEY, MODEL
    road.press("push button", "Settings")
    road.press("page tab", "Custom Providers")
    road.press("push button", "Custom Models")
    road.press("push button", "Add Model")
    sheet = road.wait_until(lambda: next((n for n in road.tree.find_all("dialog")
                                          if road.find("text", "Model ID", within=n)), None), "the Add Model sheet")
    for role, label, value in (("text", "Model Name", name), ("text", "Model ID", model_id or MODEL),
                               ("text", "Base URL", url), ("password text", "API Key", key or FAKE_PROVIDER_KEY)):
        tree.focus(road.wait_for(role, label, within=sheet))
        road.wait_focus(role, label)
        road.type(value)
    # The sheet's confirm reads "Update" once a name is typed.
    road.press("push button", "Update", within=sheet)
    road.wait_for("label", name)
    road.keys("Escape")
    road.wait_gone("dialog", "Settings")


def choose_model(road, name, current=None):
    """Chooses a model in the footer's model picker, the button named
    "Model: " and the model in use (`current`; by default the stand-in's,
    relaying to the scripted model), from its list of models."""
    from .upstream import MODEL
    road.press("push button", "Model: " + (current or "Stand-in → " + MODEL))
    road.wait_for("text", "Search Models")
    road.press("list item", name, within=road.wait_for("list", "Models"))
    road.wait_for("push button", "Model: " + name)


def tab_to(road, role, name, backwards=False, limit=80):
    """Moves the focus with Tab (Shift+Tab when `backwards`) until it is on
    the control of that role and name, as a keyboard user does; fails when
    it is not reached in `limit` presses. A field that keeps Tab for itself
    says so (the prompt): Ctrl+Tab leaves it, as its description says."""
    seen = []
    for _ in range(limit):
        node = road.focused()
        if node is not None and tree.role(node) == role and (name is None or tree.name(node) == name):
            return node
        seen.append("%s %r" % (tree.role(node), tree.name(node)) if node is not None else "nothing")
        before = _where(node)
        key = "shift+Tab" if backwards else "Tab"
        if node is not None and "Ctrl+Tab" in tree.description(node):
            key = "ctrl+" + key
        road.keys(key)
        # The next look must see where this press put the focus.
        road.wait_until(lambda: _where(road.focused()) != before, "Tab to move the focus from %s" % seen[-1], 10)
    raise road_failure("%s %r is not reached by %s; the focus went through: %s" % (
        role, name, "Shift+Tab" if backwards else "Tab", ", ".join(dict.fromkeys(seen))))


def _where(node):
    if node is None:
        return None
    try:
        return tree.role(node), tree.name(node), tree.extents(node)
    except Exception:  # It went while we looked.
        return None


def road_failure(text):
    from .road import RoadFailure
    return RoadFailure(text)
