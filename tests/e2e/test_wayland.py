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
MINIMISES = {("weston", "wayland")}
QT_WARNING = "systemTrayWindowChanged"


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
        self.panel = self.session.start_waybar()
        wayland.wait_until("the tray's host", self.bus.host_registered, 30, self.panel)

    def window_on_screen(self):
        return wayland.window_box(self.session.screenshot())

    def item(self):
        items = wayland.wait_until("the item to register", self.bus.items, 10)
        assert len(items) == 1, f"one item registered, not {items}"
        return items[0]

    def drawn_icon(self):
        """Where the panel draws the item: waybar's strip along the top."""
        def one():
            boxes = wayland.drawn_icons(self.session.screenshot(), 0, 30)
            return boxes[0] if len(boxes) == 1 else None
        return wayland.wait_until("the icon drawn in the panel", one, 10)

    def press_hide(self):
        if self.pointer:
            # Where it is now: a compositor may place a window again after it first maps.
            x0, y0 = wayland.wait_until("the window on screen", self.window_on_screen, 5)[:2]
            # The button, at 208,104 and 75x25 in the window.
            self.pointer.click(x0 + 245, y0 + 116)
        else:
            # weston's headless seat has no pointer: as a screen reader's user presses it.
            result = subprocess.run(["/usr/bin/python3", ACCESSIBLE, "press", "Quenlar", "Hide"],
                                    env=self.session.env, capture_output=True, timeout=30)
            assert result.returncode == 0, "the Hide button takes its action"

    def click_icon(self, icon, button=wayland.BTN_LEFT):
        self.pointer.click((icon[0] + icon[2]) // 2, (icon[1] + icon[3]) // 2, button)
        # Away again, so that the pointer's tooltip does not cover what is read next.
        self.pointer.move(wayland.WIDTH // 2, wayland.HEIGHT - 10)

    def off_screen(self):
        return self.window_on_screen() is None

    def second_start(self):
        second = self.start_program("second.log")
        assert second.wait(15) == 0, "a second start exits with status 0"

    def close(self):
        for held in (self.pointer, self.bus):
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


@pytest.mark.parametrize("late", [False, True], ids=["tray-first", "tray-late"])
@pytest.mark.parametrize("desktop", [("sway", p) for p in PLATFORMS], indirect=True,
                         ids=[f"sway-{p}" for p in PLATFORMS])
def test_sway_waybar(desktop, late):
    """sway with waybar's tray: the item registers and is drawn; a real click on it brings the
    hidden window back; a second start does too; the menu's Quit ends the program."""
    desktop.start(tray_first=not late)
    expect_figures(desktop.session, FIGURES_A, "the window shows the figures", 20)
    if late:
        # sway ignores minimising: with no tray yet, Hide leaves the window where it is.
        desktop.press_hide()
        settled()
        assert desktop.window_on_screen(), "with no tray on sway, Hide leaves the window shown"
        assert desktop.program.poll() is None
        desktop.start_tray()
    item = desktop.item()
    icon = desktop.drawn_icon()

    desktop.press_hide()
    wayland.wait_until("the window to go", desktop.off_screen, 5)
    assert desktop.bus.items() == [item], "hidden, the item stays"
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


@pytest.mark.parametrize("desktop", [(c, p) for c in ("weston", "sway") for p in PLATFORMS],
                         indirect=True,
                         ids=[f"{c}-{p}" for c in ("weston", "sway") for p in PLATFORMS])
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
