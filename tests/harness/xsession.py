# SPDX-License-Identifier: MIT
"""A private desktop session for the end-to-end tests and the benchmarks: its own Xvfb, runtime
folder, home, loopback and (when asked) session bus and accessibility bus. Every process started
through it leads a process group of its own, and is ended with its group."""

import contextlib
import ctypes
import errno
import fcntl
import os
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import threading

from bus import Bus
from checks import Failure, wait_for

CLONE_NEWNS = 0x00020000
CLONE_NEWNET = 0x40000000
CLONE_NEWUSER = 0x10000000
MS_NOSUID, MS_NODEV, MS_BIND, MS_REC, MS_PRIVATE = 0x2, 0x4, 0x1000, 0x4000, 0x40000
MNT_DETACH = 0x2
_libc = ctypes.CDLL(None, use_errno=True)
_libc.mount.argtypes = [ctypes.c_char_p] * 3 + [ctypes.c_ulong, ctypes.c_char_p]
_libc.umount2.argtypes = [ctypes.c_char_p, ctypes.c_int]


def _checked(result, what):
    if result != 0:
        number = ctypes.get_errno()
        raise OSError(number, f"{what}: {os.strerror(number)}")


def _unshare(flags):
    _checked(_libc.unshare(flags), "unshare")


def _mount(source, target, kind, flags, data=None):
    _checked(_libc.mount(source and source.encode(), target.encode(), kind and kind.encode(),
                         flags, data and data.encode()), f"mount {target}")


def _own_user_namespace():
    """Gives this process the privileges of a user namespace of its own, where it may make
    network and mount namespaces without being root. Its user stays itself, since some
    compositors refuse root. Only while it has one thread, before any bus connection."""
    uid, gid = os.geteuid(), os.getegid()
    # Its network and mounts too, which it may then leave and come back to.
    _unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS)
    with open("/proc/self/setgroups", "w") as f:
        f.write("deny")
    with open("/proc/self/uid_map", "w") as f:
        f.write(f"{uid} {uid} 1")
    with open("/proc/self/gid_map", "w") as f:
        f.write(f"{gid} {gid} 1")
    _share_privileges()


def _share_privileges():
    """Passes this process's privileges in its user namespace on to every program it starts,
    as ambient capabilities. A compositor may read who its clients are (KWin does, for its
    fake input, from /proc/PID/exe), and the kernel lets it read this process, one of those
    clients, only if it holds no fewer privileges than this process does."""
    class Header(ctypes.Structure):
        _fields_ = [("version", ctypes.c_uint32), ("pid", ctypes.c_int)]

    class Data(ctypes.Structure):
        _fields_ = [("effective", ctypes.c_uint32), ("permitted", ctypes.c_uint32),
                    ("inheritable", ctypes.c_uint32)]
    header, data = Header(0x20080522, 0), (Data * 2)()  # _LINUX_CAPABILITY_VERSION_3
    _checked(_libc.capget(ctypes.byref(header), data), "capget")
    for word in data:
        word.inheritable = word.permitted
    _checked(_libc.capset(ctypes.byref(header), data), "capset")
    with open("/proc/sys/kernel/cap_last_cap") as f:
        last = int(f.read())
    for capability in range(last + 1):
        # PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE
        _checked(_libc.prctl(47, 2, capability, 0, 0), f"raising capability {capability}")


# Whether this process may make namespaces: as root, or once it has a user namespace.
_privileged = os.geteuid() == 0


def _x_own(name):
    """Whether a name in /tmp is the X servers' own: their sockets' folders, their locks."""
    return name in (".X11-unix", ".ICE-unix", ".XIM-unix", ".font-unix") \
        or re.fullmatch(r"\.X[0-9]+-lock", name) is not None


def _private_mounts():
    """Makes every mount in this namespace private, so that nothing mounted here reaches
    another namespace."""
    try:
        _mount(None, "/", None, MS_REC | MS_PRIVATE)
    except OSError as error:
        if error.errno != errno.EINVAL:
            raise
        # "/" is no mount point: a chroot, such as the package test's. Inside a user namespace
        # its mounts came from a more privileged one as slaves, which pass nothing back.
        with open("/proc/self/uid_map") as f:
            if f.read().split() == ["0", "0", "4294967295"]:
                raise Failure("a session is sealed only where / is a mount point, or inside a "
                              "user namespace") from None


def _seal_mounts():
    """A /tmp of this thread's own, which holds all that /tmp held but the X servers' own:
    the servers started here put their sockets and lock files there and pick their display
    numbers by them, and those of the rest of the machine are not there. Nothing mounted here
    is seen outside, and what is written there at the top goes with the session."""
    _unshare(CLONE_NEWNS)
    _private_mounts()
    # Held open, each entry can be mounted back once /tmp is covered.
    held = []
    try:
        for entry in os.scandir("/tmp"):
            if _x_own(entry.name):
                continue
            # Other runs make and remove their own entries meanwhile: one gone is left out.
            try:
                if entry.is_symlink():
                    held.append((entry.name, os.readlink(entry.path), None))
                else:
                    held.append((entry.name, entry.is_dir(follow_symlinks=False),
                                 os.open(entry.path, os.O_PATH | os.O_NOFOLLOW)))
            except FileNotFoundError:
                pass
        _mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777")
        for name, kind, fd in held:
            path = os.path.join("/tmp", name)
            if fd is None:
                os.symlink(kind, path)
                continue
            if kind:
                os.mkdir(path)
            else:
                os.close(os.open(path, os.O_CREAT | os.O_WRONLY, 0o600))
            try:
                _mount(f"/proc/self/fd/{fd}", path, None, MS_BIND | MS_REC)
            except FileNotFoundError:
                (os.rmdir if kind else os.remove)(path)
        for folder in (".X11-unix", ".ICE-unix"):
            os.mkdir(os.path.join("/tmp", folder))
            os.chmod(os.path.join("/tmp", folder), 0o1777)
        # Nor does the machine's system bus reach in: a desktop that wants one gets its own.
        if os.path.isdir("/run/dbus"):
            _mount("tmpfs", "/run/dbus", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755")
        # Nor the keymaps root's X servers compile into /var/lib/xkb, named by display number:
        # every session's first display is :0, and two servers would write one file at once.
        if os.path.isdir("/var/lib/xkb"):
            _mount("tmpfs", "/var/lib/xkb", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755")
    finally:
        for _, _, fd in held:
            if fd is not None:
                os.close(fd)


def _seal_network():
    """A network of this thread's own, its loopback up."""
    _unshare(CLONE_NEWNET)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sh", b"lo", 0)
        flags = struct.unpack("16sh", fcntl.ioctl(s, 0x8913, request))[1]  # SIOCGIFFLAGS
        fcntl.ioctl(s, 0x8914, struct.pack("16sh", b"lo", flags | 0x1))  # SIOCSIFFLAGS


def _may_seal():
    global _privileged
    if not _privileged:
        _own_user_namespace()
        _privileged = True


@contextlib.contextmanager
def sealed():
    """A session sealed off from the rest of the machine, for this thread while it lasts: a
    network of its own, so that its loopback servers never meet another run's on the same
    fixed ports, and a /tmp of its own (see _seal_mounts), so that no X server outside can
    take its display or leave a socket in its way, and none of its own leaks out. Every
    process started inside stays in both. The thread comes back to its own network and /tmp
    at the end."""
    _may_seal()
    tid = threading.get_native_id()
    with open(f"/proc/self/task/{tid}/ns/net") as before:
        _seal_network()
        try:
            _seal_mounts()
            try:
                yield
            finally:
                # Back to the /tmp outside; the namespace, private, goes with its processes.
                for covered in ("/var/lib/xkb", "/run/dbus", "/tmp"):
                    if os.path.ismount(covered):
                        _checked(_libc.umount2(covered.encode(), MNT_DETACH), "umount " + covered)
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

    def start_ready(self, args, log, what):
        """Starts a server that writes one line (its display, its address) to the file
        descriptor that takes the place of {fd} in args once it serves; returns that line."""
        read, write = os.pipe()
        try:
            proc = self.start([arg.replace("{fd}", str(write)) for arg in args], log,
                              pass_fds=(write,))
        finally:
            os.close(write)
        with os.fdopen(read) as told:
            # The server writes, or ends and so closes the pipe.
            ready, _, _ = select.select([told], [], [], 10)
            line = told.readline().strip() if ready else ""
        if not line:
            state = "runs" if proc.poll() is None else f"ended with {proc.returncode}"
            raise Failure(f"{what} did not start (it {state}): {self.log(log)[-2000:]}")
        return line

    def start_x(self, width, height):
        """Starts Xvfb and points DISPLAY at it. The session's /tmp is its own (sealed), so
        Xvfb takes the first display number free there."""
        number = self.start_ready(["Xvfb", "-displayfd", "{fd}", "-screen", "0",
                                   f"{width}x{height}x24", "-nolisten", "tcp", "-noreset"],
                                  "xvfb.log", "Xvfb")
        self.env["DISPLAY"] = ":" + number

    def start_bus(self, variable="DBUS_SESSION_BUS_ADDRESS", name="bus"):
        """A private bus, by default the session bus; a second one may stand in for the system
        bus, which some desktops insist on, or be one program's own (variable None). Returns
        its address, once it takes connections."""
        address = self.start_ready(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}",
             "--address=unix:path=" + os.path.join(self.tmp, name)], name + ".log", f"the {name}")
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
                "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"), 10,
                state=bus.answered)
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


def main():
    """Runs a command sealed as a session is, for good: the tests that start X servers of
    their own run through it.
      xsession.py COMMAND [ARGS...]"""
    if len(sys.argv) < 2:
        sys.exit(main.__doc__)
    _may_seal()
    _seal_network()
    _seal_mounts()
    os.execvp(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    main()
