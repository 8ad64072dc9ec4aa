# SPDX-License-Identifier: MIT
"""The real program in headless Wayland sessions, on its native Wayland platform and under
XWayland: the figures as a screen reader reads them, the tray item registered and drawn by the
host (whether the tray comes first or late), clicks on it, Hide with no tray at all, a second
start and Quit. What the screen shows is read from the compositor itself.

Run by scripts/test-wayland, as an ordinary user (sway refuses root) in a network namespace that
the script makes, with --quenlar, --server and --port as for the other end-to-end tests."""

import os
import shutil
import subprocess
import sys
import time

import pytest

import wayland
from bus import Bus
from checks import Failure, bounded, check
from conftest import CASE_SECONDS
from program import ACCESSIBLE, FIGURES_A, REPORT_A, button, expect_figures, serve

HERE = os.path.dirname(os.path.abspath(__file__))

PLATFORMS = ["wayland", "xcb"]
# Where Hide with no tray takes the window off the screen: weston minimises its own windows
# (and, from weston 14 on, X11 ones: see minimises()); sway minimises none.
MINIMISES = {("weston", "wayland"), ("gnome", "wayland"), ("gnome", "xcb"), ("kwin", "wayland"),
             ("kwin", "xcb"), ("labwc", "wayland"), ("labwc", "xcb")}


def minimises(compositor, platform):
    """Whether Hide with no tray takes the window off this compositor's screen."""
    if (compositor, platform) == ("weston", "xcb"):
        version = subprocess.run(["weston", "--version"], capture_output=True, text=True,
                                 timeout=30).stdout
        return int(version.split()[1].split(".")[0]) >= 14
    return (compositor, platform) in MINIMISES


# Compositors that not every release has: labwc came with Debian 13.
NEWER = {"labwc"}
QT_WARNING = "systemTrayWindowChanged"
GNOME_EXTENSION = os.path.join(HERE, "gnome-extension")


class Login:
    """One running session, the program in it, and what the tests ask of them."""

    def __init__(self, tmp_path, compositor, platform, build):
        self.session = wayland.WaylandSession(str(tmp_path))
        self.build = build
        self.compositor = compositor
        self.platform = platform
        self.panel = None
        self.bus = None
        self.pointer = None

    def start(self, tray_first):
        if self.compositor in NEWER and not shutil.which(self.compositor):
            pytest.skip(f"{self.compositor} is not in this release")
        session = self.session
        session.start_bus()
        self.program_env = dict(session.start_accessibility(), XDG_SESSION_TYPE="wayland")
        if self.platform == "xcb":
            self.program_env["QT_QPA_PLATFORM"] = "xcb"
        if self.compositor == "weston":
            session.start_weston(xwayland=self.platform == "xcb")
        elif self.compositor == "gnome":
            self.shell = wayland.start_gnome(session, GNOME_EXTENSION, tray_first)
            self.pointer = session.shell
            if self.platform == "xcb":
                session.env["DISPLAY"], session.env["XAUTHORITY"] = wayland.wait_until(
                    "GNOME's X display", lambda: session.shell.call("Display")[0] and
                    session.shell.call("Display"), 30)
        elif self.compositor == "kwin":
            self.shell = wayland.start_kwin(session, xwayland=self.platform == "xcb")
            if not wayland.kwin_captures(session):
                pytest.skip("KWin cannot capture its screen here: no GPU for OpenGL compositing")
            self.pointer = wayland.FakeInput(session)
        elif self.compositor == "labwc":
            session.start_labwc()
            self.pointer = wayland.VirtualPointer(session)
        else:
            session.start_sway()
            self.pointer = wayland.VirtualPointer(session)
        self.bus = Bus(session.env["DBUS_SESSION_BUS_ADDRESS"])
        if tray_first:
            self.start_tray()
        serve(session, self.build.server, self.build.port, REPORT_A)
        self.program = self.start_program("quenlar.log")
        self.window = wayland.wait_until("the window on screen", self.window_on_screen, 20,
                                         self.program)

    def start_program(self, log):
        # A Wayland login as Qt sees it, both displays named: Qt picks its native platform by
        # itself, or is sent to XWayland.
        return self.session.start([self.build.quenlar], log, env=self.program_env)

    def start_tray(self):
        if self.compositor == "gnome":
            wayland.gnome_extensions(self.session, appindicator=True)
            self.panel = self.shell
        elif self.compositor == "kwin":
            self.panel = wayland.start_plasma_tray(self.session, self.bus)
        else:
            self.panel = self.session.start_waybar()
        wayland.wait_until("the tray's host", lambda: wayland.host_registered(self.bus), 30,
                           self.panel)

    def window_on_screen(self):
        return wayland.window_box(self.session.screenshot())

    def item(self):
        items = wayland.wait_until("the item to register", lambda: wayland.items(self.bus), 10)
        check(len(items) == 1, f"one item registered, not {items}")
        return items[0]

    def drawn_icon(self):
        """Where the panel draws the item: along the top in waybar's strip and GNOME's panel,
        along the bottom in Plasma's."""
        rows = (wayland.HEIGHT - 48, wayland.HEIGHT) if self.compositor == "kwin" \
            else (0, wayland.PANEL)

        def one():
            boxes = wayland.drawn_icons(self.session.screenshot(), *rows)
            return boxes[0] if len(boxes) == 1 else None
        return wayland.wait_until("the icon drawn in the panel", one, 10)

    def press_hide(self):
        """Clicks Hide with the session's pointer, where there is one."""
        if (self.compositor, self.platform) == ("kwin", "xcb"):
            # KWin's fake input reaches XWayland's windows only now and then: the button is
            # pressed as a screen reader's user does (the panel, KWin's own, still takes clicks).
            self.press_by_name()
            return
        # An X11 window knows where it is on the screen, and tells screen readers; not while
        # Qt takes it for minimised, which it names "".
        found = None
        if self.pointer and self.platform == "xcb":
            try:
                found = wayland.wait_until("the button, through AT-SPI",
                                           lambda: button(self.session.env), 2)
            except Failure:
                pass
        if found:
            (x, y, width, height), _ = found
            # XWayland shows a window again before the compositor passes it clicks.
            settled()
            self.pointer.click(x + width // 2, y + height // 2)
        elif self.pointer:
            # A Wayland window does not know where it is: found on the screen, where it is now
            # and stays, since a compositor may place a window again after it maps, and when a
            # panel takes its room.
            boxes = [None]

            def still():
                boxes.append(self.window_on_screen())
                return boxes[-1] and boxes[-1] == boxes[-2] and boxes[-1]
            x0, _, _, y1 = wayland.wait_until("the window to stay in one place", still, 5)
            # The button, at 208,104 and 75x25 in the 299x139 window, measured from its bottom:
            # where Qt draws the title bar itself it is as grey as the window.
            self.pointer.click(x0 + 245, y1 - 23)
        else:
            # weston's headless seat has no pointer.
            self.press_by_name()

    def press_by_name(self):
        """Presses Hide as a screen reader's user does."""
        result = subprocess.run(["/usr/bin/python3", ACCESSIBLE, "press", "Quenlar", "Hide"],
                                env=self.session.env, capture_output=True, timeout=30)
        check(result.returncode == 0, "the Hide button takes its action")

    def click_icon(self, icon):
        x, y = (icon[0] + icon[2]) // 2, (icon[1] + icon[3]) // 2
        # Some panels take a click only once the pointer has entered the icon.
        self.pointer.move(x, y)
        time.sleep(0.4)
        if self.compositor == "gnome":
            # The AppIndicator extension opens the menu on one click and activates on two.
            self.pointer.double_click(x, y)
        else:
            self.pointer.click(x, y)
        time.sleep(0.5)
        # Away again, so that the pointer's tooltip does not cover what is read next.
        self.pointer.move(wayland.WIDTH // 2, wayland.HEIGHT - 10)

    def off_screen(self):
        return self.window_on_screen() is None

    def second_start(self):
        second = self.start_program("second.log")
        check(second.wait(15) == 0, "a second start exits with status 0")

    def close(self):
        for held in {self.pointer, self.bus}:
            if held:
                held.close()
        self.session.close()


@pytest.fixture
def login(request, tmp_path, build):
    """A Wayland session of the compositor and platform the test is parametrized with, ended
    with the test; a failed test keeps its screen and shows its logs."""
    compositor, platform = request.param
    running = Login(tmp_path, compositor, platform, build)
    with bounded(CASE_SECONDS):
        yield running
    failed = getattr(request.node, "quenlar_failed", False)
    if failed:
        try:
            running.session.screenshot().save(os.path.join(tmp_path, "screen.png"))
        except (OSError, subprocess.SubprocessError, IndexError, Failure):
            pass
    running.close()
    if failed:
        for name in sorted(os.listdir(tmp_path)):
            if name.endswith(".log"):
                print(f"--- {name}\n{running.session.log(name)[-3000:]}", file=sys.stderr)
        print("kept", tmp_path, file=sys.stderr)


def settled(seconds=1.0):
    # The compositor's next frames after a change; there is nothing to wait on instead.
    time.sleep(seconds)


TRAYS = ["sway", "labwc", "gnome", "kwin"]


@pytest.mark.parametrize("late", [False, True], ids=["tray-first", "tray-late"])
@pytest.mark.parametrize("login", [(c, p) for c in TRAYS for p in PLATFORMS], indirect=True,
                         ids=[f"{c}-{p}" for c in TRAYS for p in PLATFORMS])
def test_tray(login, late):
    """sway and labwc with waybar's tray, GNOME Shell with its AppIndicator extension, Plasma's
    panel on KWin, each there first or started while the program runs: the item registers and
    is drawn; a real click on it brings the hidden window back; a second start does too;
    the menu's Quit ends the program."""
    login.start(tray_first=not late)
    expect_figures(login.session.env, FIGURES_A, "the window shows the figures", 20)
    if late:
        # With no tray yet, Hide minimises, where the compositor minimises at all.
        login.press_hide()
        if minimises(login.compositor, login.platform):
            wayland.wait_until("Hide to minimise the window", login.off_screen, 5)
            login.second_start()
            login.window = wayland.wait_until("a second start to show the window",
                                                login.window_on_screen, 5)
        else:
            settled()
            assert login.window_on_screen(), "with no tray, Hide leaves the window shown"
        assert login.program.poll() is None
        login.start_tray()
    item = login.item()
    icon = login.drawn_icon()

    login.press_hide()
    wayland.wait_until("the window to go", login.off_screen, 5)
    assert wayland.items(login.bus) == [item], "hidden, the item stays"
    if login.compositor == "gnome":
        assert "Quenlar" not in [w[0] for w in login.session.shell.call("Windows")[0]], \
            "with the icon in the tray, Hide hides the window rather than minimising it"
    login.click_icon(icon)
    login.window = wayland.wait_until("a click on the icon to show the window",
                                        login.window_on_screen, 5)
    expect_figures(login.session.env, FIGURES_A, "it shows the figures again")

    login.press_hide()
    wayland.wait_until("the window to go", login.off_screen, 5)
    login.second_start()
    login.window = wayland.wait_until("a second start to show the window",
                                        login.window_on_screen, 5)
    assert wayland.items(login.bus) == [item], "a second start adds no item"

    assert wayland.menu_click(login.bus, item, "Quit"), "the menu has Quit"
    assert login.program.wait(10) == 0, "Quit ends the program with status 0"
    assert login.panel.poll() is None, "the panel lives on"
    assert QT_WARNING not in login.session.log("quenlar.log")


NO_TRAY = ["weston", "sway", "labwc", "gnome", "kwin"]


@pytest.mark.parametrize("login", [(c, p) for c in NO_TRAY for p in PLATFORMS], indirect=True,
                         ids=[f"{c}-{p}" for c in NO_TRAY for p in PLATFORMS])
def test_no_tray(login):
    """No tray at all: Hide minimises where the compositor minimises and leaves the window where
    it is elsewhere; either way a second start brings it back to the front."""
    login.start(tray_first=False)
    expect_figures(login.session.env, FIGURES_A, "the window shows the figures", 20)
    for attempt in range(2):
        login.press_hide()
        if minimises(login.compositor, login.platform):
            wayland.wait_until("Hide to minimise the window", login.off_screen, 5)
        else:
            settled()
            assert login.window_on_screen(), "the compositor does not minimise: it stays"
        assert login.program.poll() is None
        login.second_start()
        login.window = wayland.wait_until("a second start to show the window",
                                            login.window_on_screen, 5)
        expect_figures(login.session.env, FIGURES_A, "it shows the figures")
    assert wayland.items(login.bus) == []
    assert QT_WARNING not in login.session.log("quenlar.log")
