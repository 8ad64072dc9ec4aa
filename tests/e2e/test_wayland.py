# SPDX-License-Identifier: MIT
"""The real program in headless Wayland sessions, on its native Wayland platform and under
XWayland: the figures as a screen reader reads them, the tray item registered and drawn by the
host (whether the tray comes first or late), clicks on it, Hide with no tray at all, a second
start and Quit. What the screen shows is read from the compositor itself.

Run by scripts/test-wayland, as an ordinary user in a network namespace of its own, with
QUENLAR (the program built for the loopback report address), QUENLAR_SERVER and QUENLAR_PORT."""

import os
import subprocess
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, HERE)
import wayland  # noqa: E402
from scenario import ACCESSIBLE, FIGURES_A, REPORT_A, expect_figures  # noqa: E402

PLATFORMS = ["wayland", "xcb"]
# Where Hide with no tray takes the window off the screen: weston minimises its own windows
# but not X11 ones; sway minimises none.
MINIMISES = {("weston", "wayland"), ("gnome", "wayland"), ("gnome", "xcb")}
QT_WARNING = "systemTrayWindowChanged"
GNOME_EXTENSION = os.path.join(HERE, "gnome-extension")


def program_env(platform):
    """A Wayland login as Qt sees it: both displays named; Qt picks its native platform by
    itself, or is sent to XWayland."""
    env = {"XDG_SESSION_TYPE": "wayland"}
    if platform == "xcb":
        env["QT_QPA_PLATFORM"] = "xcb"
    return env


class Desktop:
    """One running session, the program in it, and what the tests ask of them."""

    def __init__(self, tmp_path, compositor, platform):
        self.session = wayland.WaylandSession(str(tmp_path))
        self.compositor = compositor
        self.platform = platform
        self.panel = None
        self.bus = None
        self.pointer = None

    def start(self, tray_first):
        session = self.session
        session.start_bus()
        session.start_accessibility()
        if self.compositor == "weston":
            session.start_weston(xwayland=self.platform == "xcb")
        elif self.compositor == "gnome":
            self.shell = wayland.start_gnome(session, GNOME_EXTENSION, tray_first)
            self.pointer = session.shell
            if self.platform == "xcb":
                session.env["DISPLAY"], session.env["XAUTHORITY"] = wayland.wait_until(
                    "GNOME's X display", lambda: session.shell.call("Display")[0] and
                    session.shell.call("Display"), 30)
        else:
            session.start_sway()
            self.pointer = wayland.VirtualPointer(session)
        self.bus = wayland.Bus(session)
        if tray_first:
            self.start_tray()
        report = os.path.join(session.tmp, "report")
        with open(report, "wb") as f:
            f.write(REPORT_A)
        session.start([os.environ["QUENLAR_SERVER"], os.environ["QUENLAR_PORT"], report],
                      "server.log")
        wayland.wait_until("the report server", lambda: "serving" in session.log("server.log"),
                           10)
        self.program = self.start_program("quenlar.log")
        self.window = wayland.wait_until("the window on screen", self.window_on_screen, 20,
                                         self.program)

    def start_program(self, log):
        return self.session.start([os.environ["QUENLAR"]], log, env=program_env(self.platform))

    def start_tray(self):
        if self.compositor == "gnome":
            wayland.gnome_extensions(self.session, appindicator=True)
            self.panel = self.shell
        else:
            self.panel = self.session.start_waybar()
        wayland.wait_until("the tray's host", self.bus.host_registered, 30, self.panel)

    def window_on_screen(self):
        return wayland.window_box(self.session.screenshot())

    def item(self):
        items = wayland.wait_until("the item to register", self.bus.items, 10)
        assert len(items) == 1, f"one item registered, not {items}"
        return items[0]

    def drawn_icon(self):
        """Where the panel draws the item: along the top, in waybar's strip or GNOME's panel."""
        def one():
            boxes = wayland.drawn_icons(self.session.screenshot(), 0, wayland.PANEL)
            return boxes[0] if len(boxes) == 1 else None
        return wayland.wait_until("the icon drawn in the panel", one, 10)

    def press_hide(self):
        if self.pointer:
            # Where it is now: a compositor may place a window again after it first maps.
            x0, _, _, y1 = wayland.wait_until("the window on screen", self.window_on_screen, 5)
            # The button, at 208,104 and 75x25 in the 299x139 window, measured from its bottom:
            # where Qt draws the title bar itself it is as grey as the window.
            self.pointer.click(x0 + 245, y1 - 23)
        else:
            # weston's headless seat has no pointer: as a screen reader's user presses it.
            result = subprocess.run(["/usr/bin/python3", ACCESSIBLE, "press", "Quenlar", "Hide"],
                                    env=self.session.env, capture_output=True, timeout=30)
            assert result.returncode == 0, "the Hide button takes its action"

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
        assert second.wait(15) == 0, "a second start exits with status 0"

    def close(self):
        for held in {self.pointer, self.bus}:
            if held:
                held.close()
        self.session.close()


@pytest.fixture
def desktop(request, tmp_path):
    compositor, platform = request.param
    running = Desktop(tmp_path, compositor, platform)
    yield running
    try:
        # What the screen showed at the end, for whoever reads a failure.
        running.session.screenshot().save(os.path.join(tmp_path, "screen.png"))
    except (OSError, subprocess.SubprocessError, IndexError):
        pass
    running.close()
    # Captured, so shown only when the test fails.
    for name in sorted(os.listdir(tmp_path)):
        if name.endswith(".log"):
            print(f"--- {name}\n{running.session.log(name)[-3000:]}")


def settled(seconds=1.0):
    # The compositor's next frames after a change; there is nothing to wait on instead.
    time.sleep(seconds)


TRAYS = ["sway", "gnome"]


@pytest.mark.parametrize("late", [False, True], ids=["tray-first", "tray-late"])
@pytest.mark.parametrize("desktop", [(c, p) for c in TRAYS for p in PLATFORMS], indirect=True,
                         ids=[f"{c}-{p}" for c in TRAYS for p in PLATFORMS])
def test_tray(desktop, late):
    """sway with waybar's tray, GNOME Shell with its AppIndicator extension: the item registers
    and is drawn; a real click on it brings the hidden window back; a second start does too;
    the menu's Quit ends the program."""
    desktop.start(tray_first=not late)
    expect_figures(desktop.session, FIGURES_A, "the window shows the figures", 20)
    if late:
        # With no tray yet, Hide minimises, where the compositor minimises at all.
        desktop.press_hide()
        if (desktop.compositor, desktop.platform) in MINIMISES:
            wayland.wait_until("Hide to minimise the window", desktop.off_screen, 5)
            desktop.second_start()
            desktop.window = wayland.wait_until("a second start to show the window",
                                                desktop.window_on_screen, 5)
        else:
            settled()
            assert desktop.window_on_screen(), "with no tray, Hide leaves the window shown"
        assert desktop.program.poll() is None
        desktop.start_tray()
    item = desktop.item()
    icon = desktop.drawn_icon()

    desktop.press_hide()
    wayland.wait_until("the window to go", desktop.off_screen, 5)
    assert desktop.bus.items() == [item], "hidden, the item stays"
    if desktop.compositor == "gnome":
        assert "Quenlar" not in [w[0] for w in desktop.session.shell.call("Windows")[0]], \
            "with the icon in the tray, Hide hides the window rather than minimising it"
    desktop.click_icon(icon)
    desktop.window = wayland.wait_until("a click on the icon to show the window",
                                        desktop.window_on_screen, 5)
    expect_figures(desktop.session, FIGURES_A, "it shows the figures again")

    desktop.press_hide()
    wayland.wait_until("the window to go", desktop.off_screen, 5)
    desktop.second_start()
    desktop.window = wayland.wait_until("a second start to show the window",
                                        desktop.window_on_screen, 5)
    assert desktop.bus.items() == [item], "a second start adds no item"

    assert desktop.bus.menu_click(item, "Quit"), "the menu has Quit"
    assert desktop.program.wait(10) == 0, "Quit ends the program with status 0"
    assert desktop.panel.poll() is None, "the panel lives on"
    assert QT_WARNING not in desktop.session.log("quenlar.log")


NO_TRAY = ["weston", "sway", "gnome"]


@pytest.mark.parametrize("desktop", [(c, p) for c in NO_TRAY for p in PLATFORMS], indirect=True,
                         ids=[f"{c}-{p}" for c in NO_TRAY for p in PLATFORMS])
def test_no_tray(desktop):
    """No tray at all: Hide minimises where the compositor minimises and leaves the window where
    it is elsewhere; either way a second start brings it back to the front."""
    desktop.start(tray_first=False)
    expect_figures(desktop.session, FIGURES_A, "the window shows the figures", 20)
    for attempt in range(2):
        desktop.press_hide()
        if (desktop.compositor, desktop.platform) in MINIMISES:
            wayland.wait_until("Hide to minimise the window", desktop.off_screen, 5)
        else:
            settled()
            assert desktop.window_on_screen(), "the compositor does not minimise: it stays"
        assert desktop.program.poll() is None
        desktop.second_start()
        desktop.window = wayland.wait_until("a second start to show the window",
                                            desktop.window_on_screen, 5)
        expect_figures(desktop.session, FIGURES_A, "it shows the figures")
    assert desktop.bus.items() == []
    assert QT_WARNING not in desktop.session.log("quenlar.log")
