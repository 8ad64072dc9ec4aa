# SPDX-License-Identifier: MIT
"""The fixtures of the end-to-end tests: a sealed session (a network and a /tmp of its own), a
private home with its runtime folder, an X server, the session bus and the accessibility bus,
each ended when its test ends (by the process group of everything it started); and the build
under test, from the command line."""

import os
import shutil
import sys
import tempfile
import types

import pytest
from Xlib import Xatom, display

import screen
from bus import Bus
from checks import bounded
from program import end_address, hold_address, wait_for_window
from trayuser import TrayUser
from xsession import Session, sealed

# How long one case may take in all, whatever it waits for.
CASE_SECONDS = 240


def pytest_report_header(config):
    """The desktops as installed here, since each release has versions of its own."""
    from desktops import DESKTOPS
    return "desktops: " + ", ".join(d.title for d in DESKTOPS.values())


def pytest_addoption(parser):
    group = parser.getgroup("quenlar")
    group.addoption("--quenlar", help="the program, built for the loopback report address")
    group.addoption("--server", help="the loopback report server")
    group.addoption("--port", type=int, help="the report server's port, fixed in the program")
    group.addoption("--url", help="the report address fixed in the program, when it is not "
                    "127.0.0.1 and --port: each session holds it, and its report server serves "
                    "there")
    group.addoption("--desktop-entry", help="the program's desktop entry")
    group.addoption("--autostart", help="the program's autostart entry (default: its desktop "
                    "entry, which it is a copy of)")


@pytest.fixture(scope="session")
def build(request):
    options = request.config.option
    missing = [name for name in ("quenlar", "server") if getattr(options, name) is None]
    if options.port is None and options.url is None:
        missing.append("port (or --url)")
    if missing:
        raise pytest.UsageError("the end-to-end tests need --" + ", --".join(missing))
    # port is what the report server is told to serve at: the port, or a whole address.
    return types.SimpleNamespace(quenlar=options.quenlar, server=options.server,
                                 port=options.port, url=options.url,
                                 desktop_entry=options.desktop_entry,
                                 autostart=options.autostart or options.desktop_entry)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.failed:
        item.quenlar_failed = True
        # What had ended when the test failed, before the fixtures end the rest.
        session = item.funcargs.get("session")
        if call.when == "call" and session:
            item.quenlar_exited = session.exited()


def pytest_sessionfinish(session, exitstatus):
    # A run in which every case was skipped has tested nothing.
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if exitstatus == 0 and reporter and not reporter.stats.get("passed"):
        session.exitstatus = pytest.ExitCode.NO_TESTS_COLLECTED


def print_kept(session):
    """The end of each of a failed case's logs, and where its folder is kept."""
    for name in sorted(os.listdir(session.tmp)):
        if name.endswith(".log"):
            print(f"--- {name}\n{session.log(name)[-3000:]}", file=sys.stderr)
    print("kept", session.tmp, file=sys.stderr)


@pytest.fixture
def session(request, build):
    """A sealed session (its own network and /tmp) with a private home and runtime folder;
    everything started in it ends with the test. A failed test keeps its folder and shows its
    logs."""
    tmp = tempfile.mkdtemp(prefix="quenlar-e2e-")
    with sealed():
        session = Session(tmp)
        covered = []
        if build.url:
            build.port, covered = hold_address(session, build.url)
        with bounded(CASE_SECONDS):
            yield session
        session.close()
        end_address(covered)
    if getattr(request.node, "quenlar_failed", False):
        exited = getattr(request.node, "quenlar_exited", [])
        print("--- ended before the failure:",
              ", ".join(f"{name} ({status})" for name, status in exited) or "nothing",
              file=sys.stderr)
        print_kept(session)
    else:
        shutil.rmtree(tmp, ignore_errors=True)


@pytest.fixture
def x(session, request):
    """Xvfb, as big (and as dense) as the test's screen mark says; a connection to it."""
    marker = request.node.get_closest_marker("screen")
    width, height, dpi = (marker.args + (None,))[:3] if marker else (1280, 1024, None)
    count = len(session.procs)
    session.start_x(width, height)
    connection = display.Display(session.env["DISPLAY"])
    if dpi:
        connection.screen().root.change_property(
            connection.intern_atom("RESOURCE_MANAGER"), Xatom.STRING, 8,
            f"Xft.dpi:\t{dpi}\n".encode())
        connection.sync()
    yield connection
    if getattr(request.node, "quenlar_failed", False):
        screen.grab(connection).save_ppm(os.path.join(session.tmp, "failure.ppm"))
    connection.close()
    session.stop_from(count)


@pytest.fixture
def desktop():
    """The desktop a test runs on, whose environment the session bus passes on: none, unless
    the test is parametrized with one."""
    return None


@pytest.fixture
def bus(session, x, desktop):
    """The private session bus, and a client of it."""
    if desktop:
        session.env.update(desktop.env)
    count = len(session.procs)
    client = Bus(session.start_bus())
    yield client
    client.close()
    session.stop_from(count)


@pytest.fixture
def program(session, x, build):
    """Starts Quenlar (with env added to the session's) and waits until its window maps."""
    def start(env=None):
        quenlar = session.start([build.quenlar], "quenlar.log", env=env)
        return quenlar, wait_for_window(x, quenlar, 15)
    return start


@pytest.fixture
def accessibility(session, bus):
    """The accessibility bus on the session bus; what a program started with it needs."""
    return session.start_accessibility()


@pytest.fixture
def user(request, session, x, bus, accessibility, desktop, protocol, build):
    """A user of the desktop and tray protocol the test is parametrized with."""
    # JUnit's report names the versions that ran.
    request.node.user_properties.append(("desktop", desktop.title))
    return TrayUser(session, x, bus, desktop, protocol, build, accessibility)
