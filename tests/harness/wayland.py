# SPDX-License-Identifier: MIT
"""Private Wayland sessions for the end-to-end tests: a headless compositor (weston, sway, labwc,
kwin_wayland or GNOME Shell) in a Session's runtime folder, its XWayland, its tray, what is on its
screen, and a pointer that clicks as a user's would. Compositors that refuse root (sway) need the
whole test to run as an ordinary user; scripts/test-wayland does that."""

import glob
import os
import re
import shutil
import socket
import struct
import subprocess
import time

import pytest
from PIL import Image

import desktops
import screen
import sni
from bus import Bus
from checks import Failure, check, wait_for
from program import REPORT_A, button, press_by_name
from trayuser import User
from xsession import Session

WIDTH, HEIGHT = 1024, 768
BTN_LEFT, BTN_RIGHT = 0x110, 0x111
# The height of the panels' strip along the top (waybar's, GNOME's), which windows stay below.
PANEL = 32
# Plasma's own programs, on Wayland like the session.
QT_WAYLAND = {"QT_QPA_PLATFORM": "wayland"}


class WaylandClient:
    """Just enough of the Wayland wire protocol to bind a few globals and send them requests:
    the tests need no toolkit for a virtual pointer."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 2
        self.buffer = b""
        self.globals = {}
        self.registry = self.new_id()
        self.send(1, 1, struct.pack("<I", self.registry))  # wl_display.get_registry
        self.roundtrip()

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def send(self, obj, opcode, payload=b""):
        self.sock.sendall(struct.pack("<II", obj, ((8 + len(payload)) << 16) | opcode) + payload)

    @staticmethod
    def string(text):
        data = text.encode() + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)

    def roundtrip(self, timeout=10):
        callback = self.new_id()
        self.send(1, 0, struct.pack("<I", callback))  # wl_display.sync
        end = time.monotonic() + timeout
        self.sock.settimeout(timeout)
        while True:
            while len(self.buffer) >= 8:
                obj, word = struct.unpack_from("<II", self.buffer)
                size, opcode = word >> 16, word & 0xFFFF
                if len(self.buffer) < size:
                    break
                body, self.buffer = self.buffer[8:size], self.buffer[size:]
                if obj == 1 and opcode == 0:  # wl_display.error
                    message = body[12:].split(b"\0")[0].decode(errors="replace")
                    raise Failure("Wayland protocol error: " + message)
                if obj == self.registry and opcode == 0:  # wl_registry.global
                    name, length = struct.unpack_from("<II", body)
                    interface = body[8:8 + length - 1].decode()
                    version = struct.unpack_from("<I", body, 8 + length + (-length % 4))[0]
                    self.globals[interface] = (name, version)
                if obj == callback and opcode == 0:
                    return
            if time.monotonic() > end:
                raise Failure("the compositor did not answer")
            data = self.sock.recv(65536)
            if not data:
                raise Failure("the compositor closed the connection")
            self.buffer += data

    def bind(self, interface, version):
        name, offered = self.globals[interface]
        obj = self.new_id()
        self.send(self.registry, 0, struct.pack("<I", name) + self.string(interface)
                  + struct.pack("<II", min(version, offered), obj))
        return obj

    def close(self):
        self.sock.close()


class VirtualPointer:
    """A pointer device made through zwlr_virtual_pointer_v1 (wlroots compositors: sway,
    labwc): the compositor takes it for real hardware, so clicks reach panels as a user's do."""

    def __init__(self, session):
        self.client = WaylandClient(session.wayland_socket())
        if "zwlr_virtual_pointer_manager_v1" not in self.client.globals:
            raise Failure("the compositor offers no virtual pointer")
        seat = self.client.bind("wl_seat", 1)
        manager = self.client.bind("zwlr_virtual_pointer_manager_v1", 1)
        self.pointer = self.client.new_id()
        self.client.send(manager, 0, struct.pack("<II", seat, self.pointer))
        self.client.roundtrip()

    def stamp(self):
        return int(time.monotonic() * 1000) & 0xFFFFFFFF

    def move(self, x, y):
        self.client.send(self.pointer, 1, struct.pack("<IIIII", self.stamp(), x, y, WIDTH,
                                                      HEIGHT))
        self.client.send(self.pointer, 4)  # frame
        self.client.roundtrip()

    def click(self, x, y, button=BTN_LEFT):
        self.move(x, y)
        time.sleep(0.15)
        for state in (1, 0):
            self.client.send(self.pointer, 2, struct.pack("<III", self.stamp(), button, state))
            self.client.send(self.pointer, 4)
            self.client.roundtrip()
            time.sleep(0.05)

    def close(self):
        self.client.close()


class WaylandSession(Session):
    """A Session whose desktop is a headless Wayland compositor, for this user."""

    def __init__(self, tmp):
        super().__init__(tmp)
        self.compositor = None
        self.env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")

    def wayland_socket(self):
        return os.path.join(self.env["XDG_RUNTIME_DIR"], self.env["WAYLAND_DISPLAY"])

    def _wait_for_socket(self, name, proc, log):
        self.env["WAYLAND_DISPLAY"] = name
        try:
            wait_for("the compositor's socket",
                     lambda: os.path.exists(self.wayland_socket()), 30, proc=proc)
        except Failure as error:
            raise Failure(f"{error}: {self.log(log)[-2000:]}") from None
        # Listening is not yet serving: a first client proves it.
        wait_for("the compositor", lambda: self._answers(), 30, proc=proc)

    def _answers(self):
        try:
            WaylandClient(self.wayland_socket()).close()
            return True
        except OSError:
            return False

    def start_weston(self, xwayland=False):
        """weston's desktop shell, drawn in memory (pixman) so that it can be captured."""
        args = ["weston", "--backend=headless-backend.so", "--use-pixman", "--socket=wl-quenlar",
                f"--width={WIDTH}", f"--height={HEIGHT}", "--idle-time=0",
                # Lets weston-screenshooter capture the screen.
                "--debug"]
        if xwayland:
            args.append("--xwayland")
        self.compositor = "weston"
        proc = self.start(args, "compositor.log")
        self._wait_for_socket("wl-quenlar", proc, "compositor.log")
        if xwayland:
            # weston starts its X server when the first X client connects; its number is in
            # the log once it listens.
            self.env["DISPLAY"] = wait_for("weston's X server", lambda: self._logged_display(
                "compositor.log"), 30, proc=proc)
        return proc

    def _logged_display(self, log):
        for line in self.log(log).splitlines():
            if "xserver listening on display" in line:
                return line.rsplit(" ", 1)[1].strip()
        return None

    def start_sway(self):
        config = os.path.join(self.tmp, "sway.conf")
        with open(config, "w") as f:
            f.write(f"output HEADLESS-1 resolution {WIDTH}x{HEIGHT} position 0 0\n"
                    # As a user would have it for a small tool window.
                    'for_window [app_id="^io.github.quenlar.Quenlar$"] floating enable\n'
                    'for_window [class="^Quenlar$"] floating enable\n'
                    "default_border normal\n"
                    "xwayland enable\n"
                    f"exec echo $DISPLAY > {os.path.join(self.tmp, 'sway-display')}\n")
        self.compositor = "sway"
        proc = self.start(["sway", "-c", config], "compositor.log",
                          env={"WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman",
                               "WLR_LIBINPUT_NO_DEVICES": "1"})
        self._wait_for_socket("wayland-1", proc, "compositor.log")
        self.env["SWAYSOCK"] = wait_for(
            "sway's socket", lambda: (glob.glob(os.path.join(self.env["XDG_RUNTIME_DIR"],
                                                             "sway-ipc.*.sock")) or [None])[0],
            10, proc=proc)
        path = os.path.join(self.tmp, "sway-display")
        self.env["DISPLAY"] = wait_for(
            "sway's X display", lambda: os.path.exists(path) and open(path).read().strip(), 10,
            proc=proc)
        return proc

    def start_labwc(self, scale=1):
        """labwc, with its defaults but for the screen's size (and scale), which wlroots'
        headless output does not take from a configuration: set through output management once
        labwc runs."""
        config = os.path.join(self.tmp, "labwc")
        os.mkdir(config)
        found = os.path.join(self.tmp, "labwc-displays")
        with open(os.path.join(config, "autostart"), "w") as f:
            f.write(f"wlr-randr --output HEADLESS-1 --custom-mode {WIDTH}x{HEIGHT}"
                    f" --scale {scale} &&\n"
                    f'echo "$WAYLAND_DISPLAY $DISPLAY" > {found}.new && mv {found}.new {found}\n')
        self.compositor = "labwc"
        proc = self.start(["labwc", "--config-dir", config], "compositor.log",
                          env={"WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman",
                               "WLR_LIBINPUT_NO_DEVICES": "1"})
        wait_for("labwc's displays", lambda: os.path.exists(found), 30, proc=proc)
        with open(found) as f:
            name, display = f.read().split()
        self._wait_for_socket(name, proc, "compositor.log")
        self.env["DISPLAY"] = display
        return proc

    def start_waybar(self):
        """waybar with only its tray, which is a StatusNotifierWatcher and host of its own."""
        config = os.path.join(self.tmp, "waybar.json")
        style = os.path.join(self.tmp, "waybar.css")
        with open(config, "w") as f:
            f.write('{"layer": "top", "position": "top", "height": 30, "modules-right": ["tray"],'
                    ' "tray": {"icon-size": 22, "spacing": 4}}\n')
        with open(style, "w") as f:
            f.write("* { font-family: DejaVu Sans; font-size: 12px; }\n"
                    "window#waybar { background: #404040; }\n")
        return self.start(["waybar", "-c", config, "-s", style], "panel.log")

    def screenshot(self):
        """What the screen shows now, as an RGB image."""
        if self.compositor == "kwin":
            image = kwin_screenshot(self)
            return screen.Picture(*image.size, image.tobytes(), "RGB")
        if self.compositor == "gnome":
            path = os.path.join(self.tmp, "shot.png")
            self.shell.call("Screenshot", "(s)", (path,))
        elif self.compositor == "weston":
            folder = os.path.join(self.tmp, "shots")
            shutil.rmtree(folder, ignore_errors=True)
            os.mkdir(folder)
            subprocess.run(["weston-screenshooter"], env=self.env, cwd=folder, check=True,
                           timeout=30, capture_output=True)
            path = glob.glob(os.path.join(folder, "*.png"))[0]
        else:
            path = os.path.join(self.tmp, "shot.ppm")
            subprocess.run(["grim", "-t", "ppm", path], env=self.env, check=True, timeout=30,
                           capture_output=True)
        with Image.open(path) as image:
            return screen.Picture(*image.size, image.convert("RGB").tobytes(), "RGB")


class ShellPointer:
    """GNOME Shell's pointer, moved by the test-only extension: a Clutter virtual device, which
    the shell takes for real hardware."""

    BUTTONS = {BTN_LEFT: 1, BTN_RIGHT: 3}

    def __init__(self, session):
        self.bus = Bus(session.env["DBUS_SESSION_BUS_ADDRESS"])

    def call(self, method, signature=None, args=()):
        reply = self.bus.try_call("org.gnome.Shell", "/io/github/quenlar/TestShell",
                                  "io.github.quenlar.TestShell", method, signature, args)
        if reply is None:
            raise Failure(f"the test extension did not answer {method}")
        return reply

    def move(self, x, y):
        self.call("Move", "(ii)", (x, y))

    def click(self, x, y, button=BTN_LEFT):
        self.move(x, y)
        time.sleep(0.15)
        self.call("Click", "(iiu)", (x, y, self.BUTTONS[button]))

    def double_click(self, x, y):
        self.click(x, y)
        time.sleep(0.08)
        self.call("Click", "(iiu)", (x, y, 1))

    def close(self):
        self.bus.close()


TEST_EXTENSION = "quenlar-test@quenlar.invalid"


def start_gnome(session, extension_folder, appindicator):
    """GNOME Shell, headless on Wayland, with the test extension and, if asked, the AppIndicator
    extension (a StatusNotifierWatcher and host)."""
    session.env.update(XDG_CURRENT_DESKTOP="GNOME", LIBGL_ALWAYS_SOFTWARE="1")
    extensions = os.path.join(session.env["XDG_DATA_HOME"], "gnome-shell", "extensions")
    os.makedirs(extensions)
    install_extension(extension_folder, os.path.join(extensions, TEST_EXTENSION))
    desktops.prepare_gnome(session, *gnome_extensions(appindicator))
    session.compositor = "gnome"
    proc = session.start(["gnome-shell", "--headless", "--wayland", "--virtual-monitor",
                          f"{WIDTH}x{HEIGHT}"], "compositor.log")
    session._wait_for_socket("wayland-0", proc, "compositor.log")
    session.shell = ShellPointer(session)
    wait_for("the test extension", lambda: _answers(session.shell), 60,
             state=session.shell.bus.answered, proc=proc)
    return proc


def _answers(pointer):
    try:
        pointer.call("Display")
        return True
    except Failure:
        return False


def install_extension(source, target):
    """The test extension in the form this GNOME Shell loads: an ES module from 45 on, a script
    with init() before."""
    version = subprocess.run(["gnome-shell", "--version"], capture_output=True, text=True,
                             timeout=30, check=True).stdout
    major = int(re.search(r"(\d+)\.", version).group(1))
    with open(os.path.join(source, "module.js" if major >= 45 else "legacy.js")) as f:
        form = f.read()
    with open(os.path.join(source, "testshell.js")) as f:
        # Without its own heading.
        shared = re.sub(r"\A(//.*\n)+\n*", "", f.read())
    os.makedirs(target)
    shutil.copy(os.path.join(source, "metadata.json"), target)
    with open(os.path.join(target, "extension.js"), "w") as f:
        f.write(form.replace("/* testshell.js */\n", shared))


def gnome_extensions(appindicator):
    """The extensions GNOME Shell runs: the test extension, and the AppIndicator extension or
    not."""
    return [TEST_EXTENSION] + ([desktops.APPINDICATOR] if appindicator else [])


def fixed(value):
    """A Wayland fixed-point number (24.8)."""
    return struct.pack("<i", int(value * 256))


class FakeInput:
    """KWin's pointer for tests and remote input (org_kde_kwin_fake_input), which KWin takes
    for a real device."""

    def __init__(self, session):
        self.client = WaylandClient(session.wayland_socket())
        if "org_kde_kwin_fake_input" not in self.client.globals:
            raise Failure("KWin offers no fake input")
        self.device = self.client.bind("org_kde_kwin_fake_input", 4)
        self.client.send(self.device, 0, WaylandClient.string("Quenlar's tests")
                         + WaylandClient.string("end-to-end tests"))  # authenticate
        self.client.roundtrip()

    def move(self, x, y):
        self.client.send(self.device, 9, fixed(x) + fixed(y))  # pointer_motion_absolute
        self.client.roundtrip()

    def click(self, x, y, button=BTN_LEFT):
        self.move(x, y)
        # XWayland's windows learn of the pointer through the X server, a step behind.
        time.sleep(0.5)
        for state in (1, 0):
            self.client.send(self.device, 2, struct.pack("<II", button, state))
            self.client.roundtrip()
            time.sleep(0.05)

    def close(self):
        self.client.close()


def kwin_screenshot(session):
    """The screen, through KWin's ScreenShot2 interface (open to tests by an environment
    switch KWin has for them): raw pixels written into a pipe."""
    from gi.repository import Gio, GLib
    bus = Bus(session.env["DBUS_SESSION_BUS_ADDRESS"])
    read, write = os.pipe()
    try:
        fds = Gio.UnixFDList.new_from_array([write])
        try:
            reply, _ = bus.connection.call_with_unix_fd_list_sync(
                "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
                "CaptureArea", GLib.Variant("(iiuua{sv}h)", (0, 0, WIDTH, HEIGHT, {}, 0)), None,
                Gio.DBusCallFlags.NONE, 10000, fds, None)
        except GLib.Error as error:
            # A failure like any other, so that a test's teardown still ends the session.
            raise Failure(f"KWin took no screenshot: {error.message}") from None
        os.close(write)
        write = None
        data = b""
        while True:
            chunk = os.read(read, 1 << 20)
            if not chunk:
                break
            data += chunk
    finally:
        os.close(read)
        if write is not None:
            os.close(write)
        bus.close()
    info = reply.unpack()[0]
    width, height, stride = info["width"], info["height"], info["stride"]
    # QImage::Format_ARGB32 and its kin: B, G, R, A in memory.
    image = Image.frombuffer("RGBA", (width, height), data, "raw", "BGRA", stride, 1)
    return image.convert("RGB")


def kwin_captures(session):
    """Whether KWin can capture its screen: from Plasma 6 on, its screenshot effect wants OpenGL
    compositing, which the virtual backend has only on a GPU's render node."""
    bus = Bus(session.env["DBUS_SESSION_BUS_ADDRESS"])
    try:
        return wait_for("KWin's effects", lambda: bus.try_call(
            "org.kde.KWin", "/Effects", "org.kde.kwin.Effects", "isEffectSupported", "(s)",
            ("screenshot",)), 30)[0]
    finally:
        bus.close()


def start_kwin(session, xwayland):
    """kwin_wayland on its virtual backend. A copy of the binary, without the file capability
    it is installed with, which a container may not grant."""
    binary = os.path.join(session.tmp, "kwin_wayland")
    shutil.copy("/usr/bin/kwin_wayland", binary)
    session.env.update(XDG_CURRENT_DESKTOP="KDE", KDE_FULL_SESSION="true",
                       KDE_SESSION_VERSION=desktops.kded()[-1], QT_QUICK_BACKEND="software",
                       LIBGL_ALWAYS_SOFTWARE="1")
    args = [binary, "--virtual", "--width", str(WIDTH), "--height", str(HEIGHT), "--socket",
            "wl-quenlar", "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities"]
    found = os.path.join(session.tmp, "kwin-display")
    if xwayland:
        # KWin names its X display only to the programs it starts.
        tell = os.path.join(session.tmp, "tell-display")
        with open(tell, "w") as f:
            f.write(f'#!/bin/sh\necho "$DISPLAY $XAUTHORITY" > {found}.new\n'
                    f"mv {found}.new {found}\n")
        os.chmod(tell, 0o755)
        args += ["--xwayland", tell]
    session.compositor = "kwin"
    proc = session.start(args, "compositor.log",
                         env={"KWIN_WAYLAND_NO_PERMISSION_CHECKS": "1",
                              "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1",
                              "QT_QPA_PLATFORM": None})
    session._wait_for_socket("wl-quenlar", proc, "compositor.log")
    if xwayland:
        wait_for("KWin's X display", lambda: os.path.exists(found), 30, proc=proc)
        with open(found) as f:
            display, _, authority = f.read().strip().partition(" ")
        session.env["DISPLAY"] = display
        if authority:
            session.env["XAUTHORITY"] = authority
    return proc


def start_plasma(session, bus):
    """Plasma's tray on Wayland: kded's StatusNotifierWatcher and plasmashell, which wants the
    activity manager."""
    session.start([desktops.program("kactivitymanagerd", package="kactivitymanagerd")],
                  "activities.log", env=QT_WAYLAND)
    desktops.start_plasma_watcher(session, bus, env=QT_WAYLAND)
    return desktops.start_plasma_panel(session, env=QT_WAYLAND)


def settled(seconds=1.0):
    # The compositor's next frames after a change; there is nothing to wait on instead.
    time.sleep(seconds)


# Compositors that not every release has: labwc came with Debian 13.
NEWER = {"labwc"}


class WaylandUser(User):
    """A user of a headless Wayland session of one compositor, the program on a platform
    ("wayland", its native one, or "xcb" under XWayland), with the compositor's own pointer
    where it has one; the window is where Qt's window background is on the screen."""

    def __init__(self, tmp, compositor, platform, build, gnome_extension):
        super().__init__(WaylandSession(tmp), None, build, {})
        self.compositor, self.platform = compositor, platform
        self.gnome_extension = gnome_extension
        self.shell = None
        self.double_click_shows = compositor == "gnome"
        # Where the panel draws the item: along the top in waybar's strip and GNOME's panel,
        # along the bottom in Plasma's.
        self.panel_rows = (HEIGHT - 48, HEIGHT) if compositor == "kwin" else (0, PANEL)

    def start(self, tray_first, scale=1):
        """The compositor (its output at that scale: labwc only), the tray if it comes first,
        the report server, and the program, its window on the screen."""
        if self.compositor in NEWER and not shutil.which(self.compositor):
            pytest.skip(f"{self.compositor} is not in this release")
        session = self.session
        session.start_bus()
        # A Wayland login as Qt sees it, both displays named: Qt picks its native platform by
        # itself, or is sent to XWayland.
        self.program_env = dict(session.start_accessibility(), XDG_SESSION_TYPE="wayland")
        if self.platform == "xcb":
            self.program_env["QT_QPA_PLATFORM"] = "xcb"
        if self.compositor == "weston":
            session.start_weston(xwayland=self.platform == "xcb")
        elif self.compositor == "gnome":
            self.shell = start_gnome(session, self.gnome_extension, tray_first)
            self.pointer = session.shell
            if self.platform == "xcb":
                session.env["DISPLAY"], session.env["XAUTHORITY"] = wait_for(
                    "GNOME's X display", lambda: session.shell.call("Display")[0] and
                    session.shell.call("Display"), 30)
        elif self.compositor == "kwin":
            self.shell = start_kwin(session, xwayland=self.platform == "xcb")
            if not kwin_captures(session):
                pytest.skip("KWin cannot capture its screen here: no GPU for OpenGL compositing")
            self.pointer = FakeInput(session)
        elif self.compositor == "labwc":
            session.start_labwc(scale)
            self.pointer = VirtualPointer(session)
        else:
            session.start_sway()
            self.pointer = VirtualPointer(session)
        self.bus = Bus(session.env["DBUS_SESSION_BUS_ADDRESS"])
        if tray_first:
            self.start_tray()
        self.serve(REPORT_A)
        self.start_program()

    def map_window(self):
        wait_for("the window on screen", self.shown, 20, proc=self.quenlar)

    def start_tray(self):
        if self.compositor == "gnome":
            desktops.gnome_extensions(self.session, *gnome_extensions(True))
            self.panel = self.shell
        elif self.compositor == "kwin":
            self.panel = start_plasma(self.session, self.bus)
        else:
            self.panel = self.session.start_waybar()
        wait_for("the tray's host", lambda: sni.host_registered(self.bus), 30,
                 state=self.bus.answered, proc=self.panel)

    def picture(self):
        return self.session.screenshot()

    def shown(self):
        """Where the window is on the screen, or None."""
        return screen.window_box(self.picture(), PANEL)

    def press_hide(self):
        """Clicks Hide with the session's pointer, where there is one."""
        if (self.compositor, self.platform) == ("kwin", "xcb"):
            # KWin's fake input reaches XWayland's windows only now and then: the button is
            # pressed as a screen reader's user does (the panel, KWin's own, still takes clicks).
            self.press_by_name()
            return
        # An X11 window knows where it is on the screen, and tells screen readers, where it is
        # now (a panel come late may have moved it); not while Qt takes it for minimised, which
        # it names "".
        found = None
        if self.pointer and self.platform == "xcb":
            try:
                found = wait_for("the button, through AT-SPI",
                                 lambda: button(self.session.env), 2)
            except Failure:
                pass
        if found:
            (x, y, width, height), _ = found
            # XWayland shows a window again before the compositor passes it clicks.
            settled()
            self.pointer.click(x + width // 2, y + height // 2)
        elif self.pointer:
            # A Wayland window does not know where it is: found on the screen, where it is now
            # and stays, since a compositor may place a window again after it maps, and when a
            # panel takes its room.
            boxes = [None]

            def still():
                boxes.append(self.shown())
                return boxes[-1] and boxes[-1] == boxes[-2] and boxes[-1]
            x0, _, _, y1 = wait_for("the window to stay in one place", still, 5)
            # The button, at 208,104 and 75x25 in the 299x139 window, measured from its bottom:
            # where Qt draws the title bar itself it is as grey as the window.
            self.pointer.click(x0 + 245, y1 - 23)
        else:
            # weston's headless seat has no pointer.
            self.press_by_name()

    def press_by_name(self):
        check(press_by_name(self.session.env, "Hide"), "the Hide button takes its action")

    def enter(self, x, y):
        self.pointer.move(x, y)
        time.sleep(0.4)

    def away(self):
        self.pointer.move(WIDTH // 2, HEIGHT - 10)

    def click_icon(self):
        super().click_icon()
        time.sleep(0.5)
        # Away again, so that the pointer's tooltip does not cover what is read next.
        self.away()

    def pick(self, label):
        """Clicks the menu's entry, as the tray's host does."""
        check(sni.menu_click(self.bus, self.item(), label), f"the menu has {label}")

    def close(self):
        for held in {self.pointer, self.bus}:
            if held:
                held.close()
        self.session.close()
