#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Drives the real quenlar binary as a user would: a private Xvfb, a real XEmbed tray (trayer),
a private session bus and a loopback report server, all in a network namespace of its own. Reads
the window back as a screen reader does (AT-SPI) and with python3-xlib. Every process it starts
is ended with its process group, and the whole run gives up by itself after a fixed time."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from Xlib import X, Xatom, display, error, protocol

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from desktops import bus_call  # noqa: E402
from xsession import Session, private_network  # noqa: E402

ACCESSIBLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                          "accessible.py")
# When a scenario gives up as a whole, set as it starts; the desktop matrix sets none.
DEADLINE = None
# The sample report the demo serves, its one line.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo",
                       "sample-report"), "rb") as sample:
    REPORT_A = sample.readline().rstrip(b"\n")
REPORT_B = b"eth0 2026-12-21 up 43d 0.36 max 450.25 today 5.91 GiB month 93.64 GiB"


def shown(today, maximum, month, button):
    """The window's widgets as a screen reader reads them, in order."""
    return [["label", "Today's Usage"], ["label", today],
            ["label", "Computed Monthly Max"], ["label", maximum],
            ["label", "Current Monthly Usage"], ["label", month], ["push button", button]]


STARTING = shown("", "", "", "Loading")
FIGURES_A = shown("3.47 GiB", "400.00 GiB", "87.20 GiB", "Hide")
FIGURES_B = shown("5.91 GiB", "450.25 GiB", "93.64 GiB", "Hide")


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("ok:", what, flush=True)


def wait_for(what, condition, timeout):
    end = time.monotonic() + timeout
    if DEADLINE:
        end = min(end, DEADLINE)
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise Failure("timed out waiting for " + what)


def open_x(session, width, height, dpi=None):
    session.start_x(width, height)
    x = display.Display(session.env["DISPLAY"])
    if dpi:
        x.screen().root.change_property(x.intern_atom("RESOURCE_MANAGER"), Xatom.STRING, 8,
                                        f"Xft.dpi:\t{dpi}\n".encode())
        x.sync()
    return x


def start_quenlar(session, x, args, width, height):
    """Starts the program and waits for its window, which must have the client size given."""
    quenlar = session.start([args.quenlar], "quenlar.log")
    main = wait_for("the window", lambda: mapped_window(x), 15)
    geometry = main.get_geometry()
    check((geometry.width, geometry.height) == (width, height),
          f"window maps with a {width}x{height} client area")
    return quenlar, main


def children(window):
    # A window may go between being listed and being asked (a tray's, a menu's).
    try:
        return window.query_tree().children
    except error.BadWindow:
        return []


def wm_class(window):
    try:
        return window.get_wm_class()
    except Exception:
        return None


def wm_name(window):
    try:
        return window.get_wm_name()
    except error.BadWindow:
        return None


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
        except error.BadWindow:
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


def viewable(window):
    return window.get_attributes().map_state == X.IsViewable


def on_top(x, window, cover):
    """Whether window is stacked above cover among the root's children."""
    order = [w.id for w in children(x.screen().root)]
    return order.index(window.id) > order.index(cover.id)


def read_window(session):
    """The showing Quenlar window as a screen reader reads it, or None."""
    result = subprocess.run(["/usr/bin/python3", ACCESSIBLE, "windows", "Quenlar"],
                            env=session.env, capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise Failure("reading the window through AT-SPI failed: " + result.stderr)
    windows = [w for w in json.loads(result.stdout) if w["title"] == "Quenlar" and w["showing"]]
    return windows[0] if len(windows) == 1 else None


def expect_figures(session, expected, what, timeout=5):
    seen = []

    def matches():
        window = read_window(session)
        seen[:] = [window["widgets"] if window else None]
        return window and window["widgets"] == expected

    try:
        wait_for(what, matches, timeout)
    except Failure:
        raise Failure(f"{what}: read {seen[0]}, expected {expected}") from None
    check(True, what)


def startup_wm_class(entry):
    with open(entry, encoding="utf-8") as f:
        found = re.findall(r"^StartupWMClass=(.*)$", f.read(), re.M)
    return found[0] if len(found) == 1 else None


def click(session, window, x, y):
    subprocess.run(["xdotool", "mousemove", "--window", str(window.id), str(x), str(y),
                    "click", "1"], env=session.env, check=True, timeout=10)


def click_hide(session, main):
    """The button, at 208,104 and 75x25 in the window."""
    click(session, main, 245, 116)


def click_center(session, window):
    geometry = window.get_geometry()
    click(session, window, geometry.width // 2, geometry.height // 2)


def close_window(x, window):
    """What the window manager sends when the user closes a window."""
    protocols = x.intern_atom("WM_PROTOCOLS")
    delete = x.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event)
    x.sync()


def requests(session):
    return session.log("server.log").count("GET /band/bnd.dat")


def write_report(path, report):
    with open(path + ".new", "wb") as f:
        f.write(report)
    os.replace(path + ".new", path)


def serve(session, args, report):
    """Serves report from a file, read again for every request, and returns the file's name
    once the server is up."""
    path = os.path.join(session.tmp, "report")
    write_report(path, report)
    session.start([args.server, str(args.port), path], "server.log")
    wait_for("the report server", lambda: "serving" in session.log("server.log"), 10)
    return path


def tray_scenario(session, args):
    x = open_x(session, 1280, 1024)
    session.start_bus()
    session.start_accessibility()
    report = serve(session, args, REPORT_A)

    # The program comes up before the tray, as it may at login.
    started = time.monotonic()
    quenlar, main = start_quenlar(session, x, args, 299, 139)
    # Docks and task bars tie the window to the desktop entry by this.
    check(startup_wm_class(args.desktop_entry) == wm_class(main)[1],
          f"the desktop entry's StartupWMClass is the window's class, {wm_class(main)[1]}")
    expect_figures(session, STARTING,
                   "three captions, no values and Loading before the first tick")
    check(requests(session) == 0, "no request before the first tick")

    session.start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                   "--height", "32", "--transparent", "false", "--tint", "0x404040"],
                  "trayer.log")
    icon = wait_for("the tray icon to dock",
                    lambda: (lambda i: len(i) == 1 and viewable(i[0]) and i[0])(
                        quenlar_windows(x)[1]), 15)
    check(True, "tray icon docked in trayer after the program started")

    wait_for("the first refresh", lambda: requests(session) >= 1, 15)
    check(time.monotonic() - started > 9, "first refresh about 10 s after start")
    expect_figures(session, FIGURES_A, "window shows the served figures and Hide")

    click_hide(session, main)
    wait_for("the window to hide", lambda: not viewable(main), 5)
    check(quenlar.poll() is None, "the button hides the window; the program runs on")

    write_report(report, REPORT_B)
    seen = requests(session)
    wait_for("a refresh while hidden", lambda: requests(session) > seen, 12)
    time.sleep(0.5)
    click_center(session, icon)
    wait_for("the window to come back", lambda: viewable(main), 5)
    expect_figures(session, FIGURES_B, "tray click brings the window back with new figures")

    # A window over ours: a tray click must bring ours to the front, not hide it.
    root = x.screen().root
    cover = root.create_window(400, 400, 600, 300, 0, x.screen().root_depth,
                               background_pixel=x.screen().white_pixel)
    cover.map()
    x.sync()
    wait_for("the cover to be on top", lambda: viewable(cover) and on_top(x, cover, main), 5)
    click_center(session, icon)
    wait_for("the window to rise", lambda: on_top(x, main, cover), 5)
    check(viewable(main), "tray click raises a covered window and keeps it shown")
    cover.destroy()
    x.sync()

    # A second start while hidden hands over to the running one and leaves.
    click_hide(session, main)
    wait_for("the window to hide", lambda: not viewable(main), 5)
    second = session.start([args.quenlar], "second.log")
    check(second.wait(15) == 0, "a second start exits with status 0")
    wait_for("the first window to come back", lambda: viewable(main), 5)
    check(len(quenlar_windows(x)[1]) == 1, "a second start leaves one tray icon")
    check(quenlar.poll() is None, "the first instance runs on")

    close_window(x, main)
    check(quenlar.wait(10) == 0, "closing the window ends the program with status 0")


def sni_items(session):
    reply = bus_call(session, "--dest=org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                     "org.freedesktop.DBus.Properties.Get", "string:org.kde.StatusNotifierWatcher",
                     "string:RegisteredStatusNotifierItems")
    return re.findall(r'string "([^"]+)"', reply)


def sni_scenario(session, args):
    """The StatusNotifierItem path, as GNOME's AppIndicator extension, KDE and Xfce take it."""
    x = open_x(session, 1280, 1024)
    session.start_bus()
    session.start([args.server, str(args.port)], "server.log")
    session.start(["xfce4-panel", "--disable-wm-check"], "panel.log")
    wait_for("the panel's StatusNotifierWatcher", lambda: "RegisteredStatusNotifierItems" in
             bus_call(session, "--dest=org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                      "org.freedesktop.DBus.Introspectable.Introspect"), 20)

    quenlar, main = start_quenlar(session, x, args, 299, 139)
    items = wait_for("the item to register", lambda: sni_items(session), 10)
    check(len(items) == 1, "one StatusNotifierItem registered with the panel")
    check(quenlar_windows(x)[1] == [], "no XEmbed icon next to it")
    service, path = items[0].split("/", 1)
    path = "/" + path

    def props():
        return bus_call(session, "--dest=" + service, path,
                        "org.freedesktop.DBus.Properties.GetAll",
                        "string:org.kde.StatusNotifierItem")

    check('string "Quenlar\nWaiting for the first report"' in props(),
          "the item's tooltip waits for the first report")
    menu = re.search(r'string "Menu"\s+variant\s+object path "([^"]+)"', props())
    check(menu is not None, "the item exports a menu")
    layout = bus_call(session, "--dest=" + service, menu.group(1),
                      "com.canonical.dbusmenu.GetLayout", "int32:0", "int32:-1", "array:string:")
    labels = re.findall(r'string "label"\s+variant\s+string "([^"]*)"', layout)
    check(labels == ["Show", "Quit"], "the menu offers Show and Quit")

    # After the first refresh the tooltip carries the figures and when they came.
    updated = wait_for("the tooltip to show the figures", lambda: re.search(
        r'string "Quenlar\nToday\'s Usage: 3.47 GiB\nComputed Monthly Max: 400.00 GiB\n'
        r'Current Monthly Usage: 87.20 GiB\nUpdated (\d\d?):(\d\d)"', props()), 15)
    now = time.localtime()
    minutes = (int(updated.group(1)) * 60 + int(updated.group(2)) - now.tm_hour * 60 - now.tm_min)
    check(minutes % 1440 in (0, 1439), "the tooltip says the figures came just now")

    click_hide(session, main)
    wait_for("the window to hide", lambda: not viewable(main), 5)
    # What the panel calls when the icon is clicked.
    bus_call(session, "--dest=" + service, path, "org.kde.StatusNotifierItem.Activate",
             "int32:0", "int32:0")
    wait_for("the window to come back", lambda: viewable(main), 5)
    check(quenlar.poll() is None, "activating the item brings the window back")

    close_window(x, main)
    check(quenlar.wait(10) == 0, "closing the window ends the program with status 0")


def client_windows(x):
    """The window manager's list of client windows."""
    root = x.screen().root
    prop = root.get_full_property(x.intern_atom("_NET_CLIENT_LIST"), Xatom.WINDOW)
    return [x.create_resource_object("window", w) for w in (prop.value if prop else [])]


def wm_state(x, window):
    """1 normal, 3 iconic, 0 or None withdrawn (ICCCM's WM_STATE)."""
    atom = x.intern_atom("WM_STATE")
    prop = window.get_full_property(atom, atom)
    return prop.value[0] if prop else None


def notray_scenario(session, args):
    """A desktop with a window manager and no tray: Hide must not lose the window."""
    x = open_x(session, 1280, 1024)
    session.start_bus()
    session.start_accessibility()
    report = serve(session, args, REPORT_A)
    session.start(["openbox"], "openbox.log")
    root = x.screen().root
    wait_for("the window manager", lambda: root.get_full_property(
        x.intern_atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW), 10)

    quenlar = session.start([args.quenlar], "quenlar.log")
    main = wait_for("the window", lambda: mapped_window(x), 15)
    wait_for("the window to map", lambda: viewable(main) and wm_state(x, main) == 1, 5)
    wait_for("the first refresh", lambda: requests(session) >= 1, 15)
    expect_figures(session, FIGURES_A, "window shows the served figures")

    click_hide(session, main)
    wait_for("the window to minimise", lambda: wm_state(x, main) == 3, 5)
    check(main.id in [w.id for w in client_windows(x)],
          "with no tray, Hide minimises: iconified, still listed for taskbars, not withdrawn")

    write_report(report, REPORT_B)
    seen = requests(session)
    wait_for("a refresh while minimised", lambda: requests(session) > seen, 12)
    time.sleep(0.5)
    subprocess.run(["xdotool", "windowactivate", str(main.id)], env=session.env, check=True,
                   timeout=10)
    wait_for("the window to come back", lambda: viewable(main) and wm_state(x, main) == 1, 5)
    expect_figures(session, FIGURES_B, "restored, it shows the current figures")

    session.start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                   "--height", "32", "--transparent", "false", "--tint", "0x404040"],
                  "trayer.log")

    tray_icon = wait_for("the tray icon to dock",
                         lambda: (lambda i: len(i) == 1 and viewable(i[0]) and i[0])(
                             quenlar_windows(x)[1]), 15)
    click_hide(session, main)
    wait_for("the window to hide", lambda: not viewable(main), 5)
    check(wm_state(x, main) in (0, None), "once a tray is there, Hide hides the window again")
    click_center(session, tray_icon)
    wait_for("the window to come back", lambda: viewable(main) and wm_state(x, main) == 1, 5)
    check(True, "the tray icon brings it back, not minimised though it was minimised before")

    close_window(x, main)
    check(quenlar.wait(10) == 0, "closing the window ends the program with status 0")


def hidpi_scenario(session, args):
    x = open_x(session, 2560, 2048, dpi=192)
    session.start_bus()
    session.start_accessibility()
    session.start([args.server, str(args.port)], "server.log")
    quenlar, main = start_quenlar(session, x, args, 598, 278)
    # Qt reports widget places unscaled; the window's size above shows the layout's scale.
    expect_figures(session, STARTING, "captions and Loading in the larger window")

    # With no session bus at all the program just runs, without the single-instance hand-over.
    alone = session.start([args.quenlar], "alone.log", env=session.without_bus())
    wait_for("a second window", lambda: len(top_windows(x)) == 2, 15)
    check(alone.poll() is None, "without a session bus a second start runs on its own")
    close_window(x, [w for w in top_windows(x) if w.id != main.id][0])
    check(alone.wait(10) == 0, "closing it ends that one with status 0")
    close_window(x, main)
    check(quenlar.wait(10) == 0, "closing while Loading ends the program with status 0")


def top_windows(x):
    return [w for w in children(x.screen().root)
            if wm_class(w) == ("quenlar", "Quenlar") and w.get_wm_name() == "Quenlar"
            and viewable(w)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=["tray", "sni", "notray", "hidpi"])
    parser.add_argument("--quenlar", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--desktop-entry", required=True)
    args = parser.parse_args()
    global DEADLINE
    DEADLINE = time.monotonic() + 150
    # The report server's port is fixed in the program: a loopback of its own keeps runs apart.
    private_network()
    for tool in ("Xvfb", "trayer", "xfce4-panel", "openbox", "xdotool", "dbus-daemon",
                 "dbus-send", "/usr/libexec/at-spi-bus-launcher"):
        if not shutil.which(tool):
            print("missing tool:", tool, file=sys.stderr)
            return 1
    tmp = tempfile.mkdtemp(prefix="quenlar-e2e-")
    session = Session(tmp)
    try:
        {"tray": tray_scenario, "sni": sni_scenario, "notray": notray_scenario,
         "hidpi": hidpi_scenario}[args.scenario](session, args)
    except Failure as failure:
        print("FAIL:", failure, file=sys.stderr)
        for name in sorted(os.listdir(tmp)):
            if name.endswith(".log"):
                print(f"--- {name}\n{session.log(name)}", file=sys.stderr)
        return 1
    finally:
        session.close()
    shutil.rmtree(tmp, ignore_errors=True)
    print("scenario passed:", args.scenario)
    return 0


if __name__ == "__main__":
    sys.exit(main())
