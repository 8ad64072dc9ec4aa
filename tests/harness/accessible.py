#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What a screen reader finds in the windows of one application, printed as JSON: for each window
its title, whether it is showing, its extents (x, y, width, height on the screen), and the role
(a number, as AT-SPI has it), name and extents of every widget in it, in tree order. Run it with
the session's environment (its session bus leads to the accessibility bus); it is a program of its
own because pyatspi finds the bus once, when it starts.

  accessible.py windows APP
  accessible.py press APP NAME   (does the first action of the push button of that name, as a
                                  screen reader's user does where there is no pointer)"""

import json
import sys

import pyatspi


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def extents(node):
    # Qt 6.4 answers in screen coordinates whatever it is asked.
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return [e.x, e.y, e.width, e.height]


def windows(name):
    found = []
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != name:
            continue
        for window in app:
            if window is None:
                continue
            found.append({"title": window.name,
                          "showing": window.getState().contains(pyatspi.STATE_SHOWING),
                          "extents": extents(window),
                          "widgets": [[int(w.getRole()), w.name, extents(w)]
                                      for w in descendants(window)]})
    return found


def press(name, button):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != name:
            continue
        for widget in descendants(app):
            if widget.getRole() == pyatspi.ROLE_PUSH_BUTTON and widget.name == button:
                return widget.queryAction().doAction(0)
    return False


def main():
    if sys.argv[1:2] == ["windows"] and len(sys.argv) == 3:
        json.dump(windows(sys.argv[2]), sys.stdout)
    elif sys.argv[1:2] == ["press"] and len(sys.argv) == 4:
        sys.exit(0 if press(sys.argv[2], sys.argv[3]) else 1)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
