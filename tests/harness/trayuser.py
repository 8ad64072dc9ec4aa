# SPDX-License-Identifier: MIT
"""What a user does with Quenlar in a desktop's tray, on a private session: starts the desktop
and the program, finds the icon where the tray draws it, clicks it, opens its menu and picks an
item, with a real pointer. Each step waits for a state it can read before the next."""

import subprocess
import time

import screen
from checks import Failure, wait_for
from desktops import tray_ready
from program import click_button, quenlar_windows, serve, sni_items, wait_for_window
from xwindows import has_focus, menu_windows, pointer_free, viewable, xdotool


class TrayUser:
    def __init__(self, session, x, bus, desktop, protocol, build, accessibility):
        self.session, self.x, self.bus = session, x, bus
        self.desktop, self.protocol, self.build = desktop, protocol, build
        self.name = f"{desktop.name}/{protocol}"
        self.program_env = dict(accessibility)
        self.panel = self.main = self.quenlar = self.icon = None

    @property
    def env(self):
        """The program's environment, which a screen reader of it needs too."""
        return dict(self.session.env, **self.program_env)

    def own_bus(self):
        """Qt offers no switch to XEmbed where a StatusNotifierWatcher is: on a bus of its own,
        with its own accessibility bus, the program finds none and takes XEmbed."""
        address = self.session.start_bus(None, "program-bus")
        self.program_env.update(self.session.start_accessibility(address),
                                DBUS_SESSION_BUS_ADDRESS=address)

    def serve(self, report):
        serve(self.session, self.build.server, self.build.port, report)

    def start(self, report):
        """The desktop, ready; the report server; the program, its window mapped."""
        self.panel = self.desktop.start(self.session, self.bus, self.protocol)
        self.serve(report)
        if self.protocol == "xembed" and "sni" in self.desktop.protocols:
            self.own_bus()
        self.start_program()

    def start_program(self):
        self.started = time.monotonic()
        self.quenlar = self.session.start([self.build.quenlar], "quenlar.log",
                                          env=self.program_env)
        self.main = wait_for_window(self.x, self.quenlar, 20)

    def docked(self):
        """(registered StatusNotifierItems, mapped XEmbed icons), once the icon is there in the
        protocol the case is about."""
        def icons():
            return [i for i in quenlar_windows(self.x)[1] if viewable(i)]
        if self.protocol == "sni":
            wait_for("the item to register", lambda: sni_items(self.bus), 10)
        else:
            wait_for("the icon to dock", icons, 10)
        return sni_items(self.bus), icons()

    def hide(self):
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
        wait_for("the window to hide", lambda: not viewable(self.main), 5,
                 state=lambda: f"focus on it {has_focus(self.x, self.main)}, pointer free"
                 f" {pointer_free(self.x)}")

    def find_icon(self):
        """Where the tray draws the icon, once the window is hidden: while it is shown a window
        list may draw the same icon. The icon's own window need not be where it is drawn, since
        shells draw a copy of it."""
        def alone():
            boxes = screen.drawn_icons(self.x, self.desktop.edge)
            return boxes[0] if len(boxes) == 1 else None
        self.icon = wait_for("the icon's pixels on screen", alone, 15)
        return self.icon

    def icon_gone(self):
        return not screen.drawn_icons(self.x, self.desktop.edge)

    def pointer_to_icon(self):
        # Cinnamon's applets take a click only once the pointer has entered them, and have
        # drawn that.
        xdotool(self.env, "mousemove", *screen.centre(self.icon))
        screen.settled(self.x)

    def away(self):
        width, height, _ = screen.grab(self.x)
        xdotool(self.env, "mousemove", width // 2, height // 2)

    def open_menu(self, button):
        """Clicks the icon with button and returns the box of the menu that opens."""
        self.away()
        self.before = screen.settled(self.x)
        windows = set(menu_windows(self.x))
        self.pointer_to_icon()
        xdotool(self.env, "click", button)

        def opened():
            new = [m for m in menu_windows(self.x) if m not in windows]
            if new:
                return new[0]
            box = screen.changed_box(self.x, self.before, screen.settled(self.x),
                                     self.desktop.edge, self.icon)
            return box if box and box[2] - box[0] >= 40 and box[3] - box[1] >= 30 else None
        menu = wait_for("the menu", opened, 5)
        screen.settled(self.x)
        return menu

    def close_menu(self, menu):
        """Escape, and the screen where the menu was reads as before it opened."""
        xdotool(self.env, "key", "Escape")
        x0, y0, x1, y1 = menu
        width = screen.grab(self.x)[0]

        def gone():
            now = screen.settled(self.x)
            return all(now[(y * width + x0) * 4:(y * width + x1) * 4]
                       == self.before[(y * width + x0) * 4:(y * width + x1) * 4]
                       for y in range(y0, y1))
        wait_for("the menu to close", gone, 5)

    def menu_item(self, menu, index):
        """Clicks the index-th of the menu's two items, Show and Quit."""
        x0, y0, x1, y1 = menu
        xdotool(self.env, "mousemove", (x0 + x1) // 2, y0 + (y1 - y0) * (1 + 2 * index) // 4)
        screen.settled(self.x)
        xdotool(self.env, "click", 1)

    def click_icon(self):
        """The click a user makes on the icon to show the window: one, or on GNOME's
        StatusNotifierItems, whose first click opens the menu, two. Returns the menu that one
        click opened there, or None."""
        menu = None
        if self.desktop.name == "gnome" and self.protocol == "sni":
            menu = self.open_menu(1)
            self.close_menu(menu)
            self.pointer_to_icon()
            xdotool(self.env, "click", "--repeat", 2, "--delay", 80, 1)
        else:
            self.pointer_to_icon()
            xdotool(self.env, "click", 1)
        return menu

    def click_shows(self):
        """With the window hidden, the click a user makes on the icon shows it."""
        self.click_icon()
        wait_for("a click on the icon to show the window", lambda: viewable(self.main), 5)

    def icon_shows(self):
        """Hides the window, finds the icon where the tray draws it, and clicks it: the window
        shows."""
        self.hide()
        self.find_icon()
        self.click_shows()

    def show_from_menu(self):
        """Hides the window; the right-click menu's Show shows it."""
        self.hide()
        self.menu_item(self.open_menu(3), 0)
        wait_for("the menu's Show to show the window", lambda: viewable(self.main), 5)

    def quit_from_menu(self):
        """Hides the window, picks the menu's Quit, and returns the program's exit status."""
        self.hide()
        self.menu_item(self.open_menu(3), 1)
        try:
            return self.quenlar.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure("Quit did not end the program") from None

    def panel_lives(self):
        """Whether the panel runs on once the icon has left it, and its tray is there."""
        wait_for("the icon to leave the panel", self.icon_gone, 10)
        if self.panel.poll() is not None:
            return False
        # GNOME's tray gives up its selection for a moment when its last icon leaves.
        return wait_for("the tray", lambda: tray_ready(self.session, self.bus, self.protocol), 5)
