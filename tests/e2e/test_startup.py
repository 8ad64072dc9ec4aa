# SPDX-License-Identifier: MIT
"""Start-up against desktop services that take a call and never answer: a frozen owner of the
accessibility bus's launcher, and a session manager that takes the connection and says
nothing. The window must come, and a second start meanwhile must hand over to the first."""

import os
import signal
import socket

import pytest
from gi.repository import GLib

from checks import require, wait_for
from program import STARTING, expect_figures, startup_state, top_windows, wait_for_window

APP_ID = "io.github.quenlar.Quenlar"
LAUNCHER = "org.a11y.Bus"
# What Quenlar says when it stops waiting for the launcher.
NOT_WAITING = LAUNCHER + " on the session bus did not answer"
# Owns a name on the session bus given and stops itself: the bus takes every call to it from
# then on, and none is answered.
FROZEN_OWNER = """
import os, signal, sys
sys.path.insert(0, sys.argv[3])
from bus import Bus
bus = Bus(sys.argv[1])
bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
         "RequestName", "(su)", (sys.argv[2], 4))
os.kill(os.getpid(), signal.SIGSTOP)
"""
HARNESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness")


def stopped(proc):
    with open(f"/proc/{proc.pid}/stat") as f:
        return f.read().rpartition(")")[2].split()[0] == "T"


class FrozenLauncher:
    """The launcher's name held by a process that takes every call and answers none."""
    env = {}

    def __init__(self, session, bus):
        self.session = session
        self.owner = session.start(["/usr/bin/python3", "-c", FROZEN_OWNER, bus.address,
                                    LAUNCHER, HARNESS], "frozen.log")
        wait_for("the frozen owner of the launcher's name",
                 lambda: bus.has_owner(LAUNCHER) and stopped(self.owner), 10, proc=self.owner)

    def check(self):
        assert NOT_WAITING in self.session.log("quenlar.log"), "Quenlar says it did not wait"

    def close(self):
        # Going on, it ends with its session at once.
        os.kill(self.owner.pid, signal.SIGCONT)


class SilentSessionManager:
    """An XSMP listener that takes the connection and never answers, named as session managers
    name theirs; the host part "unix" names this machine without looking its name up."""

    def __init__(self, session, bus):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        path = os.path.join(session.tmp, "ice")
        self.listener.bind(path)
        self.listener.listen(8)
        self.env = {"SESSION_MANAGER": f"local/unix:{path},unix/unix:{path}"}

    def check(self):
        # Quenlar keeps no session state, so it never talks to a session manager.
        self.listener.setblocking(False)
        with pytest.raises(BlockingIOError):
            self.listener.accept()

    def close(self):
        self.listener.close()


@pytest.mark.parametrize("service", [FrozenLauncher, SilentSessionManager],
                         ids=["a frozen accessibility bus", "a silent session manager"])
def test_start_past_silent_service(session, x, bus, build, service):
    require("Xvfb", "dbus-daemon")
    hang = service(session, bus)
    try:
        first = session.start([build.quenlar], "quenlar.log", env=hang.env)
        # A second start as soon as the first holds the name, while it is still starting.
        wait_for("the first start to own the name", lambda: bus.has_owner(APP_ID), 20,
                 state=lambda: startup_state(x, first), proc=first)
        second = session.start([build.quenlar], "second.log", env=hang.env)
        wait_for("the second start to end", lambda: second.poll() is not None, 60,
                 state=lambda: "it runs beside the first: " + session.log("second.log")[-500:])
        assert second.returncode == 0, "a second start hands over to the starting one"
        main = wait_for_window(x, first, 20)
        assert [w.id for w in top_windows(x)] == [main.id], "one window, the first start's"
        assert first.poll() is None, "the first start runs on"
        hang.check()
    finally:
        hang.close()


def test_start_with_working_accessibility(session, x, bus, build):
    """A launcher that answers is left to Qt: with accessibility switched on there, as a screen
    reader does, the widgets are read without Qt being told to read them."""
    require("Xvfb", "dbus-daemon", "/usr/libexec/at-spi-bus-launcher")
    session.start_accessibility()
    assert bus.set(LAUNCHER, "/org/a11y/bus", "org.a11y.Status", "IsEnabled",
                   GLib.Variant("b", True)), "accessibility switched on at the launcher"
    quenlar = session.start([build.quenlar], "quenlar.log",
                            env={"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": None})
    wait_for_window(x, quenlar, 20)
    expect_figures(session.env, STARTING, "the window, read through the accessibility bus", 10)
    assert NOT_WAITING not in session.log("quenlar.log"), "Qt is left to ask the launcher itself"
