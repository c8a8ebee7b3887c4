"""Reads a message window of the program over the accessibility bus, as a screen reader would.

usage: read_message.py PID

Waits for a shown alert or dialog of the process PID and prints one JSON object: its texts in
widget order, whether it is modal, and its buttons with their names and centres in screen
coordinates, for a test to click. Exits 1 on a time-out, with what it saw on standard error.
"""
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

DEADLINE = time.monotonic() + 120


def states(node):
    try:
        return node.get_state_set()
    except GLib.Error:
        return None  # gone


def windows(pid=None):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        try:
            if pid is not None and app.get_process_id() != pid:
                continue
        except GLib.Error:
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is not None:
                yield window


def message(pid):
    for window in windows(pid):
        try:
            if window.get_role() not in (Atspi.Role.ALERT, Atspi.Role.DIALOG):
                continue
        except GLib.Error:
            continue
        shown = states(window)
        if shown is not None and shown.contains(Atspi.StateType.SHOWING):
            return window
    return None


def walk(node, found):
    shown = states(node)
    if shown is None or not shown.contains(Atspi.StateType.SHOWING):
        return
    role = node.get_role()
    if role == Atspi.Role.LABEL:
        found["texts"].append(node.get_name())
    elif role == Atspi.Role.PUSH_BUTTON:
        box = node.get_extents(Atspi.CoordType.SCREEN)
        found["buttons"].append({"name": node.get_name(),
                                 "at": [box.x + box.width // 2, box.y + box.height // 2]})
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, found)


def main():
    pid = int(sys.argv[1])
    while time.monotonic() < DEADLINE:
        window = message(pid)
        if window is not None:
            found = {"texts": [], "buttons": [],
                     "modal": states(window).contains(Atspi.StateType.MODAL)}
            try:
                walk(window, found)
            except GLib.Error:
                time.sleep(0.1)
                continue  # it changed while it was read
            # A button is placed once the window is laid out.
            if found["buttons"] and all(b["at"][0] > 0 for b in found["buttons"]):
                print(json.dumps(found, ensure_ascii=False))
                return
        time.sleep(0.1)
    seen = []
    for window in windows():
        try:
            seen.append(f"{window.get_role_name()} {window.get_name()!r}")
        except GLib.Error:
            pass
    sys.exit(f"read_message: no shown message of process {pid}; windows: {seen}")


if __name__ == "__main__":
    main()
