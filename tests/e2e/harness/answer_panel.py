"""Answers the program's GTK file panel as a user would, waiting on what the panel shows.

usage: answer_panel.py PATH

Waits for a file chooser to show, opens its location entry (ctrl+L, typed into the panel's window
with xdotool on X11, or, when TAVRIN_E2E_TYPE_KEYS names a command that types a key combination
through a Wayland compositor, with that once the panel has the keyboard focus) when it has none, puts
PATH into the entry, checks that the entry holds it, and presses the accept button once that is
sensitive. It reads the panel over the accessibility bus, so it never types into a panel that is
not ready, and no keystroke can be lost or garbled on a busy machine. Exits 0 once the panel has
gone, 1 on a time-out (with what it saw on standard error).
"""
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

DEADLINE = time.monotonic() + 300
ACCEPT = ("Open", "Save")


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except GLib.Error:
        return False  # gone


def find(node, match, depth=0):
    """The first node under `node` (depth first) for which `match` holds."""
    try:
        if match(node):
            return node
        if depth > 40 or node.get_role() in (Atspi.Role.TABLE, Atspi.Role.LIST_BOX):
            return None
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                found = find(child, match, depth + 1)
                if found is not None:
                    return found
    except GLib.Error:
        return None  # the node went away while it was read
    return None


def wait_for(what, probe):
    while time.monotonic() < DEADLINE:
        found = probe()
        if found is not None:
            return found
        time.sleep(0.1)
    sys.exit(f"answer_panel: timed out waiting for {what}")


def panel():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is not None and window.get_role() == Atspi.Role.FILE_CHOOSER and showing(window):
                return window
    return None


def panel_window():
    """The X window of the shown panel: GTK gives file panels the role GtkFileChooserDialog."""
    listed = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ".*"],
                            capture_output=True, text=True).stdout.split()
    for window in listed:
        role = subprocess.run(["xprop", "-id", window, "WM_WINDOW_ROLE"],
                              capture_output=True, text=True).stdout
        if '"GtkFileChooserDialog"' in role:
            return window
    return None


def active(window):
    try:
        return window.get_state_set().contains(Atspi.StateType.ACTIVE)
    except GLib.Error:
        return False


def entry(chooser):
    return find(chooser, lambda n: n.get_role() == Atspi.Role.TEXT and showing(n) and
                n.get_state_set().contains(Atspi.StateType.EDITABLE))


def accept_button(chooser):
    return find(chooser, lambda n: n.get_role() == Atspi.Role.PUSH_BUTTON and
                n.get_name() in ACCEPT and showing(n) and
                n.get_state_set().contains(Atspi.StateType.SENSITIVE))


def main():
    path = sys.argv[1]
    chooser = wait_for("a file panel", panel)
    text = entry(chooser)
    if text is None:
        # An open panel shows its location entry on ctrl+L, typed into the panel's own window.
        type_keys = os.environ.get("TAVRIN_E2E_TYPE_KEYS")
        if type_keys:
            # A Wayland client cannot focus a window: the compositor gives new windows the focus.
            wait_for("the panel to have the keyboard focus", lambda: True if active(chooser) else None)
            # Keys that come while the panel still sets itself up may be dropped: ctrl+L again
            # while no entry shows (it would hide a shown entry only once that has the focus).
            def typed():
                subprocess.run(type_keys.split() + ["ctrl+l"], check=False)
                until = time.monotonic() + 5
                while time.monotonic() < until:
                    found = entry(chooser)
                    if found is not None:
                        return found
                    time.sleep(0.1)
                return None
            text = wait_for("the location entry", typed)
        else:
            window = wait_for("the panel's window", panel_window)
            subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+l"], check=False)
            text = wait_for("the location entry", lambda: entry(chooser))
    # The panel may still change the entry while it settles (a folder loading, completion), so
    # the path goes in again until it holds and the accept button takes it.
    def ready():
        if text.get_text(0, -1) != path:
            text.set_text_contents(path)
            return None
        return accept_button(chooser)
    wait_for("the path in the entry and the accept button", ready).do_action(0)
    wait_for("the panel to close", lambda: True if not showing(chooser) else None)

if __name__ == "__main__":
    main()
