# SPDX-License-Identifier: MIT
"""A private desktop session for the end-to-end tests and the benchmarks: its own Xvfb, runtime
folder, home, loopback and (when asked) session bus and accessibility bus. Every process started
through it leads a process group of its own, and is ended with its group."""

import contextlib
import ctypes
import fcntl
import os
import random
import signal
import socket
import struct
import subprocess
import threading

from bus import Bus
from checks import Failure, wait_for

CLONE_NEWNET = 0x40000000
CLONE_NEWUSER = 0x10000000
_libc = ctypes.CDLL(None, use_errno=True)


def _unshare(flags):
    if _libc.unshare(flags) != 0:
        number = ctypes.get_errno()
        raise OSError(number, "unshare: " + os.strerror(number))


def _own_user_namespace():
    """Makes this process root of a user namespace of its own, where it may make network
    namespaces without being root. Only while it has one thread, before any bus connection."""
    uid, gid = os.geteuid(), os.getegid()
    # Its network too, which it may then leave and come back to.
    _unshare(CLONE_NEWUSER | CLONE_NEWNET)
    with open("/proc/self/setgroups", "w") as f:
        f.write("deny")
    with open("/proc/self/uid_map", "w") as f:
        f.write(f"0 {uid} 1")
    with open("/proc/self/gid_map", "w") as f:
        f.write(f"0 {gid} 1")


@contextlib.contextmanager
def private_network():
    """A network namespace of its own for this thread while it lasts, so that its loopback
    servers never meet another run's on the same fixed ports; every process started inside
    stays in it. The thread comes back to its own network at the end."""
    if os.geteuid() != 0:
        _own_user_namespace()
    with open(f"/proc/self/task/{threading.get_native_id()}/ns/net") as before:
        _unshare(CLONE_NEWNET)
        try:
            # A fresh namespace has its loopback down.
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                request = struct.pack("16sh", b"lo", 0)
                flags = struct.unpack("16sh", fcntl.ioctl(s, 0x8913, request))[1]  # SIOCGIFFLAGS
                fcntl.ioctl(s, 0x8914, struct.pack("16sh", b"lo", flags | 0x1))  # SIOCSIFFLAGS
            yield
        finally:
            if _libc.setns(before.fileno(), CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns back to the network namespace")


class Session:
    def __init__(self, tmp):
        self.tmp = tmp
        self.procs = []
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS",
                                 "AT_SPI_BUS_ADDRESS", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        runtime = os.path.join(tmp, "runtime")
        os.mkdir(runtime, 0o700)
        self.env["XDG_RUNTIME_DIR"] = runtime
        # A home of its own too, before any bus starts: services the bus starts on demand
        # (settings daemons and the like) write into the home they inherit.
        home = os.path.join(tmp, "home")
        os.mkdir(home, 0o700)
        self.env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"),
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                        XDG_STATE_HOME=os.path.join(home, ".local", "state"))

    def start(self, args, log=None, env=None, **kwargs):
        """Starts args in a process group of its own; its output goes to the log file named, or
        nowhere. env adds to (or, with None values, takes from) the session's environment."""
        out = open(os.path.join(self.tmp, log), "ab") if log else subprocess.DEVNULL
        environment = dict(self.env)
        for key, value in (env or {}).items():
            if value is None:
                environment.pop(key, None)
            else:
                environment[key] = value
        proc = subprocess.Popen(args, env=environment, stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, start_new_session=True, **kwargs)
        self.procs.append(proc)
        return proc

    def exited(self):
        """(program, status) of each process started that has ended by now."""
        return [(os.path.basename(str(p.args[0])), p.returncode) for p in self.procs
                if p.poll() is not None]

    def log(self, name):
        with open(os.path.join(self.tmp, name), "rb") as f:
            return f.read().decode(errors="replace")

    @staticmethod
    def stop(proc):
        """Ends proc and whatever it started in its group; the group is proc's own."""
        def signal_group(number):
            try:
                os.killpg(proc.pid, number)
            except ProcessLookupError:
                pass
        signal_group(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            pass
        signal_group(signal.SIGKILL)
        proc.wait()

    def stop_from(self, count):
        """Ends every process but the first count started, the last started first."""
        for proc in reversed(self.procs[count:]):
            self.stop(proc)
        del self.procs[count:]

    def close(self):
        self.stop_from(0)

    def start_x(self, width, height):
        """Starts Xvfb on a free display number and points DISPLAY at it."""
        # Display numbers are shared through the lock files in /tmp, which Xvfb takes before
        # anything else when given a number; it gives up if another server holds it. (Left
        # to pick one itself, it would go by sockets, which a network namespace hides.) The
        # numbers start high, clear of the servers that do pick their own.
        numbers = list(range(200, 1000))
        random.shuffle(numbers)
        for number in numbers:
            if os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            xvfb = self.start(["Xvfb", f":{number}", "-screen", "0", f"{width}x{height}x24",
                               "-nolisten", "tcp", "-noreset"], "xvfb.log")
            # It serves, or it gave the number up to another server.
            wait_for(f"Xvfb on :{number}",
                     lambda: self._serves(xvfb, number) or xvfb.poll() is not None, 10, 0.02)
            if xvfb.poll() is None:
                self.env["DISPLAY"] = f":{number}"
                return
            self.stop(xvfb)
            self.procs.remove(xvfb)
        raise Failure("Xvfb did not start: " + self.log("xvfb.log"))

    @staticmethod
    def _serves(xvfb, number):
        try:
            with open(f"/tmp/.X{number}-lock") as lock:
                if int(lock.read().strip() or 0) != xvfb.pid:
                    return False
        except (OSError, ValueError):
            return False
        return os.path.exists(f"/tmp/.X11-unix/X{number}")

    def start_bus(self, variable="DBUS_SESSION_BUS_ADDRESS", name="bus"):
        """A private bus, by default the session bus; a second one may stand in for the system
        bus, which some desktops insist on, or be one program's own (variable None). Returns
        its address."""
        socket_path = os.path.join(self.tmp, name)
        self.start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                    "--address=unix:path=" + socket_path], name + ".log")
        wait_for(f"the {name} to start", lambda: os.path.exists(socket_path), 10)
        address = "unix:path=" + socket_path
        if variable:
            self.env[variable] = address
        return address

    def start_accessibility(self, address=None):
        """The accessibility bus, as a desktop starts it on its session bus (or the bus at
        address). Returns what tells Qt to use it. Qt 6.4 finds it only through the session
        bus: given its address directly (AT_SPI_BUS_ADDRESS) it connects but never announces
        itself to screen readers."""
        address = address or self.env["DBUS_SESSION_BUS_ADDRESS"]
        self.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], "atspi.log",
                   env={"DBUS_SESSION_BUS_ADDRESS": address})
        bus = Bus(address)
        try:
            wait_for("the accessibility bus", lambda: bus.try_call(
                "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"), 10)
        finally:
            bus.close()
        return {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}

    def without_bus(self):
        """What hides the session bus from one program (pass it as start's env): it then runs
        on its own, and Qt gives it an XEmbed tray icon even where StatusNotifierItem is offered."""
        return {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.tmp, "no-bus")}

    def no_bus(self):
        """No session bus at all, so every instance runs on its own."""
        self.env.update(self.without_bus())
