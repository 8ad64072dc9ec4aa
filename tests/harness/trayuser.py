# SPDX-License-Identifier: MIT
"""What a user does with Quenlar on a private session: starts the program, finds the icon where
the tray draws it, clicks it, hides the window and brings it back, starts it a second time and
quits it from the tray's menu. User holds what every kind of session shares; TrayUser is its
flavour for X11 desktops (here), WaylandUser for Wayland compositors (wayland.py): they differ in
how the pointer clicks and how the screen is read. Each step waits for a state it can read before
the next."""

import subprocess

import screen
import sni
from checks import Failure, check, wait_for
from desktops import tray_ready
from program import (MENU_LABELS, click_button, quenlar_windows, serve, stop_serving,
                     wait_for_window)
from xwindows import XPointer, has_focus, menu_windows, pointer_free, viewable, xdotool


class User:
    """One user's session, the program in it, and the tray. A flavour provides the pointer
    (move, click and double_click at screen places), the panel's rows and:
    picture() the screen; map_window() waits for the window at start; shown() whether the
    window is on the screen; press_hide() clicks Hide; enter(x, y) rests the pointer there;
    pick(label) picks the tray menu's entry."""

    def __init__(self, session, bus, build, program_env):
        self.session, self.bus, self.build = session, bus, build
        self.program_env = dict(program_env)
        self.panel = self.quenlar = self.icon = self.pointer = None
        # Where a click on the icon opens its menu, and two show the window (GNOME's
        # StatusNotifierItems).
        self.double_click_shows = False

    @property
    def env(self):
        """The program's environment, which a screen reader of it needs too."""
        return dict(self.session.env, **self.program_env)

    def serve(self, report):
        serve(self.session, self.build.server, self.build.port, report)

    def stop_serving(self):
        stop_serving(self.session, self.build.server)

    def launch(self, log):
        return self.session.start([self.build.quenlar], log, env=self.program_env)

    def start_program(self):
        """The program, its window on the screen."""
        self.quenlar = self.launch("quenlar.log")
        self.map_window()

    def second_start(self):
        """A second start hands over to the running program, and leaves."""
        second = self.launch("second.log")
        check(second.wait(15) == 0, "a second start exits with status 0")

    def second_start_shows(self):
        self.second_start()
        wait_for("a second start to show the window", self.shown, 5)

    def hidden(self):
        return not self.shown()

    # What the flavour can tell of why the window did not hide.
    hide_state = None

    def hide(self):
        """Clicks Hide; the window goes."""
        self.press_hide()
        wait_for("the window to hide", self.hidden, 5, state=self.hide_state)

    def item(self):
        """(service, path) of the one item registered."""
        items = wait_for("the item to register", lambda: sni.items(self.bus), 10,
                         state=self.bus.answered)
        check(len(items) == 1, f"one item registered, not {items}")
        return items[0]

    def drawn_icons(self):
        return screen.drawn_icons(self.picture(), *self.panel_rows)

    def find_icon(self):
        """Where the tray draws the icon, once the window is hidden: while it is shown a window
        list may draw the same icon. The icon's own window need not be where it is drawn, since
        shells draw a copy of it."""
        def alone():
            boxes = self.drawn_icons()
            return boxes[0] if len(boxes) == 1 else None
        self.icon = wait_for("the icon's pixels on screen", alone, 15)
        return self.icon

    def icon_pixels(self):
        """The pixels where the icon was found, as the tray draws them now."""
        return self.picture().crop(self.icon)

    def icon_gone(self):
        return not self.drawn_icons()

    def pointer_to_icon(self):
        # Some panels (Cinnamon's applets) take a click only once the pointer has entered the
        # icon, and have drawn that.
        self.enter(*screen.centre(self.icon))

    def click_icon(self):
        """The click a user makes on the icon to show the window: one, or two where one opens
        the menu."""
        self.pointer_to_icon()
        if self.double_click_shows:
            self.pointer.double_click(*screen.centre(self.icon))
        else:
            self.pointer.click(*screen.centre(self.icon))

    def click_shows(self):
        """With the window hidden, the click a user makes on the icon shows it."""
        self.click_icon()
        wait_for("a click on the icon to show the window", self.shown, 5)

    def icon_shows(self):
        """Hides the window, finds the icon where the tray draws it, and clicks it: the window
        shows."""
        self.hide()
        self.find_icon()
        self.click_shows()

    def show_from_menu(self):
        """The tray menu's Show shows the window."""
        self.pick("Show")
        wait_for("the menu's Show to show the window", self.shown, 5)

    def quit_from_menu(self):
        """Picks the tray menu's Quit, and returns the program's exit status."""
        self.pick("Quit")
        try:
            return self.quenlar.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure("Quit did not end the program") from None


class TrayUser(User):
    """A user of an X11 desktop's tray, with the X server's real pointer, in a tray protocol;
    the window is the X window the program maps."""

    # The panel's strip, in rows from its edge.
    STRIP = 64

    def __init__(self, session, x, bus, desktop, protocol, build, accessibility):
        super().__init__(session, bus, build, accessibility)
        self.x, self.desktop, self.protocol = x, desktop, protocol
        self.main = None
        self.pointer = XPointer(session.env)
        self.double_click_shows = desktop.name == "gnome" and protocol == "sni"

    @property
    def panel_rows(self):
        height = screen.grab(self.x).height
        return (0, self.STRIP) if self.desktop.edge == "top" else (height - self.STRIP, height)

    def picture(self):
        return screen.grab(self.x)

    def own_bus(self):
        """Qt offers no switch to XEmbed where a StatusNotifierWatcher is: on a bus of its own,
        with its own accessibility bus, the program finds none and takes XEmbed."""
        address = self.session.start_bus(None, "program-bus")
        self.program_env.update(self.session.start_accessibility(address),
                                DBUS_SESSION_BUS_ADDRESS=address)

    def start(self, report):
        """The desktop, ready; the report server (none yet if report is None); the program, its
        window mapped."""
        self.panel = self.desktop.start(self.session, self.bus, self.protocol)
        if report is not None:
            self.serve(report)
        if self.protocol == "xembed" and "sni" in self.desktop.protocols:
            self.own_bus()
        self.start_program()

    def map_window(self):
        self.main = wait_for_window(self.x, self.quenlar, 20)

    def shown(self):
        return viewable(self.main)

    def docked(self):
        """(registered StatusNotifierItems, mapped XEmbed icons), once the icon is there in the
        protocol the case is about."""
        def icons():
            return [i for i in quenlar_windows(self.x)[1] if viewable(i)]
        if self.protocol == "sni":
            wait_for("the item to register", lambda: sni.items(self.bus), 10,
                     state=self.bus.answered)
        else:
            wait_for("the icon to dock", icons, 10)
        return sni.items(self.bus), icons()

    def press_hide(self):
        if self.desktop.managed:
            try:
                wait_for("the window to get focus", lambda: has_focus(self.x, self.main), 2)
            except Failure:
                # GNOME may map it without focus; then a first click only focuses it.
                xdotool(self.env, "mousemove", "--window", self.main.id, 150, 8, "click", 1)
                wait_for("the window to get focus", lambda: has_focus(self.x, self.main), 3)
        # A shell that still holds the pointer (an animation, a menu) takes the click, and so
        # does an overview, which holds nothing.
        wait_for("the pointer to be free", lambda: pointer_free(self.x), 10)
        self.desktop.clear(self.session, self.bus)
        click_button(self.env, self.main)

    def hide_state(self):
        return f"focus on it {has_focus(self.x, self.main)}, pointer free {pointer_free(self.x)}"

    def enter(self, x, y):
        self.pointer.move(x, y)
        screen.settled(self.x)

    def away(self):
        picture = screen.grab(self.x)
        self.pointer.move(picture.width // 2, picture.height // 2)

    def open_menu(self, button):
        """Clicks the icon with button and returns the box of the menu that opens."""
        for _ in range(2):
            menu = self.try_menu(button)
            picture = screen.grab(self.x)
            if menu[2] <= picture.width and menu[3] <= picture.height:
                return menu
            # A shell may place its menu before it knows its size and grow it past the
            # screen's edge, where part of it cannot be clicked: a user opens it again.
            self.close_menu(menu)
        raise Failure(f"the menu reaches past the screen: {menu}")

    def try_menu(self, button):
        self.away()
        self.before = screen.settled(self.x)
        windows = set(menu_windows(self.x))
        self.pointer_to_icon()
        self.pointer.click(*screen.centre(self.icon), button)

        def opened():
            new = [m for m in menu_windows(self.x) if m not in windows]
            if new:
                return new[0]
            box = screen.changed_box(self.x, self.before, screen.settled(self.x),
                                     self.desktop.edge, self.icon)
            return box if box and box[2] - box[0] >= 40 and box[3] - box[1] >= 30 else None
        menu = wait_for("the menu", opened, 5)
        screen.settled(self.x)
        # Where the menu stands once drawn in full, not where it was first mapped.
        now = [m for m in menu_windows(self.x) if m not in windows]
        return now[0] if now else menu

    def close_menu(self, menu):
        """Escape, and the screen where the menu was reads as before it opened."""
        xdotool(self.env, "key", "Escape")
        x0, y0, x1, y1 = menu
        width = screen.grab(self.x).width

        def gone():
            now = screen.settled(self.x)
            return all(now[(y * width + x0) * 4:(y * width + x1) * 4]
                       == self.before[(y * width + x0) * 4:(y * width + x1) * 4]
                       for y in range(y0, y1))
        wait_for("the menu to close", gone, 5)

    def pick(self, label):
        """Hides the window, and clicks label in the icon's right-click menu, where it is drawn:
        Show and Quit are its last entries, below the figures once a report has come."""
        self.hide()
        menu = self.open_menu(3)
        rows = screen.text_rows(screen.grab(self.x), menu)
        check(len(rows) >= len(MENU_LABELS), f"the menu's entries drawn in {menu} ({rows})")
        y0, y1 = rows[len(rows) - len(MENU_LABELS) + MENU_LABELS.index(label)]
        self.enter((menu[0] + menu[2]) // 2, (y0 + y1) // 2)
        self.pointer.click((menu[0] + menu[2]) // 2, (y0 + y1) // 2)

    def click_icon(self):
        if self.double_click_shows:
            # One click opens the menu there: seen, and closed again.
            self.close_menu(self.open_menu(1))
        super().click_icon()

    def panel_lives(self):
        """Whether the panel runs on once the icon has left it, and its tray is there."""
        wait_for("the icon to leave the panel", self.icon_gone, 10)
        if self.panel.poll() is not None:
            return False
        # GNOME's tray gives up its selection for a moment when its last icon leaves.
        return wait_for("the tray", lambda: tray_ready(self.session, self.bus, self.protocol), 5)
