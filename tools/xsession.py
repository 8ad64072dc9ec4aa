# SPDX-License-Identifier: MIT
"""A private desktop session for the end-to-end tests and the benchmarks: its own Xvfb, runtime
folder and (when asked) session bus. Every process started through it is ended by PID."""

import os
import signal
import subprocess
import time


class Session:
    def __init__(self, tmp):
        self.tmp = tmp
        self.procs = []
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY",
                                 "QT_QPA_PLATFORM")}
        runtime = os.path.join(tmp, "runtime")
        os.mkdir(runtime, 0o700)
        self.env["XDG_RUNTIME_DIR"] = runtime

    def start(self, args, log=None, **kwargs):
        """Starts args; its output goes to the log file named, or nowhere."""
        out = open(os.path.join(self.tmp, log), "wb") if log else subprocess.DEVNULL
        proc = subprocess.Popen(args, env=self.env, stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, **kwargs)
        self.procs.append(proc)
        return proc

    def log(self, name):
        with open(os.path.join(self.tmp, name), "rb") as f:
            return f.read().decode(errors="replace")

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def close(self):
        for proc in reversed(self.procs):
            self.stop(proc)

    def start_x(self, width, height):
        """Starts Xvfb on a display number it picks itself and points DISPLAY at it."""
        read_end, write_end = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                    "-nolisten", "tcp", "-noreset"], "xvfb.log", pass_fds=[write_end])
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start: " + self.log("xvfb.log"))
            number += chunk
        os.close(read_end)
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def start_bus(self):
        socket = os.path.join(self.tmp, "bus")
        self.start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                    "--address=unix:path=" + socket], "dbus.log")
        end = time.monotonic() + 10
        while not os.path.exists(socket):
            if time.monotonic() > end:
                raise RuntimeError("the session bus did not start")
            time.sleep(0.05)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket

    def no_bus(self):
        """No session bus at all, so every instance runs on its own."""
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.tmp, "no-bus")
