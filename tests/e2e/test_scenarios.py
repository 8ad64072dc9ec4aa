# SPDX-License-Identifier: MIT
"""The real quenlar binary driven as a user would, on a private Xvfb with a real tray (trayer),
Xfce's panel, or none (openbox), a private session bus and a loopback report server, in a
network of its own; read back as a screen reader reads it (AT-SPI) and with python3-xlib."""

import re
import time

import pytest

from checks import require, wait_for
from desktops import start_trayer, start_xfce
from program import (FIGURES_A, FIGURES_B, REPORT_A, REPORT_B, STARTING, click_button,
                     docked_icon, expect_figures, item, item_properties, item_tooltip,
                     menu_labels, quenlar_windows, requests, serve, sni_items,
                     startup_wm_class, top_windows, write_report)
from xwindows import (click_centre, client_size, client_windows, close_window, on_top,
                      viewable, window_manager, wm_class, wm_state, xdotool)


def test_tray(session, x, bus, accessibility, build, program):
    require("Xvfb", "trayer", "xdotool", "dbus-daemon", "/usr/libexec/at-spi-bus-launcher")
    assert build.desktop_entry, "the tray scenario needs --desktop-entry"
    env = dict(session.env, **accessibility)
    report = serve(session, build.server, build.port, REPORT_A)

    # The program comes up before the tray, as it may at login.
    started = time.monotonic()
    quenlar, main = program(accessibility)
    assert client_size(main) == (299, 139), "window maps with a 299x139 client area"
    # Docks and task bars tie the window to the desktop entry by this.
    assert startup_wm_class(build.desktop_entry) == wm_class(main)[1], \
        f"the desktop entry's StartupWMClass is the window's class, {wm_class(main)[1]}"
    expect_figures(env, STARTING, "three captions, no values and Loading before the first tick")
    assert requests(session) == 0, "no request before the first tick"

    start_trayer(session, "trayer.log")
    icon = wait_for("the tray icon to dock in trayer after the program started",
                    lambda: docked_icon(x), 15)

    wait_for("the first refresh", lambda: requests(session) >= 1, 15)
    assert time.monotonic() - started > 9, "first refresh about 10 s after start"
    expect_figures(env, FIGURES_A, "window shows the served figures and Hide")

    click_button(env, main)
    wait_for("the window to hide", lambda: not viewable(main), 5)
    assert quenlar.poll() is None, "the button hides the window; the program runs on"

    write_report(report, REPORT_B)
    seen = requests(session)
    wait_for("a refresh while hidden", lambda: requests(session) > seen, 12)
    expect_figures(env, FIGURES_B, "a refresh while hidden brings the new figures", 12,
                   showing=False)
    click_centre(session.env, icon)
    wait_for("the window to come back", lambda: viewable(main), 5)
    expect_figures(env, FIGURES_B, "tray click brings the window back with new figures")

    # A window over ours: a tray click must bring ours to the front, not hide it.
    root = x.screen().root
    cover = root.create_window(400, 400, 600, 300, 0, x.screen().root_depth,
                               background_pixel=x.screen().white_pixel)
    cover.map()
    x.sync()
    wait_for("the cover to be on top", lambda: viewable(cover) and on_top(x, cover, main), 5)
    click_centre(session.env, icon)
    wait_for("the window to rise", lambda: on_top(x, main, cover), 5)
    assert viewable(main), "tray click raises a covered window and keeps it shown"
    cover.destroy()
    x.sync()

    # A second start while hidden hands over to the running one and leaves.
    click_button(env, main)
    wait_for("the window to hide", lambda: not viewable(main), 5)
    second = session.start([build.quenlar], "second.log", env=accessibility)
    assert second.wait(15) == 0, "a second start exits with status 0"
    wait_for("the first window to come back", lambda: viewable(main), 5)
    assert len(quenlar_windows(x)[1]) == 1, "a second start leaves one tray icon"
    assert quenlar.poll() is None, "the first instance runs on"

    close_window(x, main)
    assert quenlar.wait(10) == 0, "closing the window ends the program with status 0"


def test_sni(session, x, bus, accessibility, build, program):
    """The StatusNotifierItem path, as GNOME's AppIndicator extension, KDE and Xfce take it."""
    require("Xvfb", "xfce4-panel", "xdotool", "dbus-daemon", "/usr/libexec/at-spi-bus-launcher")
    env = dict(session.env, **accessibility)
    serve(session, build.server, build.port)
    start_xfce(session, bus)
    wait_for("the panel's StatusNotifierWatcher", lambda: bus.get(
        "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems") is not None, 20)

    quenlar, main = program(accessibility)
    assert client_size(main) == (299, 139), "window maps with a 299x139 client area"
    items = wait_for("the item to register", lambda: sni_items(bus), 10)
    assert len(items) == 1, "one StatusNotifierItem registered with the panel"
    assert quenlar_windows(x)[1] == [], "no XEmbed icon next to it"
    where = item(bus)

    assert item_tooltip(bus, where)[0] == "Quenlar\nWaiting for the first report", \
        "the item's tooltip waits for the first report"
    menu = item_properties(bus, where).get("Menu")
    assert menu, "the item exports a menu"
    assert menu_labels(bus, where[0], menu) == ["Show", "Quit"], "the menu offers Show and Quit"

    # After the first refresh the tooltip carries the figures and when they came.
    updated = wait_for("the tooltip to show the figures", lambda: re.fullmatch(
        r"Quenlar\nToday's Usage: 3.47 GiB\nComputed Monthly Max: 400.00 GiB\n"
        r"Current Monthly Usage: 87.20 GiB\nUpdated (\d\d?):(\d\d)",
        item_tooltip(bus, where)[0]), 15)
    now = time.localtime()
    minutes = (int(updated.group(1)) * 60 + int(updated.group(2)) - now.tm_hour * 60 - now.tm_min)
    assert minutes % 1440 in (0, 1439), "the tooltip says the figures came just now"

    click_button(env, main)
    wait_for("the window to hide", lambda: not viewable(main), 5)
    # What the panel calls when the icon is clicked.
    bus.call(*where, "org.kde.StatusNotifierItem", "Activate", "(ii)", (0, 0))
    wait_for("the window to come back", lambda: viewable(main), 5)
    assert quenlar.poll() is None, "activating the item brings the window back"

    close_window(x, main)
    assert quenlar.wait(10) == 0, "closing the window ends the program with status 0"


def test_notray(session, x, bus, accessibility, build, program):
    """A desktop with a window manager and no tray: Hide must not lose the window."""
    require("Xvfb", "openbox", "trayer", "xdotool", "dbus-daemon",
          "/usr/libexec/at-spi-bus-launcher")
    env = dict(session.env, **accessibility)
    report = serve(session, build.server, build.port, REPORT_A)
    session.start(["openbox"], "openbox.log")
    wait_for("the window manager", lambda: window_manager(x), 10)

    quenlar, main = program(accessibility)
    wait_for("the window to map", lambda: viewable(main) and wm_state(x, main) == 1, 5)
    wait_for("the first refresh", lambda: requests(session) >= 1, 15)
    expect_figures(env, FIGURES_A, "window shows the served figures")

    click_button(env, main)
    wait_for("the window to minimise", lambda: wm_state(x, main) == 3, 5)
    assert main.id in [w.id for w in client_windows(x)], \
        "with no tray, Hide minimises: iconified, still listed for taskbars, not withdrawn"

    write_report(report, REPORT_B)
    seen = requests(session)
    wait_for("a refresh while minimised", lambda: requests(session) > seen, 12)
    # Qt counts a minimised window as showing.
    expect_figures(env, FIGURES_B, "a refresh while minimised brings the new figures", 12,
                   showing=None)
    xdotool(session.env, "windowactivate", main.id)
    wait_for("the window to come back", lambda: viewable(main) and wm_state(x, main) == 1, 5)
    expect_figures(env, FIGURES_B, "restored, it shows the current figures")

    start_trayer(session, "trayer.log")
    tray_icon = wait_for("the tray icon to dock", lambda: docked_icon(x), 15)
    click_button(env, main)
    wait_for("the window to hide", lambda: not viewable(main), 5)
    assert wm_state(x, main) in (0, None), "once a tray is there, Hide hides the window again"
    click_centre(session.env, tray_icon)
    wait_for("the tray icon to bring it back, not minimised though it was minimised before",
             lambda: viewable(main) and wm_state(x, main) == 1, 5)

    close_window(x, main)
    assert quenlar.wait(10) == 0, "closing the window ends the program with status 0"


@pytest.mark.screen(2560, 2048, 192)
def test_hidpi(session, x, bus, accessibility, build, program):
    require("Xvfb", "xdotool", "dbus-daemon", "/usr/libexec/at-spi-bus-launcher")
    env = dict(session.env, **accessibility)
    serve(session, build.server, build.port)
    quenlar, main = program(accessibility)
    assert client_size(main) == (598, 278), "window maps with a 598x278 client area"
    # Qt reports widget places unscaled; the window's size above shows the layout's scale.
    expect_figures(env, STARTING, "captions and Loading in the larger window")

    # With no session bus at all the program just runs, without the single-instance hand-over.
    alone = session.start([build.quenlar], "alone.log", env=session.without_bus())
    wait_for("a second window", lambda: len(top_windows(x)) == 2, 15)
    assert alone.poll() is None, "without a session bus a second start runs on its own"
    close_window(x, [w for w in top_windows(x) if w.id != main.id][0])
    assert alone.wait(10) == 0, "closing it ends that one with status 0"
    close_window(x, main)
    assert quenlar.wait(10) == 0, "closing while Loading ends the program with status 0"
