# SPDX-License-Identifier: MIT
"""The desktop matrix: the real quenlar binary in the tray of each desktop's own panel, on a
private Xvfb with the desktop's own session bus, driven with a real pointer. For each desktop and
each tray protocol it hosts: the icon docks and its pixels are on screen; a click where it is drawn
shows the hidden window; the right-click menu's Show shows it and its Quit ends the program with
status 0; the panel lives on. Three more cases: MATE's StatusNotifierItem tray reading a report
full of Pango markup, Plasma's watcher and panel starting after the program, and KWin's virtual
desktops, the window left on another one than the user's."""

import datetime
import re
import time

import pytest

from checks import wait_for
from desktops import (DESKTOPS, start_plasma_shell, start_plasma_watcher, stop_plasma_watcher,
                      tray_ready)
from program import REPORT_A, expect_figures, shown
from screen import rendered_text, settled
from sni import WATCHER, item_tooltip, items
from xwindows import (current_desktop, desktop_of, desktops, frame_box, tooltip_window, viewable,
                      xdotool)

pytestmark = pytest.mark.screen(1024, 768)

# Pango markup in every field the window and tooltip show: bold, a colour (the tab keeps the
# span one report field), underline and entities.
REPORT_MARKUP = (b'eth0 2026-12-20 up 42d 0.35 max <b>400.00</b> today '
                 b'<span\tforeground="red">3.47</span> <u>GiB</u> month 87.20&amp;x GiB&lt;')
WINDOW_MARKUP = shown('<span\tforeground="red">3.47</span> <u>GiB</u>', "<b>400.00</b> GiB",
                      "87.20&amp;x GiB&lt;", "Hide")


# Every desktop with every tray protocol it hosts.
CASES = [pytest.param(desktop, protocol, id=f"{name}-{protocol}")
         for name, desktop in DESKTOPS.items() for protocol in desktop.protocols]


@pytest.mark.parametrize("desktop, protocol", CASES)
def test_tray(user):
    user.start(REPORT_A)
    items, icons = user.docked()
    if user.protocol == "sni":
        assert len(items) == 1, "one StatusNotifierItem registered"
        assert icons == [], "no XEmbed icon beside it"
    else:
        assert len(icons) == 1, "the icon docked as an XEmbed client"
    user.icon_shows()

    user.show_from_menu()
    assert user.quit_from_menu() == 0, "the menu's Quit ends the program with status 0"
    assert user.panel_lives(), "the panel lives on, and so does its tray"


@pytest.mark.parametrize("desktop, protocol", [pytest.param(DESKTOPS["mate"], "sni",
                                                            id="mate-sni-markup")])
def test_markup(user, x):
    """A tray that reads the tooltip as Pango markup, a report full of markup, and the tooltip's
    words on the item before and after the first report."""
    user.start(REPORT_MARKUP)
    items, _ = user.docked()
    assert len(items) == 1, "one StatusNotifierItem registered"
    where = items[0]
    tip = item_tooltip(user.bus, where)
    assert tip is not None and "Waiting for the first report" in tip[0].splitlines(), \
        f"before the first report the tooltip says 'Waiting for the first report' (it is {tip})"
    expect_figures(user.env, WINDOW_MARKUP, "the window shows the report's markup literally", 20)
    now = datetime.datetime.now()
    tip = item_tooltip(user.bus, where)
    updated = re.search(r"^Updated (\d{1,2}):(\d{2})$", tip[0] if tip else "", re.M)
    assert updated and abs((now.hour * 60 + now.minute)
                           - (int(updated[1]) * 60 + int(updated[2]))) <= 1, \
        f"after it the tooltip says 'Updated HH:MM' (it is {tip})"
    assert tip is not None and not re.search("[<>&]", "".join(tip)) \
        and all(f in tip[0] for f in ("400.00", "3.47", "87.20")), \
        f"the tooltip carries the figures and nothing a tray reads as markup (it is {tip})"
    user.hide()
    user.find_icon()
    user.pointer_to_icon()
    xdotool(user.env, "mousemove_relative", 1, 1)
    box = wait_for("the tooltip", lambda: tooltip_window(x), 10)
    settled(x)
    looks = rendered_text(x, box)
    assert looks["text"] >= 50 and looks["red"] == 0 and looks["longest_run"] <= 16, \
        f"the tray's tooltip shows text, none of it red or underlined ({looks})"
    user.away()
    user.click_shows()
    user.show_from_menu()
    assert user.quit_from_menu() == 0, "the menu's Quit ends the program with status 0"
    assert user.panel_lives(), "the panel lives on, and so does its tray"


@pytest.mark.parametrize("desktop, protocol", [pytest.param(DESKTOPS["plasma"], "sni",
                                                            id="plasma-sni-late")])
def test_late_watcher(user, session, bus):
    """An SNI-only desktop whose watcher and panel start after the program, and a watcher that
    restarts."""
    user.serve(REPORT_A)
    user.start_program()
    start_plasma_watcher(session, bus)
    appeared = time.monotonic()
    wait_for("the item to register with the late watcher", lambda: items(bus), 10,
             state=bus.answered)
    late = time.monotonic() - appeared
    assert late <= 1, f"the item registers {late:.2f} s after the watcher appears"
    tip = item_tooltip(bus, items(bus)[0])
    assert tip is not None and tip[0].startswith("Quenlar"), "with its tooltip"
    user.panel = start_plasma_shell(session)
    wait_for("the host", lambda: tray_ready(session, bus, "sni"), 60, state=bus.answered)
    user.icon_shows()

    assert stop_plasma_watcher(bus), "the watcher stops"
    wait_for("the watcher to go", lambda: not bus.has_owner(WATCHER[0]), 10)
    start_plasma_watcher(session, bus)
    again = time.monotonic()
    wait_for("the item to register again", lambda: items(bus), 10, state=bus.answered)
    assert time.monotonic() - again <= 1, "the item registers again within a second"
    wait_for("the host again", lambda: tray_ready(session, bus, "sni"), 30, state=bus.answered)
    user.icon_shows()
    user.show_from_menu()
    assert user.quit_from_menu() == 0, "the menu's Quit ends the program with status 0"
    assert user.panel_lives(), "the panel lives on, and so does its tray"


@pytest.mark.parametrize("desktop, protocol", [pytest.param(DESKTOPS["plasma"], "sni",
                                                            id="plasma-sni-desktops")])
def test_other_desktop(user, x):
    """KWin with four virtual desktops, the user on the first and the shown window left on the
    second: a click on the icon, and a second start, each bring the window to the user."""
    user.start(REPORT_A)
    user.icon_shows()
    xdotool(user.env, "set_num_desktops", 4)
    wait_for("four desktops", lambda: desktops(x) == 4, 10)
    screen = x.screen()
    for what, bring in (("a click on the icon", user.click_icon),
                        ("a second start", user.second_start)):
        # As a pager moves them: the window to the second desktop, the user back to the first.
        xdotool(user.env, "set_desktop_for_window", user.main.id, 1)
        wait_for("the window on the second desktop", lambda: desktop_of(x, user.main) == 1, 5)
        xdotool(user.env, "set_desktop", 0)
        wait_for("the user on the first desktop, away from the window",
                 lambda: current_desktop(x) == 0 and not viewable(user.main), 5)
        bring()
        wait_for(f"{what} to bring the window to the user's desktop",
                 lambda: viewable(user.main) and desktop_of(x, user.main) == 0, 5,
                 state=lambda: f"window on desktop {desktop_of(x, user.main)}, viewable "
                               f"{viewable(user.main)}, user on {current_desktop(x)}")
        assert current_desktop(x) == 0, f"{what} leaves the user where they are"
        x0, y0, x1, y1 = frame_box(x, user.main)
        assert 0 <= x0 and 0 <= y0 and x1 <= screen.width_in_pixels \
            and y1 <= screen.height_in_pixels, f"after {what} the whole frame is on the screen"
    user.show_from_menu()
    assert user.quit_from_menu() == 0, "the menu's Quit ends the program with status 0"
    assert user.panel_lives(), "the panel lives on, and so does its tray"
