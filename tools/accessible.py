#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What a screen reader finds on the session's accessibility bus, printed as JSON. Run it with
the session's environment.

  accessible.py windows APP   the windows of the application named APP: for each its title,
                              whether it is showing, and the role and name of every widget in
                              it, in tree order
  accessible.py tooltips      every tooltip showing, of any application: its text, and the
                              text attributes (bold, colour, ...) of each run that has any
                              beyond the tooltip's defaults"""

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


def formatted_runs(text):
    """Runs of text whose attributes differ from the defaults, as [start, end, attributes]."""
    runs, offset = [], 0
    defaults = set(text.getDefaultAttributes().split(", ")) - {""}
    while offset < text.characterCount:
        attributes, start, end = text.getAttributeRun(offset, False)
        if end <= offset:
            break
        extra = set(attributes.split(", ")) - {""} - defaults
        if extra:
            runs.append([start, end, sorted(extra)])
        offset = end
    return runs


def tooltips():
    found = []
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        for node in descendants(app):
            if not node.getState().contains(pyatspi.STATE_SHOWING):
                continue
            if node.getRole() != pyatspi.ROLE_TOOL_TIP:
                continue
            # GTK puts the tooltip's text in a label inside it.
            for part in [node, *descendants(node)]:
                try:
                    text = part.queryText()
                except NotImplementedError:
                    continue
                if text.characterCount:
                    found.append({"application": app.name,
                                  "text": text.getText(0, -1),
                                  "formatted": formatted_runs(text)})
    return found


def main():
    if sys.argv[1:2] == ["windows"] and len(sys.argv) == 3:
        result = windows(sys.argv[2])
    elif sys.argv[1:] == ["tooltips"]:
        result = tooltips()
    else:
        sys.exit(__doc__)
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
