# SPDX-License-Identifier: MIT
"""How to start the panel (and whatever it needs) of each desktop under a private Session, with
its system tray ready. Each recipe names its Debian packages and the tray protocols it hosts:
"xembed" (the _NET_SYSTEM_TRAY selection) and "sni" (a StatusNotifierWatcher with a host)."""

import os
import re
import shutil
import signal
import subprocess
import time

from Xlib import display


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
    raise RuntimeError(f"none of {', '.join(names)} is installed")


class Desktop:
    def __init__(self, name, title, packages, protocols, edge, env, start, managed=False):
        self.name = name
        # Its {package} fields become that package's installed version.
        self._title = title
        self.packages = packages
        self.protocols = protocols
        # Where the panel holding the tray sits: "top" or "bottom".
        self.edge = edge
        self.env = env
        self._start = start
        # Whether a window manager runs, which gives windows focus (or withholds it).
        self.managed = managed

    @property
    def title(self):
        return re.sub(r"\{([^}]+)\}", lambda m: package_version(m[1]) or "(not installed)",
                      self._title)

    def start(self, session, protocol, accessibility=False, timeout=60):
        """Starts the desktop's session bus, its panel and what that needs, and waits until its
        tray for protocol is ready. Returns the panel's process (whose life the tests watch)."""
        # Set before the bus starts, since the services it starts on demand inherit its
        # environment.
        session.env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8", **self.env)
        session.start_bus()
        if accessibility:
            session.start_accessibility()
        panel = self._start(session)
        end = time.monotonic() + timeout
        while not tray_ready(session, protocol):
            if panel.poll() is not None:
                raise RuntimeError(f"{self.name}: the panel exited with {panel.returncode}")
            if time.monotonic() > end:
                raise RuntimeError(f"{self.name}: no {protocol} tray after {timeout} s")
            time.sleep(0.1)
        return panel


def bus_call(session, *args, bus="--session"):
    result = subprocess.run(["dbus-send", bus, "--print-reply", *args], env=session.env,
                            capture_output=True, timeout=15)
    return result.stdout.decode() if result.returncode == 0 else ""


def tray_ready(session, protocol):
    if protocol == "sni":
        return "boolean true" in bus_call(
            session, "--dest=org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
            "org.freedesktop.DBus.Properties.Get", "string:org.kde.StatusNotifierWatcher",
            "string:IsStatusNotifierHostRegistered")
    x = display.Display(session.env["DISPLAY"])
    try:
        return x.get_selection_owner(x.intern_atom("_NET_SYSTEM_TRAY_S0")) != 0
    finally:
        x.close()


def wait_until(what, condition, timeout):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.1)


def gsettings(session, *pairs):
    for schema, key, value in pairs:
        subprocess.run(["gsettings", "set", schema, key, value], env=session.env, check=True,
                       timeout=30, capture_output=True)


def system_bus(session):
    """Mutter-based shells die without a system bus; a private one stands in for it."""
    if "DBUS_SYSTEM_BUS_ADDRESS" not in session.env:
        session.start_bus("DBUS_SYSTEM_BUS_ADDRESS", "system-bus")


def start_trayer(session):
    return session.start(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                          "request", "--height", "32", "--transparent", "false", "--tint",
                          "0x404040"], "panel.log")


def start_xfce(session):
    return session.start(["xfce4-panel", "--disable-wm-check"], "panel.log")


def start_lxde(session):
    return session.start(["lxpanel", "--profile", "default"], "panel.log")


def start_lxqt(session):
    # Without /usr/share among the config folders the panel finds no plugins to load.
    return session.start(["lxqt-panel"], "panel.log",
                         env={"XDG_CONFIG_DIRS": "/etc/xdg:/usr/share"})


def start_mate(session):
    # On an empty settings database the panel reads its default layout back before dconf has
    # stored it, and offers to delete every applet; held in memory, the layout is there at once.
    return session.start(["mate-panel"], "panel.log", env={"GSETTINGS_BACKEND": "memory"})


def kded():
    """Plasma's module daemon: kded6 on Plasma 6, kded5 on Plasma 5."""
    return os.path.basename(program("kded6", "kded5"))


def plasma_watcher(session):
    """Loads kded's StatusNotifierWatcher; whether it did."""
    name = kded()
    return "boolean true" in bus_call(session, f"--dest=org.kde.{name}", "/kded",
                                      f"org.kde.{name}.loadModule", "string:statusnotifierwatcher")


def name_owner_pid(session, name):
    """The process that owns name on the session bus, or None."""
    reply = bus_call(session, "--dest=org.freedesktop.DBus", "/",
                     "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + name)
    found = re.search(r"uint32 (\d+)", reply)
    return int(found[1]) if found else None


def start_plasma_watcher(session):
    name = kded()
    session.start([program(name)], "kded.log")
    # Asked before it has its name, the bus would start a second kded of its own.
    wait_until("kded", lambda: name_owner_pid(session, f"org.kde.{name}"), 30)
    # Outside a Plasma session kded does not load the watcher by itself.
    wait_until("kded's StatusNotifierWatcher", lambda: plasma_watcher(session), 30)


def stop_plasma_watcher(session):
    """Ends the kded that holds the watcher, as when it crashes; whether there was one.
    (Unloading the module would do on Plasma 5, but Plasma 6's kded keeps the watcher's
    name.)"""
    pid = name_owner_pid(session, "org.kde.StatusNotifierWatcher")
    if pid is None:
        return False
    os.kill(pid, signal.SIGTERM)
    return True


def start_plasma_shell(session):
    # Without a window manager the desktop's own full-screen window may cover the others.
    session.start([program("kwin_x11"), "--replace"], "kwin.log", env={"KWIN_COMPOSE": "N"})
    return session.start(["plasmashell", "--no-respawn"], "panel.log")


def start_plasma(session):
    start_plasma_watcher(session)
    return start_plasma_shell(session)


def start_gnome(session):
    system_bus(session)
    gsettings(session,
              ("org.gnome.shell", "enabled-extensions", "['ubuntu-appindicators@ubuntu.com']"),
              ("org.gnome.shell", "welcome-dialog-last-shown-version", "'99'"),
              ("org.gnome.desktop.background", "picture-uri", "''"),
              ("org.gnome.desktop.background", "picture-uri-dark", "''"),
              ("org.gnome.desktop.background", "primary-color", "'#000000'"),
              # Root's session would open with a banner over the panel's menus.
              ("org.gnome.desktop.notifications", "show-banners", "false"))
    shell = session.start(["gnome-shell", "--x11", "--replace"], "panel.log")
    return shell


def start_cinnamon(session):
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
    Desktop("trayer", "trayer {trayer}", ["trayer"], ["xembed"], "top", {}, start_trayer),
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
            dict(SOFTWARE_GL, XDG_CURRENT_DESKTOP="GNOME"), start_gnome, managed=True),
    Desktop("cinnamon", "Cinnamon {cinnamon}", ["cinnamon", "xapp-sn-watcher"], ["sni", "xembed"],
            "bottom", dict(SOFTWARE_GL, XDG_CURRENT_DESKTOP="X-Cinnamon"), start_cinnamon,
            managed=True),
]}

PACKAGES = sorted({package for d in DESKTOPS.values() for package in d.packages})


if __name__ == "__main__":
    # What scripts/test-desktops installs.
    print(" ".join(PACKAGES))
