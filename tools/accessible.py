#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What a screen reader finds in the windows of one application, printed as JSON: for each window
its title, whether it is showing, and the role and name of every widget in it, in tree order.
Run it with the session's environment (its session bus leads to the accessibility bus).

  accessible.py windows APP"""

import json
import sys

import pyatspi


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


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
                          "widgets": [[w.getRoleName(), w.name] for w in descendants(window)]})
    return found


def main():
    if sys.argv[1:2] != ["windows"] or len(sys.argv) != 3:
        sys.exit(__doc__)
    json.dump(windows(sys.argv[2]), sys.stdout)


if __name__ == "__main__":
    main()
