#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Sends COUNT Activate calls to Quenlar on the session bus, as fast as the bus takes them, and
waits for every answer. A flood from one user, as any program of the session may send."""

import sys

from gi.repository import Gio, GLib

# The bus answers LimitsExceeded past 50,000 calls in flight from one connection.
IN_FLIGHT = 40000
# Quenlar's name on the session bus.
NAME = "io.github.quenlar.Quenlar"


def main():
    count = int(sys.argv[1])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    pending = 0

    def answered(connection, result):
        nonlocal pending
        pending -= 1
        connection.call_finish(result)

    context = GLib.MainContext.default()
    for _ in range(count):
        while pending >= IN_FLIGHT:
            context.iteration(True)
        pending += 1
        bus.call(NAME, "/io/github/quenlar/Quenlar",
                 "org.freedesktop.Application", "Activate", GLib.Variant("(a{sv})", ({},)),
                 None, Gio.DBusCallFlags.NONE, 120000, None, answered)
    while pending:
        context.iteration(True)


if __name__ == "__main__":
    main()
