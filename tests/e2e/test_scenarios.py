# SPDX-License-Identifier: MIT
"""The real quenlar binary driven as a user would, on a private Xvfb with a real tray (trayer),
Xfce's panel, or none (openbox), a private session bus and a loopback report server, in a
network of its own; read back as a screen reader reads it (AT-SPI) and with python3-xlib."""

import math
import os
import shlex
import time

import pytest

from checks import require, wait_for
from desktops import start_trayer, start_xfce, tray_ready
from program import (FIGURES_A, FIGURES_B, REPORT_A, REPORT_B, STARTING, click_button,
                     docked_icon, expect_figures, mapped_window, menu_lines, quenlar_windows,
                     requests, serve, startup_wm_class, tells_report_a, tooltip_lines,
                     top_windows, waiting, write_report)
from sni import ITEM, item_properties, item_tooltip, items, menu_labels, watcher_up
from xwindows import (bottom_panel, click_centre, client_size, client_windows, close_window,
                      current_desktop, desktop_of, desktops, frame_box, on_top, resize_screen,
                      viewable, wm_class, wm_state, work_area, xdotool)


def start_openbox(session):
    """openbox, once it answers for new windows. It claims the screen (and names itself on the
    root) early in its start-up; a window that asks to be mapped after that but before openbox
    has taken on the windows already there can sit unseen in its queue until some other event
    comes. Its start-up command runs after all that, just before it starts serving events."""
    started = os.path.join(session.tmp, "openbox-started")
    openbox = session.start(["openbox", "--startup", "touch " + shlex.quote(started)],
                            "openbox.log")
    wait_for("openbox to finish starting", lambda: os.path.exists(started), 10, proc=openbox)
    return openbox


def icon_in(x, tray):
    """The icon docked in tray as it is now. Qt makes the icon's window anew when the tray it
    docked in goes and comes back, so a click looks it up again rather than keep its window."""
    assert tray.poll() is None, f"the tray runs on (it ended with {tray.returncode})"
    return wait_for("the icon docked in the tray", lambda: docked_icon(x), 5)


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

    tray = start_trayer(session, "trayer.log")
    wait_for("the tray icon to dock in trayer after the program started",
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
    click_centre(session.env, icon_in(x, tray))
    wait_for("the window to come back", lambda: viewable(main), 5)
    expect_figures(env, FIGURES_B, "tray click brings the window back with new figures")

    # A window over ours: a tray click must bring ours to the front, not hide it.
    root = x.screen().root
    cover = root.create_window(400, 400, 600, 300, 0, x.screen().root_depth,
                               background_pixel=x.screen().white_pixel)
    cover.map()
    x.sync()
    wait_for("the cover to be on top", lambda: viewable(cover) and on_top(x, cover, main), 5)
    click_centre(session.env, icon_in(x, tray))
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
    report = serve(session, build.server, build.port, REPORT_A)
    start_xfce(session, bus)
    wait_for("the panel's StatusNotifierWatcher", lambda: watcher_up(bus), 20,
             state=bus.answered)

    quenlar, main = program(accessibility)
    assert client_size(main) == (299, 139), "window maps with a 299x139 client area"
    registered = wait_for("the item to register", lambda: items(bus), 10, state=bus.answered)
    assert len(registered) == 1, "one StatusNotifierItem registered with the panel"
    assert quenlar_windows(x)[1] == [], "no XEmbed icon next to it"
    where = registered[0]

    assert item_tooltip(bus, where)[0] == waiting(build.port), \
        "the item's tooltip waits for the first report, and says from where"
    menu = item_properties(bus, where).get("Menu")
    assert menu, "the item exports a menu"
    assert menu_labels(bus, where[0], menu) == ["Show", "Quit"], "the menu offers Show and Quit"

    # After the first refresh the tooltip and the menu carry the figures, and no time while
    # they are fresh.
    wait_for("the tooltip to show the figures",
             lambda: tells_report_a(tooltip_lines(bus, where)), 15, state=bus.answered)
    assert tells_report_a(menu_lines(bus, where)), \
        "the menu holds the figures, disabled, above Show and Quit"

    click_button(env, main)
    wait_for("the window to hide", lambda: not viewable(main), 5)
    # What the panel calls when the icon is clicked.
    bus.call(*where, ITEM, "Activate", "(ii)", (0, 0))
    wait_for("the window to come back", lambda: viewable(main), 5)
    assert quenlar.poll() is None, "activating the item brings the window back"

    # Report text keeps to its own line of the tooltip, and its direction to itself.
    write_report(report, b"eth0 2026-12-21 up 43d 0.36 max 450.25 today 5.91 GiB\nUpdated"
                         b"\t14:05 month \xe2\x80\xae93.64 GiB")
    wait_for("the tooltip to show the new figures", lambda: item_tooltip(bus, where)[0].split(
        "\n")[1:4] == ["Today's Usage: \u20685.91 GiB Updated 14:05\u2069",
                       "Computed Monthly Max: \u2068450.25 GiB\u2069",
                       "Current Monthly Usage: \u2068\u202e93.64 GiB\u2069"], 15,
             state=bus.answered)
    # Nor a share of the maximum: the month is no plain number.
    assert len(item_tooltip(bus, where)[0].split("\n")) == 4, \
        "a line feed in the report adds no line to the tooltip"

    close_window(x, main)
    assert quenlar.wait(10) == 0, "closing the window ends the program with status 0"


def test_notray(session, x, bus, accessibility, build, program):
    """A desktop with a window manager and no tray: Hide must not lose the window."""
    require("Xvfb", "openbox", "trayer", "xdotool", "dbus-daemon",
            "/usr/libexec/at-spi-bus-launcher")
    env = dict(session.env, **accessibility)
    report = serve(session, build.server, build.port, REPORT_A)
    start_openbox(session)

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


def test_other_desktop(session, x, bus, accessibility, build, program):
    """openbox with four virtual desktops, the user on the first and the shown window left on
    the second: a tray click, and a second start, each bring the window to the user, wholly on
    the screen, as a tray click does after the screen shrank while the window was hidden."""
    require("Xvfb", "openbox", "trayer", "xdotool", "dbus-daemon",
            "/usr/libexec/at-spi-bus-launcher")
    serve(session, build.server, build.port, REPORT_A)
    start_openbox(session)
    tray = start_trayer(session, "trayer.log")
    quenlar, main = program(accessibility)
    wait_for("the window to map", lambda: viewable(main) and wm_state(x, main) == 1, 5)
    icon_in(x, tray)
    xdotool(session.env, "set_num_desktops", 4)
    wait_for("four desktops", lambda: desktops(x) == 4, 5)
    screen = x.screen()

    def wholly_on(width, height):
        x0, y0, x1, y1 = frame_box(x, main)
        return 0 <= x0 and 0 <= y0 and x1 <= width and y1 <= height

    def second_start():
        second = session.start([build.quenlar], "second.log", env=accessibility)
        assert second.wait(15) == 0, "a second start exits with status 0"

    for what, bring in (("a tray click", lambda: click_centre(session.env, icon_in(x, tray))),
                        ("a second start", second_start)):
        # As a pager moves them: the window to the second desktop, the user back to the first.
        xdotool(session.env, "set_desktop_for_window", main.id, 1)
        wait_for("the window on the second desktop", lambda: desktop_of(x, main) == 1, 5)
        xdotool(session.env, "set_desktop", 0)
        wait_for("the user on the first desktop, away from the window",
                 lambda: current_desktop(x) == 0 and not viewable(main), 5)
        bring()
        wait_for(f"{what} to bring the window to the user's desktop",
                 lambda: viewable(main) and desktop_of(x, main) == 0, 5,
                 state=lambda: f"window on desktop {desktop_of(x, main)}, viewable "
                               f"{viewable(main)}, user on {current_desktop(x)}")
        assert current_desktop(x) == 0, f"{what} leaves the user where they are"
        assert wholly_on(screen.width_in_pixels, screen.height_in_pixels), \
            f"after {what} the whole frame is on the screen"

    # Dragged towards a corner and hidden, then the screen shrinks: the tray brings it back wholly on
    # the smaller screen.
    before = frame_box(x, main)
    xdotool(session.env, "windowmove", main.id, 900, 700)
    wait_for("the window dragged", lambda: frame_box(x, main) != before, 5)
    click_button(dict(session.env, **accessibility), main)
    wait_for("the window to hide", lambda: not viewable(main), 5)
    resize_screen(x, 800, 600)
    wait_for("the work area on the smaller screen", lambda: work_area(x) == (0, 0, 800, 600), 5)
    click_centre(session.env, icon_in(x, tray))
    wait_for("the window back wholly on the smaller screen",
             lambda: viewable(main) and wholly_on(800, 600), 5,
             state=lambda: f"the frame at {frame_box(x, main)}")
    assert quenlar.poll() is None, "the program runs on"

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


# Screens the window opens on, as big and as dense as laptops and monitors come, some with a
# panel along the bottom (its height in pixels): the window, scaled with the screen, keeps its
# place wherever all of its frame fits in what the panel leaves.
PLACEMENTS = [
    ("1280x1024 at 100 %, fits", 1280, 1024, 96, 0),
    ("800x600 at 100 %, bottom off", 800, 600, 96, 0),
    ("1920x1080 at 200 %, bottom off", 1920, 1080, 192, 0),
    ("1366x768 at 150 %, bottom off", 1366, 768, 144, 0),
    ("1280x800 at 150 %, bottom off", 1280, 800, 144, 0),
    ("2560x1440 at 250 %, bottom off", 2560, 1440, 240, 0),
    ("1024x768 at 200 %, right and bottom off", 1024, 768, 192, 0),
    ("640x480 at 250 %, wider than the screen", 640, 480, 240, 0),
    ("1024x768 at 100 %, fits", 1024, 768, 96, 0),
    ("1024x768 at 100 %, under a panel", 1024, 768, 96, 200),
]

# Screens that shrink once the window is on them (as a monitor changes, or a laptop leaves its
# dock), with the window where the layout puts it or where the user dragged it: (where dragged,
# the screen's new size, whether it shrinks while the window is minimised). Shown again, or
# still shown, the window moves the least that puts all of it on the smaller screen.
SCREEN_CHANGES = [
    ("1280x1024 at 100 %, then 800x600 while shown", 1280, 1024, None, (800, 600), False),
    ("2560x1440 at 100 %, dragged to 1800,1000, then 1024x768 while minimised", 2560, 1440,
     (1800, 1000), (1024, 768), True),
]


def placed_along(layout, length, screen):
    """Where an edge of the frame belongs: at the layout's place if it fits, else the least
    move that makes it fit, else the screen's start."""
    return max(0, min(layout, screen - length))


@pytest.mark.parametrize("width, height, dpi, panel, dragged, changed, minimised", [
    pytest.param(w, h, dpi, panel, None, None, False, id=name,
                 marks=pytest.mark.screen(w, h, dpi))
    for name, w, h, dpi, panel in PLACEMENTS] + [
    pytest.param(w, h, 96, 0, dragged, changed, minimised, id=name,
                 marks=pytest.mark.screen(w, h, 96))
    for name, w, h, dragged, changed, minimised in SCREEN_CHANGES])
def test_placement(session, x, build, program, width, height, dpi, panel, dragged, changed,
                   minimised):
    require("Xvfb", "openbox")
    # Mapped first, the panel is among the windows openbox takes on as it starts, which it does
    # before it answers for new ones.
    if panel:
        bottom_panel(x, panel)
    # openbox keeps the place a program asks for.
    start_openbox(session)
    if panel:
        wait_for("the panel's strut", lambda: work_area(x) == (0, 0, width, height - panel), 10)
        height -= panel
    quenlar, main = program(session.without_bus())
    scale = dpi / 96
    left, top = round(474 * scale), round(463 * scale)

    def placed():
        x0, y0, x1, y1 = frame_box(x, main)
        return (x0, y0, x1 - x0, y1 - y0) if (x1 - x0, y1 - y0) != client_size(main) else None
    frame = wait_for("the window manager's frame", placed, 10)
    size = frame[2:]
    expected = (placed_along(left, size[0], width), placed_along(top, size[1], height))
    assert all(abs(a - b * scale) <= 1 for a, b in zip(client_size(main), (299, 139))), \
        "the layout's size at the screen's scale"
    # The place settles once the frame is known. Qt places a window in its own pixels, the
    # screen's scaled down, so a move may go one of those further than the least.
    slack = 1 if scale == 1 else math.ceil(scale) + 1
    wait_for(f"the frame at {expected}, {size[0]}x{size[1]} on {width}x{height}",
             lambda: all(abs(a - b) <= slack for a, b in zip(frame_box(x, main)[:2], expected)),
             5)
    x0, y0, x1, y1 = frame_box(x, main)
    # One wider than the screen keeps its left edge, and title, on it.
    assert 0 <= x0 and 0 <= y0 and (x1 <= width or x0 <= slack) and y1 <= height, \
        "the whole frame is on the screen"
    assert (x1 - x0, y1 - y0) == size, "moved, never resized"

    if changed:
        if dragged:
            xdotool(session.env, "windowmove", main.id, *dragged)
            wait_for(f"the window dragged to {dragged}",
                     lambda: frame_box(x, main)[:2] != (x0, y0), 5)
            x0, y0 = frame_box(x, main)[:2]
        if minimised:
            xdotool(session.env, "windowminimize", main.id)
            wait_for("the window to minimise", lambda: wm_state(x, main) == 3, 5)
        width, height = changed
        resize_screen(x, width, height)
        wait_for("the window manager's work area on the new screen",
                 lambda: work_area(x) == (0, 0, width, height), 5)
        if minimised:
            xdotool(session.env, "windowactivate", main.id)
            wait_for("the window restored", lambda: viewable(main) and wm_state(x, main) == 1,
                     5)
        expected = (placed_along(x0, size[0], width), placed_along(y0, size[1], height))
        wait_for(f"the frame at {expected} on {width}x{height}",
                 lambda: frame_box(x, main)[:2] == expected, 5,
                 state=lambda: f"the frame at {frame_box(x, main)}")
        x0, y0, x1, y1 = frame_box(x, main)
        assert x1 <= width and y1 <= height, "the whole frame is on the smaller screen"
        assert (x1 - x0, y1 - y0) == size, "moved, never resized"

    close_window(x, main)
    assert quenlar.wait(10) == 0, "closing the window ends the program with status 0"


def test_autostart(session, x, bus, build):
    """The autostart entry, run as a session runs it at login once the panel is up (dex, by the
    XDG autostart rules, which skip an entry whose TryExec is not installed): Quenlar starts,
    docks its icon and fetches its report."""
    require("Xvfb", "trayer", "dex", "dbus-daemon")
    assert build.autostart, "the autostart scenario needs --autostart or --desktop-entry"
    config = os.path.join(session.tmp, "xdg")
    os.makedirs(os.path.join(config, "autostart"))
    os.symlink(os.path.abspath(build.autostart),
               os.path.join(config, "autostart", os.path.basename(build.autostart)))
    serve(session, build.server, build.port, REPORT_A)
    start_trayer(session, "trayer.log")
    wait_for("trayer's tray", lambda: tray_ready(session, bus, "xembed"), 15)

    # The entry names the program, not its path: the session finds it on its PATH.
    folder = os.path.dirname(os.path.abspath(build.quenlar))
    env = {"XDG_CONFIG_DIRS": config, "PATH": folder + os.pathsep + session.env["PATH"]}
    autostart = session.start(["dex", "--autostart", "--verbose"], "dex.log", env=env)
    assert autostart.wait(15) == 0, f"dex ran the autostart entries: {session.log('dex.log')}"
    assert "Executing command: quenlar" in session.log("dex.log"), \
        f"the session started Quenlar from its entry: {session.log('dex.log')}"
    main = wait_for("Quenlar's window", lambda: mapped_window(x), 15)
    wait_for("the icon to dock in the tray", lambda: docked_icon(x), 15)
    wait_for("the first refresh", lambda: requests(session) >= 1, 15)
    close_window(x, main)
    wait_for("Quenlar to end", lambda: quenlar_windows(x) == (None, []), 10)
