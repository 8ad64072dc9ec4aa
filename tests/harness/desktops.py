# SPDX-License-Identifier: MIT
"""How to start the panel (and whatever it needs) of each desktop under a private Session, and
when the desktop is ready: its system tray up, and nothing in the way of a user's click (GNOME
Shell's start-up overview closed). Each recipe names its Debian packages and the tray protocols it
hosts: "xembed" (the _NET_SYSTEM_TRAY selection) and "sni" (a StatusNotifierWatcher with a host)."""

import os
import re
import shutil
import signal
import subprocess
import sys

from gi.repository import GLib

from checks import Failure, wait_for
from sni import WATCHER, host_registered


def package_version(package):
    """The upstream version of an installed package, or None."""
    result = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status} ${Version}", package],
                            capture_output=True, text=True, timeout=30)
    status, _, version = result.stdout.partition(" ")
    if result.returncode != 0 or status != "installed":
        return None
    return re.sub(r"^\d+:|-[^-]*$", "", version)


def program(*names, package=None):
    """The first of the programs named that is on PATH or, given a package, among its files
    (the releases keep some in different private folders). A missing one fails the case that
    needs it."""
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    if package:
        result = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True,
                                timeout=30)
        for path in result.stdout.splitlines():
            if os.path.basename(path) in names and os.access(path, os.X_OK) \
                    and os.path.isfile(path):
                return path
    raise Failure(f"none of {', '.join(names)} is installed")


class Desktop:
    def __init__(self, name, title, packages, protocols, edge, env, start, managed=False,
                 ready=None, clear=None):
        self.name = name
        # Its {package} fields become that package's installed version.
        self._title = title
        self.packages = packages
        self.protocols = protocols
        # Where the panel holding the tray sits: "top" or "bottom".
        self.edge = edge
        # What the session bus and whatever it starts inherit, so set before it starts.
        self.env = dict(LANG="C.UTF-8", LC_ALL="C.UTF-8", **env)
        self._start = start
        # Whether a window manager runs, which gives windows focus (or withholds it).
        self.managed = managed
        # What else must hold before a user would click: the tray alone is not enough.
        self._ready = ready
        # What of the desktop's own to put out of the way before a click on a window.
        self._clear = clear

    @property
    def title(self):
        return re.sub(r"\{([^}]+)\}", lambda m: package_version(m[1]) or "(not installed)",
                      self._title)

    def start(self, session, bus, protocol, timeout=60):
        """Starts the desktop's panel and what that needs on the session (whose bus already
        runs), and waits until its tray for protocol is ready and the desktop is in a state a
        user would click in. Returns the panel's process (whose life the tests watch)."""
        panel = self._start(session, bus)
        try:
            wait_for(f"a {protocol} tray on {self.name}",
                     lambda: tray_ready(session, bus, protocol), timeout, interval=0.1,
                     state=bus.answered, proc=panel)
        except Failure:
            # A desktop that dies in its own start-up, before Quenlar runs, says nothing of
            # Quenlar: GNOME Shell 43 has crashed so on a loaded machine. It gets one more go.
            if panel.poll() is None:
                raise
            print(f"--- {self.name} ended in its own start-up ({panel.returncode}); "
                  "starting it again", file=sys.stderr)
            panel = self._start(session, bus)
            wait_for(f"a {protocol} tray on {self.name}",
                     lambda: tray_ready(session, bus, protocol), timeout, interval=0.1,
                     state=bus.answered, proc=panel)
        if self._ready:
            self._ready(session, bus)
        return panel

    def clear(self, session, bus):
        """Waits until nothing of the desktop's own would take a click meant for a window."""
        if self._clear:
            self._clear(session, bus)


def selection_owned(session, selection):
    # Imported here: the benchmarks start desktops without python3-xlib.
    from Xlib import display
    x = display.Display(session.env["DISPLAY"])
    try:
        return x.get_selection_owner(x.intern_atom(selection)) != 0
    finally:
        x.close()


def tray_ready(session, bus, protocol):
    if protocol == "sni":
        return host_registered(bus)
    return selection_owned(session, "_NET_SYSTEM_TRAY_S0")


def gsettings(session, *pairs):
    for schema, key, value in pairs:
        subprocess.run(["gsettings", "set", schema, key, value], env=session.env, check=True,
                       timeout=30, capture_output=True)


def system_bus(session):
    """Mutter-based shells die without a system bus; a private one stands in for it."""
    if "DBUS_SYSTEM_BUS_ADDRESS" not in session.env:
        session.start_bus("DBUS_SYSTEM_BUS_ADDRESS", "system-bus")


def start_trayer(session, log="panel.log"):
    """A trayer on the top edge, dark so that the icon's light bars show; its output goes to
    log, or nowhere."""
    return session.start(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                          "request", "--height", "32", "--transparent", "false", "--tint",
                          "0x404040"], log)


def start_xfce(session, bus):
    return session.start(["xfce4-panel", "--disable-wm-check"], "panel.log")


def start_lxde(session, bus):
    return session.start(["lxpanel", "--profile", "default"], "panel.log")


def start_lxqt(session, bus):
    # Without /usr/share among the config folders the panel finds no plugins to load.
    return session.start(["lxqt-panel"], "panel.log",
                         env={"XDG_CONFIG_DIRS": "/etc/xdg:/usr/share"})


def start_mate(session, bus):
    # On an empty settings database the panel reads its default layout back before dconf has
    # stored it, and offers to delete every applet; held in memory, the layout is there at once.
    return session.start(["mate-panel"], "panel.log", env={"GSETTINGS_BACKEND": "memory"})


def kded():
    """Plasma's module daemon: kded6 on Plasma 6, kded5 on Plasma 5."""
    return os.path.basename(program("kded6", "kded5"))


def plasma_watcher(bus):
    """Loads kded's StatusNotifierWatcher; whether it did."""
    name = kded()
    reply = bus.try_call(f"org.kde.{name}", "/kded", f"org.kde.{name}", "loadModule", "(s)",
                         ("statusnotifierwatcher",))
    return bool(reply and reply[0])


def name_owner_pid(bus, name):
    """The process that owns name on the session bus, or None."""
    reply = bus.try_call("org.freedesktop.DBus", "/", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", "(s)", (name,))
    return reply[0] if reply else None


def start_plasma_watcher(session, bus, env=None):
    """kded with its StatusNotifierWatcher loaded (env as for Session.start)."""
    name = kded()
    session.start([program(name)], "kded.log", env=env)
    # Asked before it has its name, the bus would start a second kded of its own.
    wait_for("kded", lambda: name_owner_pid(bus, f"org.kde.{name}"), 30, interval=0.1,
             state=bus.answered)
    # Outside a Plasma session kded does not load the watcher by itself.
    wait_for("kded's StatusNotifierWatcher", lambda: plasma_watcher(bus), 30, interval=0.1,
             state=bus.answered)


def stop_plasma_watcher(bus):
    """Ends the kded that holds the watcher, as when it crashes; whether there was one.
    (Unloading the module would do on Plasma 5, but Plasma 6's kded keeps the watcher's
    name.)"""
    pid = name_owner_pid(bus, WATCHER[0])
    if pid is None:
        return False
    os.kill(pid, signal.SIGTERM)
    return True


def start_plasma_panel(session, env=None):
    """plasmashell, whose panel hosts the items (env as for Session.start)."""
    return session.start(["plasmashell", "--no-respawn"], "panel.log", env=env)


def start_plasma_shell(session):
    # Without a window manager the desktop's own full-screen window may cover the others.
    kwin = session.start([program("kwin_x11"), "--replace"], "kwin.log",
                         env={"KWIN_COMPOSE": "N"})
    # Only once it manages the screen: a desktop window mapped before then lies over them.
    wait_for("kwin to manage the screen", lambda: selection_owned(session, "WM_S0"), 30,
             proc=kwin)
    return start_plasma_panel(session)


def start_plasma(session, bus):
    start_plasma_watcher(session, bus)
    return start_plasma_shell(session)


SHELL = ("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell")


APPINDICATOR = "ubuntu-appindicators@ubuntu.com"
# What GNOME Shell's first start would otherwise put in a test's way.
GNOME_SETTINGS = [("org.gnome.shell", "welcome-dialog-last-shown-version", "'99'"),
                  ("org.gnome.desktop.background", "picture-uri", "''"),
                  ("org.gnome.desktop.background", "picture-uri-dark", "''"),
                  ("org.gnome.desktop.background", "primary-color", "'#000000'"),
                  # Root's session would open with a banner over the panel's menus.
                  ("org.gnome.desktop.notifications", "show-banners", "false")]


def gnome_extensions(session, *extensions):
    """Enables the extensions named, and only those; a running shell follows."""
    gsettings(session, ("org.gnome.shell", "enabled-extensions", str(list(extensions))))


def prepare_gnome(session, *extensions):
    """The settings and system bus GNOME Shell starts with, on X11 or Wayland."""
    system_bus(session)
    gnome_extensions(session, *extensions)
    gsettings(session, *GNOME_SETTINGS)


def start_gnome(session, bus):
    prepare_gnome(session, APPINDICATOR)
    return session.start(["gnome-shell", "--x11", "--replace"], "panel.log")


def gnome_overview_closed(session, bus, timeout=10):
    """Closes GNOME Shell's overview if it is open, and waits until the shell reads it closed
    (which it does once it has finished hiding). While it is open, a click on a window only
    closes it."""
    def closed():
        if bus.get(*SHELL, "OverviewActive") is False:
            return True
        # Asked while it is still opening, the shell may finish opening first: ask again.
        bus.set(*SHELL, "OverviewActive", GLib.Variant("b", False))
        return False
    wait_for("GNOME Shell's overview to close", closed, timeout, interval=0.2,
             state=bus.answered)


def gnome_ready(session, bus, timeout=60):
    """GNOME Shell opens in the Activities overview once its tray is up: waits for the overview
    to open, and closes it."""
    wait_for("GNOME Shell's start-up overview", lambda: bus.get(*SHELL, "OverviewActive"),
             timeout, interval=0.1, state=bus.answered)
    gnome_overview_closed(session, bus, timeout)


def start_cinnamon(session, bus):
    system_bus(session)
    # Left to itself it sometimes picks double scale for the 1024x768 screen. Its opening
    # animation and window effects take clicks that were meant for the windows. Its window list
    # would draw a second copy of a program's icon, late to go when the window hides.
    gsettings(session, ("org.cinnamon.desktop.interface", "scaling-factor", "1"),
              ("org.cinnamon", "startup-animation", "false"),
              ("org.cinnamon", "desktop-effects", "false"),
              ("org.cinnamon", "enabled-applets",
               "['panel1:left:0:menu@cinnamon.org', 'panel1:right:0:systray@cinnamon.org', "
               "'panel1:right:1:xapp-status@cinnamon.org', "
               "'panel1:right:2:calendar@cinnamon.org']"))
    # Cinnamon shows StatusNotifierItems through this bridge to its own status icons.
    session.start([program("xapp-sn-watcher", package="xapp-sn-watcher")], "sn-watcher.log")
    return session.start(["cinnamon", "--replace"], "panel.log")


SOFTWARE_GL = {"LIBGL_ALWAYS_SOFTWARE": "1", "XDG_SESSION_TYPE": "x11"}

DESKTOPS = {d.name: d for d in [
    Desktop("trayer", "trayer {trayer}", ["trayer"], ["xembed"], "top", {},
            lambda session, bus: start_trayer(session)),
    Desktop("xfce", "Xfce {xfce4-panel}", ["xfce4-panel"], ["sni", "xembed"], "top",
            {"XDG_CURRENT_DESKTOP": "XFCE"}, start_xfce),
    Desktop("lxde", "LXDE (lxpanel {lxpanel})", ["lxpanel"], ["xembed"], "bottom",
            {"XDG_CURRENT_DESKTOP": "LXDE"}, start_lxde),
    Desktop("lxqt", "LXQt {lxqt-panel}", ["lxqt-panel"], ["sni", "xembed"], "bottom",
            {"XDG_CURRENT_DESKTOP": "LXQt"}, start_lxqt),
    Desktop("mate", "MATE {mate-panel}", ["mate-panel"], ["sni", "xembed"], "top", {}, start_mate),
    Desktop("plasma", "KDE Plasma {plasma-workspace}",
            ["plasma-workspace", "kwin-x11", "plasma-desktop-data"],
            ["sni"],
            "bottom", {"QT_QUICK_BACKEND": "software", "LIBGL_ALWAYS_SOFTWARE": "1",
                       "XDG_CURRENT_DESKTOP": "KDE", "KDE_FULL_SESSION": "true"}, start_plasma,
            managed=True),
    Desktop("gnome", "GNOME Shell {gnome-shell} with AppIndicator "
            "{gnome-shell-extension-appindicator}",
            ["gnome-shell", "gnome-shell-extension-appindicator"], ["sni", "xembed"], "top",
            dict(SOFTWARE_GL, XDG_CURRENT_DESKTOP="GNOME"), start_gnome, managed=True,
            ready=gnome_ready, clear=gnome_overview_closed),
    Desktop("cinnamon", "Cinnamon {cinnamon}", ["cinnamon", "xapp-sn-watcher"], ["sni", "xembed"],
            "bottom", dict(SOFTWARE_GL, XDG_CURRENT_DESKTOP="X-Cinnamon"), start_cinnamon,
            managed=True),
]}

# What scripts/test-desktops installs.
PACKAGES = sorted({package for d in DESKTOPS.values() for package in d.packages})
