"""Waits for a program to show a pop-up menu and prints the texts of its items, as a JSON list.

usage: shown_menu.py PROGRAM [SECONDS] [--closed]

Reads the menus of the program named PROGRAM over the accessibility bus, as a screen reader
would. Prints once a menu of at least one item is showing; exits 1 when none shows within
SECONDS (30 unless given). With --closed it waits instead until no menu of PROGRAM shows.
"""
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except GLib.Error:
        return False


def shown_menus(node, depth=0):
    """Every showing menu under `node` with the texts of its items."""
    found = []
    try:
        if node.get_role() == Atspi.Role.MENU and showing(node):
            items = [node.get_child_at_index(i) for i in range(node.get_child_count())]
            texts = [i.get_name() for i in items if i is not None and showing(i)]
            if texts:
                found.append(texts)
        if depth < 30:
            for i in range(node.get_child_count()):
                child = node.get_child_at_index(i)
                if child is not None:
                    found += shown_menus(child, depth + 1)
    except GLib.Error:
        pass  # the node went away while it was read
    return found


def menus_of(program):
    desktop = Atspi.get_desktop(0)
    menus = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == program:
            menus += shown_menus(app)
    return menus


def main():
    args = [a for a in sys.argv[1:] if a != "--closed"]
    closed = "--closed" in sys.argv
    program = args[0]
    deadline = time.monotonic() + (float(args[1]) if len(args) > 1 else 30)
    while time.monotonic() < deadline:
        menus = menus_of(program)
        if closed and not menus:
            return 0
        if menus and not closed:
            print(json.dumps(menus[0], ensure_ascii=False))
            return 0
        time.sleep(0.1)
    print(f"shown_menu: the menus of {program} when time ran out: {menus_of(program)}",
          file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
