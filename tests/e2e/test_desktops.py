# SPDX-License-Identifier: MIT
"""The desktop matrix: the real quenlar binary in the tray of each desktop's own panel, on a
private Xvfb with the desktop's own session bus, driven with a real pointer. For each desktop and
each tray protocol it hosts: the icon docks and its pixels are on screen; a click where it is drawn
shows the hidden window; the right-click menu's Show shows it and its Quit ends the program with
status 0; the panel lives on. More cases: MATE's StatusNotifierItem tray reading a report full
of Pango markup, Plasma's watcher and panel starting after the program, KWin's virtual desktops,
the window left on another one than the user's, and the tray telling stale figures on GNOME, Xfce
and trayer."""

import re
import time

import pytest

from checks import wait_for
from desktops import (DESKTOPS, start_plasma_shell, start_plasma_watcher, stop_plasma_watcher,
                      tray_ready)
from program import (FIGURES_A, REPORT_A, expect_figures, menu_lines, shown, tells_report_a,
                     tooltip_lines, waiting)
from screen import rendered_text, settled
from sni import WATCHER, item_icon, item_tooltip, items, menu_rows
from xwindows import (current_desktop, desktop_of, desktops, frame_box, tooltip_window, viewable,
                      window_icon, xdotool)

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
    # With the first report in, the menu holds the figures above Show and Quit.
    expect_figures(user.env, FIGURES_A, "the window shows the first report", 20)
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
    assert tip is not None and tip[0] == waiting(user.build.port), \
        f"before the first report the tooltip says where it waits for it from (it is {tip})"
    expect_figures(user.env, WINDOW_MARKUP, "the window shows the report's markup literally", 20)
    tip = item_tooltip(user.bus, where)
    # Its month is no plain number, so no share of the maximum either.
    assert tip is not None and len(tip[0].split("\n")) == 4, \
        f"after it the tooltip holds the three figures, and no time while they are fresh ({tip})"
    assert not re.search("[<>&]", "".join(tip)) \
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


def told(bus, item, since=None):
    """Whether the item's menu and tooltip both tell REPORT_A, as fresh or stale since when."""
    return tells_report_a(menu_lines(bus, item), since) \
        and tells_report_a(tooltip_lines(bus, item), since)


# GNOME's tray shows no tooltips: its menu is where the figures are seen.
STALE = [pytest.param(DESKTOPS[name], protocol, id=f"{name}-{protocol}-stale")
         for name, protocol in (("gnome", "sni"), ("xfce", "sni"), ("trayer", "xembed"))]


@pytest.mark.parametrize("desktop, protocol", STALE)
def test_stale(user):
    """The tray tells the figures and how fresh they are, the window hidden. Over
    StatusNotifierItem the menu holds the figures once the first report has come; when the report
    server stops, three refreshes fail and the icon turns stale (a new icon over
    StatusNotifierItem, other pixels in the XEmbed tray), and the menu and tooltip say since when;
    once it serves again, the next good report brings all of it back. The window keeps the
    figures throughout."""
    over_sni = user.protocol == "sni"
    bus = user.bus
    # No server yet: refreshes fail, and there is no report to show.
    user.start(None)
    user.docked()
    item = user.item() if over_sni else None
    if over_sni:
        assert menu_rows(bus, item) == [("Show", True), ("Quit", True)], \
            "before the first report the menu holds Show and Quit alone"
        assert item_tooltip(bus, item)[0] == waiting(user.build.port), \
            "before the first report the tooltip says where it waits for it from"
    user.serve(REPORT_A)
    expect_figures(user.env, FIGURES_A, "the window shows the first report", 20)
    if over_sni:
        wait_for("the menu and tooltip to tell the figures, with no time",
                 lambda: told(bus, item), 5,
                 state=lambda: f"menu {menu_rows(bus, item)}, tooltip {item_tooltip(bus, item)}")
        fresh = item_icon(bus, item)
    window_icon_fresh = window_icon(user.x, user.main)
    user.hide()
    user.find_icon()
    drawn = user.icon_pixels()

    since = time.localtime()
    user.stop_serving()
    if over_sni:
        # Three refreshes, 10 s apart, fail first.
        wait_for("the item's icon to turn stale",
                 lambda: item_icon(bus, item) not in (fresh, None), 45)
        assert told(bus, item, since), \
            "as the icon turns stale, the menu and tooltip say since when the figures are " \
            f"(menu {menu_rows(bus, item)}, tooltip {item_tooltip(bus, item)})"
    wait_for("the tray to draw the stale icon", lambda: user.icon_pixels() != drawn,
             5 if over_sni else 45)
    expect_figures(user.env, FIGURES_A, "the hidden window keeps the figures", showing=False)
    assert window_icon_fresh and window_icon(user.x, user.main) == window_icon_fresh, \
        "the window's own icon stays as it is"

    user.serve(REPORT_A)
    if over_sni:
        wait_for("the item's icon to come back", lambda: item_icon(bus, item) == fresh, 15)
        assert told(bus, item), "with the next good report, the menu and tooltip tell the " \
            f"figures with no time (menu {menu_rows(bus, item)}, tooltip " \
            f"{item_tooltip(bus, item)})"
    wait_for("the tray to draw the icon as before", lambda: user.icon_pixels() == drawn,
             5 if over_sni else 15)
