#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The desktop matrix: the real quenlar binary in the tray of each desktop's own panel, on a
private Xvfb with the desktop's own session bus, driven with a real pointer. For each desktop and
each tray protocol it hosts: the icon docks and its pixels are on screen; a click where it is drawn
shows the hidden window; the right-click menu's Show shows it and its Quit ends the program with
status 0; the panel lives on. Every process is ended by its process group."""

import argparse
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from Xlib import X, display

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, HERE)
import desktops  # noqa: E402
from scenario import (REPORT_A, Failure, check, click_hide, mapped_window,  # noqa: E402
                      expect_figures, quenlar_windows, serve, sni_items, viewable, wait_for,
                      wm_class)
from xsession import Session, private_network  # noqa: E402

WIDTH, HEIGHT = 1024, 768
# Pango markup in every field the window and tooltip show: bold, a colour (the tab keeps the
# span one report field), underline and entities.
REPORT_MARKUP = (b'eth0 2026-12-20 up 42d 0.35 max <b>400.00</b> today '
                 b'<span\tforeground="red">3.47</span> <u>GiB</u> month 87.20&amp;x GiB&lt;')
WINDOW_MARKUP = [["label", "Today's Usage"], ["label", '<span\tforeground="red">3.47</span> '
                                                      '<u>GiB</u>'],
                 ["label", "Computed Monthly Max"], ["label", "<b>400.00</b> GiB"],
                 ["label", "Current Monthly Usage"], ["label", "87.20&amp;x GiB&lt;"],
                 ["push button", "Hide"]]


def xdotool(session, *args):
    subprocess.run(["xdotool", *map(str, args)], env=session.env, check=True, timeout=10)


def screen(x):
    """The screen as the user sees it: (width, BGRX bytes)."""
    root = x.screen().root
    return WIDTH, root.get_image(0, 0, WIDTH, HEIGHT, X.ZPixmap, 0xffffffff).data


def kind(data, i):
    b, g, r = data[i], data[i + 1], data[i + 2]
    if b >= 120 and b - r >= 90 and 0.35 * b <= g <= 0.72 * b:
        return "blue"
    if r >= 190 and g >= 150 and b <= 140 and r - b >= 90:
        return "yellow"
    if min(r, g, b) >= 170:
        return "light"
    return None


def drawn_icons(x, edge):
    """Where the icon is drawn in the panel strip at edge: bounding boxes (x0, y0, x1, y1) of
    the icon's blue tile holding its white bars and yellow line, left to right."""
    width, data = screen(x)
    rows = range(0, 64) if edge == "top" else range(HEIGHT - 64, HEIGHT)
    pixels = {}
    for y in rows:
        for x_ in range(width):
            found = kind(data, (y * width + x_) * 4)
            if found:
                pixels[(x_, y)] = found
    seen, boxes = set(), []
    for start, found in pixels.items():
        if found != "blue" or start in seen:
            continue
        # The tile and its line, joined across gaps of a pixel or two.
        stack, members = [start], []
        seen.add(start)
        while stack:
            px, py = stack.pop()
            members.append((px, py))
            for dx in range(-2, 3):
                for dy in range(-2, 3):
                    near = (px + dx, py + dy)
                    if near not in seen and pixels.get(near) in ("blue", "yellow"):
                        seen.add(near)
                        stack.append(near)
        xs, ys = [m[0] for m in members], [m[1] for m in members]
        box = (min(xs), min(ys), max(xs) + 1, max(ys) + 1)
        w, h = box[2] - box[0], box[3] - box[1]
        kinds = [pixels.get((px, py)) for px in range(box[0], box[2])
                 for py in range(box[1], box[3])]
        if (10 <= w <= 64 and 10 <= h <= 64 and abs(w - h) <= 4
                and kinds.count("blue") >= 0.3 * w * h and "yellow" in kinds
                and kinds.count("light") >= 3):
            boxes.append(box)
    return sorted(boxes)


def centre(box):
    return (box[0] + box[2]) // 2, (box[1] + box[3]) // 2


def window_type(x, window):
    try:
        prop = window.get_full_property(x.intern_atom("_NET_WM_WINDOW_TYPE"), X.AnyPropertyType)
    except Exception:
        return []
    return [x.get_atom_name(a) for a in prop.value] if prop else []


def menu_windows(x):
    """Mapped popup menus among the root's children, as (x0, y0, x1, y1): the panel's, or
    Quenlar's own (which Qt leaves typed as a normal window)."""
    boxes = []
    for window in x.screen().root.query_tree().children:
        try:
            if not viewable(window) or not window.get_attributes().override_redirect:
                continue
            types = set(window_type(x, window))
            if not ({"_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
                     "_NET_WM_WINDOW_TYPE_MENU"} & types
                    or (wm_class(window) == ("quenlar", "Quenlar")
                        and "_NET_WM_WINDOW_TYPE_TOOLTIP" not in types)):
                continue
            g = window.get_geometry()
        except Exception:
            continue
        boxes.append((g.x, g.y, g.x + g.width, g.y + g.height))
    return boxes


def changed_box(before, after, edge, icon):
    """Where the screen changed outside the panel strip and near the icon: the menu a shell
    draws itself, which has no window of its own."""
    width = WIDTH
    panel = (icon[3] + icon[1] + 2) if edge == "top" else (icon[1] - (HEIGHT - icon[3]) - 2)
    rows = range(panel, HEIGHT) if edge == "top" else range(0, panel)
    columns = range(max(0, icon[0] - 250), min(width, icon[2] + 250))
    xs, ys = [], []
    for y in rows:
        row = y * width * 4
        if before[row:row + width * 4] == after[row:row + width * 4]:
            continue
        for x_ in columns:
            i = row + x_ * 4
            if before[i:i + 3] != after[i:i + 3]:
                xs.append(x_)
                ys.append(y)
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1) if xs else None


class Case:
    """One desktop, one tray protocol."""

    def __init__(self, desktop, protocol, args, label=None):
        self.desktop = desktop
        self.protocol = protocol
        self.label = label or protocol
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix=f"quenlar-{desktop.name}-{self.label}-")
        self.session = Session(self.tmp)
        self.program_env = {}

    def start(self, report, accessibility=False):
        session = self.session
        session.start_x(WIDTH, HEIGHT)
        self.x = display.Display(session.env["DISPLAY"])
        self.panel = self.desktop.start(session, self.protocol, accessibility)
        self.after_start()
        serve(session, self.args, report)
        # Qt offers no switch to XEmbed where a StatusNotifierWatcher is; without the session
        # bus it takes XEmbed.
        if self.protocol == "xembed" and "sni" in self.desktop.protocols:
            self.program_env = session.without_bus()
        self.started = time.monotonic()
        self.quenlar = session.start([self.args.quenlar], "quenlar.log", env=self.program_env)
        self.main = wait_for("the window", lambda: mapped_window(self.x), 20)
        if self.desktop.managed:
            # Clicks during the window manager's opening animation may go nowhere.
            time.sleep(1)

    def after_start(self):
        if self.desktop.name == "gnome":
            # GNOME Shell starts in the overview.
            xdotool(self.session, "key", "Escape")
            time.sleep(1)

    def dock(self):
        if self.protocol == "sni":
            items = wait_for("the item to register", lambda: sni_items(self.session), 10)
            check(len(items) == 1, f"{self.name}: one StatusNotifierItem registered")
            check(quenlar_windows(self.x)[1] == [], f"{self.name}: no XEmbed icon beside it")
        else:
            icons = wait_for("the icon to dock",
                             lambda: [i for i in quenlar_windows(self.x)[1] if viewable(i)], 10)
            check(len(icons) == 1, f"{self.name}: the icon docked as an XEmbed client")

    def find_icon(self):
        """Where the tray draws the icon, once the window is hidden: while it is shown a window
        list may draw the same icon. The icon's own window need not be where it is drawn, since
        shells draw a copy of it."""
        def alone():
            boxes = drawn_icons(self.x, self.desktop.edge)
            return boxes[0] if len(boxes) == 1 else None
        self.icon = wait_for("the icon's pixels on screen", alone, 15)
        check(True, f"{self.name}: icon drawn at {self.icon}")

    @property
    def name(self):
        return f"{self.desktop.name}/{self.label}"

    def focused(self):
        result = subprocess.run(["xdotool", "getwindowfocus"], env=self.session.env,
                                capture_output=True, text=True, timeout=10)
        return result.stdout.strip() == str(self.main.id)

    def hide(self):
        if self.desktop.managed:
            try:
                wait_for("the window to get focus", self.focused, 2)
            except Failure:
                # GNOME may map it without focus; then a first click only focuses it.
                xdotool(self.session, "mousemove", "--window", self.main.id, 150, 8,
                        "click", 1)
                wait_for("the window to get focus", self.focused, 3)
        click_hide(self.session, self.main)
        wait_for("the window to hide", lambda: not viewable(self.main), 5)

    def pointer_to_icon(self):
        # Cinnamon's applets take a click only once the pointer has entered them.
        xdotool(self.session, "mousemove", *centre(self.icon))
        time.sleep(0.4)

    def away(self):
        xdotool(self.session, "mousemove", WIDTH // 2, HEIGHT // 2)

    def open_menu(self, button):
        """Clicks the icon with button and returns the box of the menu that opens."""
        self.away()
        time.sleep(0.3)
        before = screen(self.x)[1]
        windows = set(menu_windows(self.x))
        self.pointer_to_icon()
        xdotool(self.session, "click", button)

        def opened():
            new = [m for m in menu_windows(self.x) if m not in windows]
            if new:
                return new[0]
            time.sleep(0.3)
            box = changed_box(before, screen(self.x)[1], self.desktop.edge, self.icon)
            return box if box and box[2] - box[0] >= 40 and box[3] - box[1] >= 30 else None
        return wait_for("the menu", opened, 5)

    def menu_item(self, menu, index):
        """Clicks the index-th of the menu's two items, Show and Quit."""
        x0, y0, x1, y1 = menu
        xdotool(self.session, "mousemove", (x0 + x1) // 2, y0 + (y1 - y0) * (1 + 2 * index) // 4)
        time.sleep(0.2)
        xdotool(self.session, "click", 1)

    def click_shows(self):
        """With the window hidden, the click a user makes on the icon shows it."""
        if self.desktop.name == "gnome" and self.protocol == "sni":
            # The AppIndicator extension opens the menu on one click and activates on two.
            menu = self.open_menu(1)
            check(True, f"{self.name}: one left click opens the menu at {menu}")
            xdotool(self.session, "key", "Escape")
            time.sleep(0.5)
            self.pointer_to_icon()
            xdotool(self.session, "click", "--repeat", 2, "--delay", 80, 1)
            what = "a double click on the icon shows the window"
        else:
            self.pointer_to_icon()
            xdotool(self.session, "click", 1)
            what = "a click on the icon shows the window"
        wait_for("the window to show", lambda: viewable(self.main), 5)
        check(True, f"{self.name}: {what}")

    def menu_show_and_quit(self):
        self.hide()
        menu = self.open_menu(3)
        check(True, f"{self.name}: right click opens the menu at {menu}")
        self.menu_item(menu, 0)
        wait_for("Show to show the window", lambda: viewable(self.main), 5)
        check(True, f"{self.name}: the menu's Show shows the window")
        self.hide()
        menu = self.open_menu(3)
        self.menu_item(menu, 1)
        try:
            code = self.quenlar.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure("Quit did not end the program") from None
        check(code == 0, f"{self.name}: the menu's Quit ends the program with status 0")

    def panel_lives(self):
        time.sleep(1)
        check(self.panel.poll() is None, f"{self.name}: the panel lives on")
        # GNOME's tray gives up its selection for a moment when its last icon leaves.
        wait_for("the tray", lambda: desktops.tray_ready(self.session, self.protocol), 5)
        check(True, f"{self.name}: so does its tray")

    def run(self):
        self.start(REPORT_A)
        self.dock()
        self.hide()
        self.find_icon()
        self.click_shows()
        self.menu_show_and_quit()
        self.panel_lives()

    def close(self, passed):
        if not passed and "DISPLAY" in self.session.env:
            # What the screen showed, for whoever reads the failure.
            width, data = screen(display.Display(self.session.env["DISPLAY"]))
            with open(os.path.join(self.tmp, "failure.ppm"), "wb") as f:
                f.write(b"P6 %d %d 255\n" % (width, HEIGHT))
                f.write(bytes(data[i + c] for i in range(0, len(data), 4) for c in (2, 1, 0)))
        self.session.close()
        if passed:
            shutil.rmtree(self.tmp, ignore_errors=True)
        else:
            for name in sorted(os.listdir(self.tmp)):
                if name.endswith(".log"):
                    print(f"--- {name}\n{self.session.log(name)[-3000:]}", file=sys.stderr)
            print("kept", self.tmp, file=sys.stderr)


def tooltip_window(x):
    for window in x.screen().root.query_tree().children:
        try:
            if (viewable(window) and window.get_attributes().override_redirect
                    and "_NET_WM_WINDOW_TYPE_TOOLTIP" in window_type(x, window)):
                g = window.get_geometry()
                return g.x, g.y, g.x + g.width, g.y + g.height
        except Exception:
            continue
    return None


def rendered_text(x, box):
    """What the pixels of a tooltip say about its text: how many differ from its background,
    how many are red, and the longest unbroken row of them (an underline's mark)."""
    width, data = screen(x)
    x0, y0, x1, y1 = box
    # Inside its border, the tooltip's own background.
    corner = (y0 + 3) * width * 4 + (x0 + 3) * 4
    background = data[corner:corner + 3]
    text = red = longest = 0
    for y in range(y0 + 3, y1 - 3):
        run = 0
        for x_ in range(x0 + 3, x1 - 3):
            i = (y * width + x_) * 4
            b, g, r = data[i], data[i + 1], data[i + 2]
            differs = max(abs(c - d) for c, d in zip(data[i:i + 3], background)) > 60
            text += differs
            red += r >= 150 and g <= 90 and b <= 90
            run = run + 1 if differs else 0
            longest = max(longest, run)
    return {"text": text, "red": red, "longest_run": longest}


def item_tooltip(session):
    """The title and subtitle of the registered item's ToolTip, exactly."""
    from gi.repository import Gio, GLib
    service, _, path = sni_items(session)[0].partition("/")
    bus = Gio.DBusConnection.new_for_address_sync(
        session.env["DBUS_SESSION_BUS_ADDRESS"],
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    try:
        reply = bus.call_sync(service, "/" + path, "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "ToolTip")),
                              None, Gio.DBusCallFlags.NONE, 10000, None)
    except GLib.Error:
        return None
    finally:
        bus.close_sync(None)
    _, _, title, subtitle = reply.unpack()[0]
    return [title, subtitle]


class MarkupCase(Case):
    """A tray that reads the tooltip as Pango markup, a report full of markup, and the tooltip's
    words on the item before and after the first report."""

    def run(self):
        self.start(REPORT_MARKUP, accessibility=True)
        self.dock()
        tip = item_tooltip(self.session)
        check(tip is not None and "Waiting for the first report" in tip[0].splitlines(),
              f"{self.name}: before the first report the tooltip says 'Waiting for the first "
              f"report' (it is {tip})")
        expect_figures(self.session, WINDOW_MARKUP,
                       f"{self.name}: the window shows the report's markup literally", 20)
        now = datetime.datetime.now()
        tip = item_tooltip(self.session)
        updated = re.search(r"^Updated (\d{1,2}):(\d{2})$", tip[0] if tip else "", re.M)
        check(updated and abs((now.hour * 60 + now.minute)
                              - (int(updated[1]) * 60 + int(updated[2]))) <= 1,
              f"{self.name}: after it the tooltip says 'Updated HH:MM' (it is {tip})")
        check(tip is not None and not re.search("[<>&]", "".join(tip))
              and all(f in tip[0] for f in ("400.00", "3.47", "87.20")),
              f"{self.name}: the tooltip carries the figures and nothing a tray reads as markup "
              f"(it is {tip})")
        self.hide()
        self.find_icon()
        self.pointer_to_icon()
        xdotool(self.session, "mousemove_relative", 1, 1)
        box = wait_for("the tooltip", lambda: tooltip_window(self.x), 10)
        time.sleep(0.3)
        looks = rendered_text(self.x, box)
        check(looks["text"] >= 50 and looks["red"] == 0 and looks["longest_run"] <= 16,
              f"{self.name}: the tray's tooltip shows text, none of it red or underlined "
              f"({looks})")
        self.away()
        self.click_shows()
        self.menu_show_and_quit()
        self.panel_lives()


class LateWatcherCase(Case):
    """An SNI-only desktop whose watcher and panel start after the program, and a watcher that
    restarts."""

    def watcher(self):
        return desktops.bus_call(self.session, "--dest=org.freedesktop.DBus", "/",
                                 "org.freedesktop.DBus.GetNameOwner",
                                 "string:org.kde.StatusNotifierWatcher") != ""

    def run(self):
        session = self.session
        session.start_x(WIDTH, HEIGHT)
        self.x = display.Display(session.env["DISPLAY"])
        session.env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8", **self.desktop.env)
        session.start_bus()
        serve(session, self.args, REPORT_A)
        self.quenlar = session.start([self.args.quenlar], "quenlar.log")
        self.main = wait_for("the window", lambda: mapped_window(self.x), 20)
        desktops.start_plasma_watcher(session)
        appeared = time.monotonic()
        wait_for("the item to register with the late watcher", lambda: sni_items(session), 10)
        late = time.monotonic() - appeared
        check(late <= 1, f"{self.name}: the item registers {late:.2f} s after the watcher "
                         "appears")
        tip = item_tooltip(session)
        check(tip is not None and tip[0].startswith("Quenlar"), f"{self.name}: with its tooltip")
        self.panel = desktops.start_plasma_shell(session)
        wait_for("the host", lambda: desktops.tray_ready(session, "sni"), 60)
        self.hide()
        self.find_icon()
        self.click_shows()

        check(desktops.stop_plasma_watcher(session), f"{self.name}: the watcher stops")
        wait_for("the watcher to go", lambda: not self.watcher(), 10)
        desktops.start_plasma_watcher(session)
        check(True, f"{self.name}: the watcher starts again")
        again = time.monotonic()
        wait_for("the item to register again", lambda: sni_items(session), 10)
        check(time.monotonic() - again <= 1, f"{self.name}: the item registers again within "
                                             "a second")
        wait_for("the host again", lambda: desktops.tray_ready(session, "sni"), 30)
        self.hide()
        self.find_icon()
        self.click_shows()
        self.menu_show_and_quit()
        self.panel_lives()


def cases(names):
    for name in names:
        desktop = desktops.DESKTOPS[name]
        for protocol in desktop.protocols:
            yield desktop, protocol, Case
        # Two trays' ways with a report and with time.
        if name == "mate":
            yield desktop, "sni-markup", MarkupCase
        if name == "plasma":
            yield desktop, "sni-late", LateWatcherCase


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("desktops", nargs="*", default=list(desktops.DESKTOPS))
    parser.add_argument("--quenlar", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--port", type=int, required=True)
    args = parser.parse_args()
    private_network()
    results = []
    for desktop, protocol, kind_ in cases(args.desktops):
        print(f"=== {desktop.title}, {protocol}", flush=True)
        case = kind_(desktop, protocol.partition("-")[0], args, protocol)
        started = time.monotonic()
        passed = False
        try:
            case.run()
            passed = True
        except (Failure, RuntimeError, OSError) as failure:
            print(f"FAIL: {desktop.name}/{protocol}: {failure}", file=sys.stderr, flush=True)
        finally:
            case.close(passed)
        results.append((desktop.name, protocol, passed, time.monotonic() - started))
    print()
    for name, protocol, passed, seconds in results:
        print(f"{'passed' if passed else 'FAILED'}  {name:9} {protocol:9} {seconds:5.1f} s")
    failed = sum(not r[2] for r in results)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
