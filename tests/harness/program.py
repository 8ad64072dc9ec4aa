# SPDX-License-Identifier: MIT
"""Quenlar as the end-to-end tests meet it from outside: its report server, its windows on the
X server, its widgets as a screen reader reads them, and what its tray tells of the figures
(the StatusNotifierItem protocol itself: sni.py)."""

import ipaddress
import json
import os
import re
import subprocess
import urllib.parse

import pyatspi
from gi.repository import Atspi
from Xlib import error

from checks import Failure, wait_for
from sni import item_tooltip, menu_rows
from xwindows import children, click, viewable, wm_class

ACCESSIBLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "accessible.py")
# The sample report the demo serves, its one line.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo",
                       "sample-report"), "rb") as sample:
    REPORT_A = sample.readline().rstrip(b"\n")
REPORT_B = b"eth0 2026-12-21 up 43d 0.36 max 450.25 today 5.91 GiB month 93.64 GiB"
# The entries of its tray menu, in order.
MENU_LABELS = ["Show", "Quit"]


# The window's captions, in its order, which the tray's tooltip and menu use too.
CAPTIONS = ["Today's Usage", "Computed Monthly Max", "Current Monthly Usage"]


def shown(today, maximum, month, button):
    """The window's widgets as a screen reader reads them, in order: (role, name)."""
    return [widget for caption, value in zip(CAPTIONS, (today, maximum, month))
            for widget in ((pyatspi.ROLE_LABEL, caption), (pyatspi.ROLE_LABEL, value))] \
        + [(pyatspi.ROLE_PUSH_BUTTON, button)]


def tray_lines(today, maximum, month):
    """The figures as the tray's tooltip and menu give them, a line each: the caption, then
    the report's text kept apart from it (bidi isolates)."""
    return [f"{caption}: \u2068{value}\u2069"
            for caption, value in zip(CAPTIONS, (today, maximum, month))]


STARTING = shown("", "", "", "Loading")
FIGURES_A = shown("3.47 GiB", "400.00 GiB", "87.20 GiB", "Hide")
FIGURES_B = shown("5.91 GiB", "450.25 GiB", "93.64 GiB", "Hide")
# REPORT_A's figures as the tray tells them, and its month's share of the maximum (87.20 of
# 400.00, rounded).
TRAY_A = tray_lines("3.47 GiB", "400.00 GiB", "87.20 GiB") \
    + ["22 % of the computed monthly maximum"]
# What the tray tells past the figures once they are stale: since when (a time today).
STALE_LINE = re.compile(r"No new report since (\d{1,2}):(\d{2})")


def waiting(port):
    """The tray's tooltip before the first report, the address kept apart as report text is."""
    return "Quenlar\nWaiting for the first report from " \
        f"\u2068http://127.0.0.1:{port}/band/bnd.dat\u2069"


def write_report(path, report):
    with open(path + ".new", "wb") as f:
        f.write(report)
    os.replace(path + ".new", path)


def serve(session, server, port, report=None):
    """Starts the loopback report server: with report, served from a file read again for every
    request, whose name it returns once the server is up; without, the server's own sample."""
    path = None
    args = [server, str(port)]
    if report is not None:
        path = os.path.join(session.tmp, "report")
        write_report(path, report)
        args.append(path)
    # A server started again writes on after the first one's lines.
    start = len(session.log("server.log")) if os.path.exists(
        os.path.join(session.tmp, "server.log")) else 0
    server = session.start(args, "server.log")

    def serving():
        # A server that cannot listen (its port in use) ends at once, saying why.
        if server.poll() is not None:
            raise Failure(f"the report server ended with {server.returncode}: "
                          f"{session.log('server.log')[start:].strip()}")
        return "serving" in session.log("server.log")[start:]
    wait_for("the report server", serving, 10)
    return path


def stop_serving(session, server):
    """Ends the session's report server (started from the program server), as when the
    machine that serves the report goes down; refreshes then fail until it serves again."""
    for proc in [p for p in session.procs if p.args[0] == server and p.poll() is None]:
        session.stop(proc)
        session.procs.remove(proc)


def hold_address(session, url):
    """Gives a sealed session the report address a build was made for, so that the report server
    can serve there and nothing leaves the session: the host's address on the session's own
    loopback, and a host name through the session's own hosts file (and a name server that
    nobody answers). Returns what the report server is to serve at, and the files mounted over,
    which end_address() gives back."""
    parts = urllib.parse.urlsplit(url)
    covered = []
    try:
        address = ipaddress.ip_address(parts.hostname)
    except ValueError:
        # A name: an address of the documentation's own range, through files of the session's.
        address = ipaddress.ip_address("192.0.2.1")
        files = {"hosts": f"127.0.0.1 localhost\n::1 localhost\n{address} {parts.hostname}\n",
                 "resolv.conf": "nameserver 127.0.0.153\n",
                 "nsswitch.conf": "passwd: files\ngroup: files\nhosts: files dns\n"}
        for name, text in files.items():
            path = os.path.join(session.tmp, name)
            with open(path, "w") as f:
                f.write(text)
            subprocess.run(["mount", "--bind", path, "/etc/" + name], check=True)
            covered.append("/etc/" + name)
    # On the loopback, not a dummy interface: a container's kernel may have no dummy module.
    subprocess.run(["ip", "address", "add", f"{address}/{address.max_prefixlen}", "dev", "lo"]
                   + (["nodad"] if address.version == 6 else []), check=True)
    host = f"[{address}]" if address.version == 6 else str(address)
    netloc = host + (f":{parts.port}" if parts.port else "")
    return urllib.parse.urlunsplit(("http", netloc, parts.path, "", "")), covered


def end_address(covered):
    for path in covered:
        subprocess.run(["umount", path], check=True)


def requests(session):
    """The requests the report server has had, at whatever path it serves."""
    return sum(line.startswith("GET ") for line in session.log("server.log").splitlines())


def minutes_apart(match, when):
    """How many minutes an HH:MM that a regular expression matched lies from the time when."""
    minutes = int(match[1]) * 60 + int(match[2]) - when.tm_hour * 60 - when.tm_min
    return min(minutes % 1440, -minutes % 1440)


def tells_report_a(lines, since=None):
    """Whether lines are what the tray tells of REPORT_A: its figures, the month's share of the
    maximum, and only when the figures are stale (since the time when, a struct_time) the line
    that says since when."""
    if lines is None or lines[:len(TRAY_A)] != TRAY_A:
        return False
    rest = lines[len(TRAY_A):]
    if since is None:
        return rest == []
    stale = STALE_LINE.fullmatch(rest[0]) if len(rest) == 1 else None
    return stale is not None and minutes_apart(stale, since) <= 1


def menu_lines(bus, item):
    """The lines a tray menu tells above its separator, Show and Quit, all disabled; None
    when it has another shape."""
    rows = menu_rows(bus, item)
    if rows[-3:] != [None, ("Show", True), ("Quit", True)] \
            or any(row is None or row[1] for row in rows[:-3]):
        return None
    return [label for label, _ in rows[:-3]]


def tooltip_lines(bus, item):
    """The tooltip's lines past its first, "Quenlar"; None for any other tooltip."""
    tip = item_tooltip(bus, item)
    lines = tip[0].split("\n") if tip else []
    return lines[1:] if lines[:1] == ["Quenlar"] else None


def startup_wm_class(entry):
    with open(entry, encoding="utf-8") as f:
        found = re.findall(r"^StartupWMClass=(.*)$", f.read(), re.M)
    return found[0] if len(found) == 1 else None


def quenlar_windows(x):
    """(main window or None, XEmbed icon windows) anywhere in the tree: a window manager puts
    the main window in a frame, and the icon lives in the tray, untitled."""
    main, icons = None, []
    stack = [(w, True) for w in children(x.screen().root)]
    while stack:
        window, top = stack.pop()
        stack.extend((w, False) for w in children(window))
        if wm_class(window) != ("quenlar", "Quenlar"):
            continue
        try:
            attributes, title = window.get_attributes(), window.get_wm_name()
        except Exception:
            continue
        if title == "Quenlar" and not attributes.override_redirect:
            main = window
        elif not title and not top:
            icons.append(window)
    return main, icons


def mapped_window(x):
    """The main window once it is mapped, or None."""
    main = quenlar_windows(x)[0]
    return main if main and viewable(main) else None


def wait_for_window(x, quenlar, timeout):
    """The main window once it is mapped; a timeout says how far the program and its window
    had got."""
    return wait_for("the window", lambda: mapped_window(x), timeout,
                    state=lambda: startup_state(x, quenlar))


def startup_state(x, quenlar):
    """What the program was doing, and what of its window the X server had."""
    if quenlar.poll() is not None:
        return f"the program ended with {quenlar.returncode}"
    try:
        with open(f"/proc/{quenlar.pid}/stat") as f:
            state = f.read().rpartition(")")[2].split()[0]
        waits = []
        for task in sorted(os.listdir(f"/proc/{quenlar.pid}/task")):
            with open(f"/proc/{quenlar.pid}/task/{task}/wchan") as f:
                waits.append(f.read() or "-")
    except OSError as e:
        return f"the program's state unread: {e}"
    try:
        main = quenlar_windows(x)[0]
        if not main:
            window = "no window of its own on the screen"
        else:
            parent = main.query_tree().parent
            mapped = ("unmapped", "mapped in an unmapped parent",
                      "viewable")[main.get_attributes().map_state]
            window = (f"its window made, {mapped}, in "
                      f"{'the root' if parent.id == x.screen().root.id else 'a frame'}")
    except error.XError as e:
        window = f"its window unread: {e}"
    return f"the program in state {state}, its threads waiting in {', '.join(waits)}; {window}"


def docked_icon(x):
    """The one XEmbed icon once it is mapped in a tray, or None."""
    icons = quenlar_windows(x)[1]
    return icons[0] if len(icons) == 1 and viewable(icons[0]) else None


def top_windows(x):
    """Quenlar's mapped main windows among the root's children (with no window manager)."""
    return [w for w in children(x.screen().root)
            if wm_class(w) == ("quenlar", "Quenlar") and w.get_wm_name() == "Quenlar"
            and viewable(w)]


def accessible(env, *args):
    """accessible.py on Quenlar's windows, run in env (whose session bus leads to the
    accessibility bus)."""
    return subprocess.run(["/usr/bin/python3", ACCESSIBLE, args[0], "Quenlar", *args[1:]],
                          env=env, capture_output=True, text=True, timeout=30)


def read_windows(env):
    """The windows of the application Quenlar as a screen reader finds them."""
    result = accessible(env, "windows")
    if result.returncode != 0:
        raise Failure("reading the window through AT-SPI failed: " + result.stderr)
    return json.loads(result.stdout)


def press_by_name(env, name):
    """Presses the push button of that name as a screen reader's user does; whether it took
    the action."""
    return accessible(env, "press", name).returncode == 0


def read_window(env, showing=True):
    """The one showing Quenlar window, or None; with showing False, the one hidden window, and
    with None the one window, whatever its state. Qt names a minimised window "" (and still
    calls it showing), so only a showing window is known by its title."""
    windows = [w for w in read_windows(env) if showing in (None, w["showing"])
               and (w["title"] == "Quenlar" or not showing)]
    return windows[0] if len(windows) == 1 else None


def widgets(window):
    return [(Atspi.Role(role), name) for role, name, _ in window["widgets"]] if window \
        else None


def expect_figures(env, expected, what, timeout=5, showing=True):
    """Waits until the window reads as expected; fails with what it read last."""
    seen = [None]

    def matches():
        seen[0] = widgets(read_window(env, showing))
        return seen[0] == expected

    try:
        wait_for(what, matches, timeout)
    except Failure:
        raise Failure(f"{what}: read {seen[0]}, expected {expected}") from None


def button(env):
    """(its extents, the window's) of the showing window's one push button, or None."""
    window = read_window(env)
    found = [e for role, _, e in window["widgets"]
             if role == pyatspi.ROLE_PUSH_BUTTON] if window else []
    return (found[0], window["extents"]) if len(found) == 1 and window["extents"][2] > 0 \
        else None


def click_button(env, main):
    """Clicks the window's push button (Loading, then Hide) in its middle, where AT-SPI says it
    is. AT-SPI gives places in the layout's units, which the window's size in pixels scales."""
    (bx, by, bw, bh), (wx, wy, width, height) = wait_for("the button, through AT-SPI",
                                                         lambda: button(env), 5)
    geometry = main.get_geometry()
    sx, sy = geometry.width / width, geometry.height / height
    click(env, main, round((bx - wx + bw / 2) * sx), round((by - wy + bh / 2) * sy))
