# SPDX-License-Identifier: MIT
"""The real program in headless Wayland sessions, on its native Wayland platform and under
XWayland: the figures as a screen reader reads them, the tray item registered and drawn by the
host (whether the tray comes first or late), clicks on it, Hide with no tray at all, a second
start and Quit. What the screen shows is read from the compositor itself.

Run by scripts/test-wayland, as an ordinary user (sway refuses root), each session sealed as the
X11 ones are, with --quenlar, --server and --port as for the other end-to-end tests."""

import functools
import os
import subprocess
import time

import pytest

from checks import Failure, bounded, wait_for
from conftest import CASE_SECONDS, print_kept
from program import FIGURES_A, button, expect_figures
import desktops
from sni import items, watcher_up
from screen import WINDOW_COLOURS, window_box
from wayland import PANEL, WaylandUser, gnome_extensions, settled
from xsession import sealed

HERE = os.path.dirname(os.path.abspath(__file__))

PLATFORMS = ["wayland", "xcb"]
# Where Hide with no tray takes the window off the screen: weston minimises its own windows
# (and, from weston 14 on, X11 ones: see minimises()); sway minimises none.
MINIMISES = {("weston", "wayland"), ("gnome", "wayland"), ("gnome", "xcb"), ("kwin", "wayland"),
             ("kwin", "xcb"), ("labwc", "wayland"), ("labwc", "xcb")}
# Where the compositor answers an X11 window's request to minimise even as it declines it (it
# writes WM_STATE back), which the program follows; weston 10 leaves the request unanswered, so
# that Qt takes the window it leaves on the screen for minimised until it is mapped anew.
ANSWERS_DECLINED = {"sway"}
QT_WARNING = "systemTrayWindowChanged"
GNOME_EXTENSION = os.path.join(HERE, "gnome-extension")


@functools.cache
def weston_major():
    version = subprocess.run(["weston", "--version"], capture_output=True, text=True,
                             timeout=30).stdout
    return int(version.split()[1].split(".")[0])


def minimises(compositor, platform):
    """Whether Hide with no tray takes the window off this compositor's screen."""
    if (compositor, platform) == ("weston", "xcb"):
        return weston_major() >= 14
    return (compositor, platform) in MINIMISES


def left_shown(login):
    """Hide where the compositor does not minimise: the window stays on the screen, and under
    XWayland, where the compositor says so, a screen reader still finds it by its title, with
    its button, as before."""
    settled()
    assert login.shown(), "the compositor does not minimise: it stays"
    if login.platform == "xcb" and login.compositor in ANSWERS_DECLINED:
        wait_for("a screen reader to find the window and its button",
                 lambda: button(login.session.env), 5)


@pytest.fixture
def login(request, tmp_path, build):
    """A user of a Wayland session of the compositor and platform the test is parametrized
    with, ended with the test; a failed test keeps its screen and shows its logs."""
    compositor, platform = request.param
    with sealed():
        running = WaylandUser(str(tmp_path), compositor, platform, build, GNOME_EXTENSION)
        with bounded(CASE_SECONDS):
            yield running
        failed = getattr(request.node, "quenlar_failed", False)
        if failed:
            try:
                running.picture().save_ppm(os.path.join(tmp_path, "screen.ppm"))
            except (OSError, subprocess.SubprocessError, IndexError, Failure):
                pass
        running.close()
    if failed:
        print_kept(running.session)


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
            wait_for("Hide to minimise the window", login.hidden, 5)
            login.second_start_shows()
        else:
            left_shown(login)
        assert login.quenlar.poll() is None
        login.start_tray()
    item = login.item()
    login.find_icon()

    login.hide()
    assert items(login.bus) == [item], "hidden, the item stays"
    if login.compositor == "gnome":
        assert "Quenlar" not in [w[0] for w in login.session.shell.call("Windows")[0]], \
            "with the icon in the tray, Hide hides the window rather than minimising it"
    login.click_shows()
    expect_figures(login.session.env, FIGURES_A, "it shows the figures again")

    login.hide()
    login.second_start_shows()
    assert items(login.bus) == [item], "a second start adds no item"

    assert login.quit_from_menu() == 0, "Quit ends the program with status 0"
    assert login.panel.poll() is None, "the panel lives on"
    assert QT_WARNING not in login.session.log("quenlar.log")


# How long the panel is watched, once its tray is back, for a second icon: the one the trial saw
# stayed about 2 s.
RETURN_WATCH = 5


@pytest.mark.parametrize("login", [("gnome", p) for p in PLATFORMS], indirect=True,
                         ids=[f"gnome-{p}" for p in PLATFORMS])
def test_tray_returns(login):
    """GNOME's AppIndicator extension turned off and on again while the program runs, its
    window hidden: the item registers again, and neither the watcher nor the panel ever has two
    of it; a click on the icon still shows the window."""
    login.start(tray_first=True)
    expect_figures(login.session.env, FIGURES_A, "the window shows the figures", 20)
    login.item()
    login.hide()
    login.find_icon()
    desktops.gnome_extensions(login.session, *gnome_extensions(False))
    wait_for("the tray to go", lambda: not watcher_up(login.bus), 10)
    # The watcher's news, as every host hears it: the item registers once, and stays.
    news = login.session.start(["dbus-monitor", "--address",
                                login.session.env["DBUS_SESSION_BUS_ADDRESS"],
                                "type='signal',interface='org.kde.StatusNotifierWatcher'"],
                               "watcher-news.log")
    wait_for("the bus's news", lambda: "NameAcquired" in login.session.log("watcher-news.log"),
             10, proc=news)
    desktops.gnome_extensions(login.session, *gnome_extensions(True))
    wait_for("the tray to come back", lambda: watcher_up(login.bus), 10)
    seen = []
    end = time.monotonic() + RETURN_WATCH
    while time.monotonic() < end:
        seen.append((len(items(login.bus)), len(login.drawn_icons())))
    assert all(listed <= 1 and drawn <= 1 for listed, drawn in seen), \
        f"one item and one icon at most, as (items, icons) seen: {seen}"
    login.item()
    heard = login.session.log("watcher-news.log")
    assert heard.count("member=StatusNotifierItemRegistered") == 1, \
        "the item registers once with the returning watcher"
    assert "member=StatusNotifierItemUnregistered" not in heard, "and stays"
    login.find_icon()
    login.click_shows()
    assert QT_WARNING not in login.session.log("quenlar.log")


def frame_ends_within(picture, box):
    """Whether the compositor's frame, past Qt's window background, shows at least two pixels
    of itself before the screen's right and bottom edges."""
    x0, y0, x1, y1 = box
    middle_row, middle_column = (y0 + y1) // 2, (x0 + x1) // 2
    right = next((picture.width - 1 - x for x in range(picture.width - 1, -1, -1)
                  if picture.rgb(x, middle_row) in WINDOW_COLOURS), 0)
    bottom = next((picture.height - 1 - y for y in range(picture.height - 1, -1, -1)
                   if picture.rgb(middle_column, y) in WINDOW_COLOURS), 0)
    return right >= 2 and bottom >= 2


@pytest.mark.parametrize("login", [("labwc", p) for p in PLATFORMS], indirect=True,
                         ids=[f"labwc-{p}" for p in PLATFORMS])
def test_scaled(login):
    """labwc's output at scale 2 on 1024x768: the window, too big at 474,463 for the screen
    XWayland has (512x384), is moved onto it with the border labwc draws round it, which labwc
    does not tell X of; natively labwc places it."""
    login.start(tray_first=False, scale=2)
    expect_figures(login.session.env, FIGURES_A, "the window shows the figures", 20)

    def frame_on_screen():
        picture = login.picture()
        box = window_box(picture, PANEL)
        return box and frame_ends_within(picture, box)
    wait_for("the window's frame wholly on the screen", frame_on_screen, 5)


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
            wait_for("Hide to minimise the window", login.hidden, 5)
        else:
            left_shown(login)
        assert login.quenlar.poll() is None
        login.second_start_shows()
        expect_figures(login.session.env, FIGURES_A, "it shows the figures")
    assert items(login.bus) == []
    assert QT_WARNING not in login.session.log("quenlar.log")
