#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Runs every benchmark under a private Xvfb with a real tray (trayer) and a loopback report
server, side by side with the floor programs, and prints one table. Benchmarks, not tests:
goals are reported, never enforced. Every process started here is ended by PID."""

import argparse
import os
import struct
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness")
sys.path.insert(0, TOOLS)
from Xlib import display  # noqa: E402

from activate import NAME  # noqa: E402
from bus import Bus  # noqa: E402
from checks import wait_for  # noqa: E402
from desktops import DESKTOPS, start_trayer, tray_ready  # noqa: E402
from program import serve, wait_for_window  # noqa: E402
from sni import item_properties, items  # noqa: E402
from xsession import Session, sealed  # noqa: E402

# Runs a command whose name lookups go to a name server of its own on 127.0.0.153 only.
PRIVATE_RESOLVER = os.path.join(TOOLS, "private-resolver.sh")

# Reports under the 1 MiB cap, as bench-refresh makes them, that are large to handle.
LARGE = {"fields": "524,288 fields", "field": "one 1 MiB field",
         "linefeeds": "1 MiB of line feeds in a field"}

# Reports just under the 1 MiB cap that are hard to lay out, as bench-refresh makes them.
HOSTILE = {"field": "a 1 MiB field", "linefeeds": "200,000 line feeds in a field",
           "marks": "300,000 combining marks on a letter",
           "changing": "a new 1 MiB field every refresh"}


def median(values):
    return statistics.median(values) if values else float("nan")


class Bench(Session):
    def __init__(self, build, port, tmp):
        super().__init__(tmp)
        self.bin = os.path.join(build, "bench")
        self.server = os.path.join(build, "demo", "quenlar-report-server")
        self.port = port
        # Without a session bus every instance runs alone, so runs can overlap.
        self.no_bus()

    def program(self, name):
        return os.path.join(self.bin, "quenlar", "quenlar") if name == "quenlar" else \
            os.path.join(self.bin, name)

    def setup(self):
        self.start_x(1280, 1024)
        start_trayer(self, None)
        wait_for("trayer's tray", lambda: tray_ready(self, None, "xembed"), 30, 0.1)
        serve(self, self.server, self.port)

    def run(self, args):
        out = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=300)
        if out.returncode != 0:
            sys.exit(f"{' '.join(args)} failed: {out.stderr}")
        return dict(re.findall(r"(\w+)=([-\w.]+)", out.stdout))

    def startup(self, names, runs):
        return startup(self, self.bin, {name: self.program(name) for name in names}, runs)

    def memory(self, names, instances, moments):
        """Peak RSS and private dirty memory at each moment (seconds after start; Quenlar's
        first refresh comes at 10 s), medians over instances."""
        procs = []
        for _ in range(instances):
            for name in names:
                procs.append((name, self.start([self.program(name)])))
        started = time.monotonic()
        figures = []
        for moment in moments:
            time.sleep(max(0.0, started + moment - time.monotonic()))
            sample = {name: {"hwm": [], "dirty": []} for name in names}
            for name, proc in procs:
                status = open(f"/proc/{proc.pid}/status").read()
                rollup = open(f"/proc/{proc.pid}/smaps_rollup").read()
                sample[name]["hwm"].append(int(re.search(r"VmHWM:\s+(\d+)", status).group(1)))
                sample[name]["dirty"].append(sum(
                    int(kb) for kb in re.findall(r"Private_Dirty:\s+(\d+)", rollup)))
            figures.append({name: {k: median(v) for k, v in f.items()}
                            for name, f in sample.items()})
        for _, proc in procs:
            self.stop(proc)
        return figures

    def wakeups(self, names, settle, window):
        """Main-thread wake-ups per minute (times it blocked and was woken), counted after the
        first refresh; preemptions are not wake-ups and are left out."""
        def switches(pid):
            status = open(f"/proc/{pid}/task/{pid}/status").read()
            return int(re.search(r"^voluntary_ctxt_switches:\s+(\d+)", status, re.M).group(1))

        procs = [(name, self.start([self.program(name)])) for name in names]
        time.sleep(settle)
        before = {name: switches(p.pid) for name, p in procs}
        time.sleep(window)
        after = {name: switches(p.pid) for name, p in procs}
        for _, proc in procs:
            self.stop(proc)
        return {name: (after[name] - before[name]) * 60.0 / window for name in before}

    def activate_flood(self, calls, senders, rounds):
        """Quenlar's RSS, KiB, after each round of calls Activate calls split among senders
        programs, on a session bus of its own (the benchmarks' other programs have none)."""
        bus = {"DBUS_SESSION_BUS_ADDRESS": self.start_bus(None, f"flood-bus-{senders}")}
        quenlar = self.start([self.program("quenlar")], env=bus)
        # Started: its window up, and its name on the bus for the calls.
        x, client = display.Display(self.env["DISPLAY"]), Bus(bus["DBUS_SESSION_BUS_ADDRESS"])
        try:
            wait_for_window(x, quenlar, 30)
            wait_for("Quenlar's name on the bus", lambda: client.has_owner(NAME), 30)
        finally:
            x.close()
            client.close()

        def rss():
            status = open(f"/proc/{quenlar.pid}/status").read()
            return int(re.search(r"VmRSS:\s+(\d+)", status).group(1))

        figures = [rss()]
        sender = os.path.join(os.path.dirname(os.path.abspath(__file__)), "activate.py")
        for _ in range(rounds):
            floods = [self.start([sys.executable, sender, str(calls // senders)], env=bus)
                      for _ in range(senders)]
            for flood in floods:
                if flood.wait(timeout=600) != 0:
                    sys.exit("an Activate flood failed")
            time.sleep(1)
            figures.append(rss())
        self.stop(quenlar)
        return figures


def startup(session, bin, programs, runs):
    """Start-up to first paint of each of programs ({name: path}) in session, median of runs,
    alternating."""
    times = {name: [] for name in programs}
    for _ in range(runs):
        for name, path in programs.items():
            result = session.run([os.path.join(bin, "startprobe"), path])
            times[name].append(float(result["startup_ms"]))
    return {name: median(values) for name, values in times.items()}


def process_cpu_ns(pid):
    """CPU time of every thread of the process so far, from the scheduler's own accounts."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError):
            pass
    return total


BUS = ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")


class Desk(Session):
    """A session of its own, with a session bus, for Quenlar and floor (a) side by side in
    steady state: "xembed" has trayer, "sni" Xfce's panel, the StatusNotifierWatcher and host."""

    def __init__(self, kind, tmp):
        os.mkdir(tmp)
        super().__init__(tmp)
        self.kind = kind
        self.client = None

    def setup(self):
        self.start_x(1280, 1024)
        desktop = DESKTOPS["xfce" if self.kind == "sni" else "trayer"]
        # What the session bus and whatever it starts inherit.
        self.env.update(desktop.env)
        self.client = Bus(self.start_bus())
        if self.kind == "sni":
            desktop.start(self, self.client, "sni")
        else:
            start_trayer(self, None)
        wait_for(f"a {self.kind} tray", lambda: tray_ready(self, self.client, self.kind), 60, 0.2)

    def close(self):
        if self.client:
            self.client.close()
        super().close()

    def run(self, args):
        return Bench.run(self, args)

    def senders(self, pids):
        """The bus names of the processes named by pid: {unique name: their name}."""
        found = {}
        for unique in self.client.call(*BUS, "ListNames")[0]:
            reply = self.client.try_call(*BUS, "GetConnectionUnixProcessID", "(s)", (unique,))
            if unique.startswith(":") and reply and reply[0] in pids:
                found[unique] = pids[reply[0]]
        return found

    def fetch_items(self, senders):
        """Bytes each program sends for one GetAll of its StatusNotifierItem's properties, which
        is what a host asks for whenever the tooltip or icon changes."""
        capture = os.path.join(self.tmp, "getall.pcap")
        monitor = capture_bus(self, capture)
        for item in items(self.client):
            item_properties(self.client, item)
        caught_up(self.client, capture)
        self.stop(monitor)
        return {name: sent[1] for name, sent in bus_sent(capture, senders).items()}


def capture_bus(session, path):
    """dbus-monitor writing every message on the session's bus into path, until stopped."""
    with open(path, "wb") as out:
        monitor = subprocess.Popen(["dbus-monitor", "--session", "--pcap"], env=session.env,
                                   stdout=out, stderr=subprocess.DEVNULL, start_new_session=True)
    session.procs.append(monitor)
    caught_up(session.client, path)
    return monitor


def caught_up(client, capture):
    """Waits until the dbus-monitor writing capture (it writes each message as it comes) has
    everything the bus routed before now: a call the client makes after that comes after it
    too. Asked again until one shows, so it also waits for the monitor to start listening."""
    mark = f"io.github.quenlar.Bench.Mark{os.getpid()}"

    def marked():
        client.try_call(*BUS, "NameHasOwner", "(s)", (mark,))
        with open(capture, "rb") as f:
            return mark.encode() in f.read()
    wait_for("dbus-monitor to catch up with the bus", marked, 10, 0.1)


def bus_sent(capture, senders):
    """[messages, bytes] of the D-Bus messages in a dbus-monitor --pcap capture, by sending
    process."""
    sent = {pid: [0, 0] for pid in senders.values()}
    with open(capture, "rb") as f:
        data = f.read()
    offset = 24
    while offset + 16 <= len(data):
        _, _, length, _ = struct.unpack_from("<IIII", data, offset)
        message = data[offset + 16:offset + 16 + length]
        offset += 16 + length
        if len(message) < 16:
            continue
        order = "<" if message[0:1] == b"l" else ">"
        fields_length = struct.unpack_from(order + "I", message, 12)[0]
        at, end = 16, 16 + fields_length
        while at < end:
            code, signature_length = message[at], message[at + 1]
            signature = message[at + 2:at + 2 + signature_length]
            at += 3 + signature_length
            if signature in (b"s", b"o"):
                at = (at + 3) & ~3
                size = struct.unpack_from(order + "I", message, at)[0]
                value = message[at + 4:at + 4 + size].decode(errors="replace")
                at += 4 + size + 1
                if code == 7 and value in senders:
                    sent[senders[value]][0] += 1
                    sent[senders[value]][1] += len(message)
            elif signature == b"g":
                at += message[at] + 2
            elif signature == b"u":
                at = (at + 3) & ~3
                at += 4
            else:
                break
            at = (at + 7) & ~7
    return sent


# Quenlar's refresh interval, s.
PERIOD = 10

# Copies of the fetch floor by libcurl in each steady session. Two copies of the same fetch
# differ by more than the margin a steady refresh is held to, so its floor is their median.
FETCH_COPIES = 5

# Sessions of each kind of tray, each with a Quenlar and a floor (a) of its own: one Quenlar's
# CPU per refresh strays as far as one copy of the fetch does, so the rows read their median.
DESKS = 3


def steady(bench, names, periods, runs, tmp, startup_too=True, sessions=DESKS):
    """First (unless not startup_too), on each desktop, start-up to first paint (median of runs),
    and on the one with both kinds of tray TrayWatch's start (median of runs). Then the CPU of
    each whole process over periods of Quenlar's refresh interval in steady state, beside copies
    of the bare libcurl fetch on both desktops; and on each desktop's bus the messages and bytes
    each program sends meanwhile, by kind of tray. Returns the start-up times, the tray watch's,
    the CPU per refresh, ms, {(session, program): ms}, the bus's {session: {program: [messages,
    bytes]}} and the bytes of a GetAll, {program: bytes}. There are sessions of each kind, named
    "xembed", "sni", then "xembed-2", "sni-2" and so on; the fetch floor's copies run in the
    first two, which also measure start-up."""
    keys = [kind if n == 1 else f"{kind}-{n}" for n in range(1, sessions + 1)
            for kind in ("xembed", "sni")]
    desks = {key: Desk(key.split("-")[0], os.path.join(tmp, key)) for key in keys}
    try:
        for desk in desks.values():
            desk.setup()
        sni = desks["sni"]
        start, watch = None, None
        if startup_too:
            start = {kind: startup(desks[kind], bench.bin, {name: bench.program(name)
                                                            for name in names}, runs)
                     for kind in ("xembed", "sni")}
            watch = median([float(sni.run([os.path.join(bench.bin, "bench-start"),
                                           "traywatch"])["traywatch_ms"]) for _ in range(runs)])
        # The fetch alone, every 10 s, without a window or an event loop around it: by libcurl
        # in copies on both desktops, side by side with each; by plain sockets once on one.
        url = f"http://127.0.0.1:{bench.port}/band/bnd.dat"
        commands = {"fetch-sockets": [bench.program("floor-fetch"), "sockets", str(bench.port)]}
        copies = []
        for n in range(1, FETCH_COPIES + 1):
            commands[f"fetch-curl-{n}"] = [bench.program("floor-fetch"), "curl", url]
            copies += [(kind, f"fetch-curl-{n}") for kind in ("xembed", "sni")]
        # Every program that fetches starts at a moment of its own, spread evenly over one
        # interval, so that no two ask the one report server at once; floor (a) fetches
        # nothing, and starts with its desktop's Quenlar.
        order = [(key, names[0]) for key in desks] + copies + [("xembed", "fetch-sockets")]
        procs, started = {}, {}
        began = time.monotonic()
        for n, (kind, first) in enumerate(order):
            time.sleep(max(0.0, began + n * PERIOD / len(order) - time.monotonic()))
            for name in names if first == names[0] else [first]:
                started[(kind, name)] = time.monotonic()
                procs[(kind, name)] = desks[kind].start(commands.get(name, [bench.program(name)]))
        # Each process's window begins 15 s after its own start, midway between its first two
        # ticks (the first comes one interval after it starts), and lasts whole intervals: so
        # it holds exactly periods of its refreshes, whatever the offset of its start. Its CPU
        # is read on time to well within half an interval, or the count is not sure.
        window = periods * PERIOD
        moments = sorted([(at + 15, 0, key) for key, at in started.items()]
                         + [(at + 15 + window, 1, key) for key, at in started.items()])
        # The bus is watched from the first window's start to the last one's end, once the
        # first refresh has set the figures.
        time.sleep(max(0.0, moments[0][0] - time.monotonic()))
        monitors = {kind: capture_bus(desk, os.path.join(desk.tmp, "bus.pcap"))
                    for kind, desk in desks.items()}
        cpu = {key: [0, 0] for key in procs}
        for moment, end, key in moments:
            time.sleep(max(0.0, moment - time.monotonic()))
            cpu[key][end] = process_cpu_ns(procs[key].pid)
            late = time.monotonic() - moment
            if late > PERIOD / 4:
                sys.exit(f"the steady window's CPU of {key[1]} was read {late:.1f} s late")
        sent, senders = {}, {}
        for kind, desk in desks.items():
            senders[kind] = desk.senders({p.pid: name for (where, name), p in procs.items()
                                          if where == kind})
            desk.stop(monitors[kind])
            sent[kind] = bus_sent(os.path.join(desk.tmp, "bus.pcap"), senders[kind])
        fetch = sni.fetch_items(senders["sni"])
    finally:
        for desk in desks.values():
            desk.close()
    per_refresh = {key: (after - before) / 1e6 / periods for key, (before, after) in cpu.items()}
    return start, watch, per_refresh, sent, fetch


def ratio(x, y):
    return x / y if y else float("nan")


def steady_rows(periods, cpu, sent, fetch):
    """The steady state's rows of the table, from what steady() returned."""
    q, a = "quenlar", "floor-qt-curl"
    seconds = periods * PERIOD
    kinds = (("xembed", "XEmbed"), ("sni", "StatusNotifierItem"))
    copies = [ms for (_, name), ms in cpu.items() if name.startswith("fetch-curl-")]
    # The fetch is the same whichever tray a desktop has, so every copy counts towards one floor.
    curl = median(copies)

    def of_kind(kind, program):
        """The program's CPU per refresh in each session of that kind of tray."""
        return [ms for (where, name), ms in cpu.items()
                if name == program and where.split("-")[0] == kind]
    rows = []
    for kind, label in kinds:
        mine, floor = median(of_kind(kind, q)), median(of_kind(kind, a))
        sessions = len(of_kind(kind, q))
        rows.append([f"CPU per refresh, ms, {seconds} s steady, whole process, {label}"
                     + (f", median of {sessions} sessions" if sessions > 1 else ""),
                     f"{ratio(mine, floor):.1f}", f"{mine:.3f}", f"{floor:.3f}", "<= 0.5 ms",
                     verdict(mine, 0.5)])
        # What a refresh must cost at least: its fetch, and a Qt window with its tray icon
        # idling beside it.
        floor += curl
        r = ratio(mine, floor)
        rows.append([f"  the same, {label} (floor: libcurl alone + floor a)", f"{r:.2f}",
                     f"{mine:.3f}", f"{floor:.3f}", "ratio <= 1.10", verdict(r, 1.10)])
    # Floor (a) does nothing in that time; what a refresh is up against is its fetch.
    mine = median(of_kind("xembed", q))
    for floor, floor_label in ((cpu[("xembed", "fetch-sockets")], "plain sockets"),
                               (curl, f"libcurl alone, median of {len(copies)}")):
        rows.append([f"  the same, XEmbed (floor: a bare fetch by {floor_label})",
                     f"{ratio(mine, floor):.2f}", f"{mine:.3f}", f"{floor:.3f}", "reference", ""])
    # How far copies of the one fetch run apart is how far a single one can be trusted.
    rows.append([f"  the fetch by libcurl alone, {len(copies)} copies on both desktops, "
                 "min-max (ratio: max / min)", f"{ratio(max(copies), min(copies)):.2f}", "",
                 f"{min(copies):.3f}-{max(copies):.3f}", "reference", ""])
    for kind, label in kinds:
        each = of_kind(kind, q)
        if len(each) > 1:
            rows.append([f"  Quenlar in {len(each)} sessions, {label}, min-max (ratio: max / min)",
                         f"{ratio(max(each), min(each)):.2f}",
                         f"{min(each):.3f}-{max(each):.3f}", "", "reference", ""])
    for kind, label in kinds:
        # Every session of the kind counts: the goal is none from any of them.
        mine, floor = ([sum(sent[where][program][0] for where in sent
                            if where.split("-")[0] == kind) for program in (q, a)])
        rows.append([f"bus messages sent in {seconds} s of an unchanged report, {label}",
                     "", str(mine), str(floor), "0", verdict(mine, 0)])
    minutes = seconds / 60
    mine, floor = sent["sni"][q][1] / 1024 / minutes, sent["sni"][a][1] / 1024 / minutes
    rows.append(["KiB sent on the bus per minute, steady, StatusNotifierItem",
                 f"{ratio(mine, floor):.1f}", f"{mine:.1f}", f"{floor:.1f}", "", ""])
    mine, floor = fetch[q] / 1024, fetch[a] / 1024
    rows.append(["KiB a host fetches when the tooltip or icon changes (GetAll), StatusNotifierItem",
                 f"{ratio(mine, floor):.2f}", f"{mine:.1f}", f"{floor:.1f}", "", ""])
    return rows


def table(rows):
    widths = [max(len(str(row[i])) for row in rows) for i in range(len(rows[0]))]
    lines = []
    for n, row in enumerate(rows):
        lines.append("| " + " | ".join(str(c).ljust(w) for c, w in zip(row, widths)) + " |")
        if n == 0:
            lines.append("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return "\n".join(lines)


def verdict(value, goal):
    return "met" if value <= goal else "NOT met"


def steady_only(build, port, periods):
    """Only the steady state's rows, for periods of the refresh interval."""
    tmp = tempfile.mkdtemp(prefix="quenlar-bench-")
    with sealed():
        bench = Bench(build, port, tmp)
        try:
            bench.setup()
            _, _, cpu, sent, fetch = steady(bench, ["quenlar", "floor-qt-curl"], periods, 0, tmp,
                                            startup_too=False)
        finally:
            bench.close()
            shutil.rmtree(tmp, ignore_errors=True)
    print(f"Quenlar benchmarks, steady state only: {periods * PERIOD} s steady in {DESKS} "
          f"sessions of each tray, {FETCH_COPIES} copies of the fetch floor in the first of each")
    print(f"machine: {platform.node()}, {os.cpu_count()} cores, {platform.platform()}\n")
    print(table([["figure", "ratio", "Quenlar", "floor", "goal", ""]]
                + steady_rows(periods, cpu, sent, fetch)))
    # Each copy, to tell noise that follows a copy's session or start from noise that does not.
    print()
    for kind, label in (("xembed", "XEmbed"), ("sni", "StatusNotifierItem")):
        each = " ".join(f"{cpu[(kind, f'fetch-curl-{n}')]:.3f}" for n in range(1, FETCH_COPIES + 1))
        print(f"the libcurl floor's copies, CPU per refresh, ms, {label}, in start order: {each}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--port", type=int, required=True)
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--quick", action="store_true", help="a short run that proves it works")
    which.add_argument("--steady", type=int, metavar="SECONDS",
                       help="only the steady state, for SECONDS (whole refresh intervals)")
    args = parser.parse_args()
    if args.steady is not None:
        if args.steady < PERIOD:
            parser.error(f"--steady takes at least {PERIOD} seconds")
        return steady_only(args.build, args.port, args.steady // PERIOD)
    runs, instances, refreshes, idle = (3, 2, 200, 20) if args.quick else (21, 20, 1000, 60)
    lookup_seconds = 25 if args.quick else 180
    hostile_refreshes = 10 if args.quick else 50
    large_refreshes = 10 if args.quick else 100
    steady_periods = 3 if args.quick else 60

    tmp = tempfile.mkdtemp(prefix="quenlar-bench-")
    # Sealed as the end-to-end sessions are: the servers' ports and X displays are its own.
    with sealed():
        bench = Bench(args.build, args.port, tmp)
        try:
            bench.setup()
            url = f"http://127.0.0.1:{args.port}/band/bnd.dat"
            names = ["quenlar", "floor-qt-curl", "floor-qt", "floor-xlib"]
            start = bench.startup(names, runs)
            early, mem = bench.memory(names, instances, [5, 12.5])
            refresh = bench.run([os.path.join(bench.bin, "bench-refresh"), "refreshes", url,
                                 str(refreshes)])
            hang = bench.run([os.path.join(bench.bin, "bench-refresh"), "lateness", "hang", "3"])
            backlog = bench.run([os.path.join(bench.bin, "bench-refresh"), "lateness", "backlog",
                                 "2.5"])
            lookup = bench.run([PRIVATE_RESOLVER, os.path.join(bench.bin, "bench-refresh"),
                                "lookup", str(lookup_seconds)])
            hostile = {kind: bench.run([os.path.join(bench.bin, "bench-refresh"), "hostile", kind,
                                        str(hostile_refreshes)])
                       for kind in HOSTILE}
            wake = bench.wakeups(["quenlar", "floor-qt-curl"], 11, idle)
            flood_calls = 10000 if args.quick else 50000
            flood_one = bench.activate_flood(flood_calls, 1, 3)
            flood_eight = bench.activate_flood(flood_calls, 8, 3)
            icon = {}
            for mode in ("icon", "qt-icon"):
                results = [bench.run([os.path.join(bench.bin, "bench-start"), mode])
                           for _ in range(runs)]
                icon[mode] = {key: median([float(r[key]) for r in results])
                              for key in ("icon_made_ms", "icon_ms")}
            large = {shape: bench.run([os.path.join(bench.bin, "bench-refresh"), "large", shape,
                                       str(large_refreshes)])
                     for shape in LARGE}
            desk_start, watch, cpu, sent, fetch = steady(
                bench, ["quenlar", "floor-qt-curl"], steady_periods, runs, tmp,
                sessions=1 if args.quick else DESKS)
        finally:
            bench.close()
            shutil.rmtree(tmp, ignore_errors=True)

    q, a = "quenlar", "floor-qt-curl"
    # Where there is a floor, the ratio comes first: it holds on a busy machine, where the
    # times themselves do not.
    rows = [["figure", "ratio", "Quenlar", "floor", "goal", ""]]
    r = ratio(start[q], start[a])
    rows.append(["start-up to first paint, ms (floor a)", f"{r:.2f}", f"{start[q]:.1f}",
                 f"{start[a]:.1f}", "ratio <= 1.10", verdict(r, 1.10)])
    rows.append(["start-up to first paint, ms (floor b, Xlib)",
                 f"{ratio(start[q], start['floor-xlib']):.1f}", f"{start[q]:.1f}",
                 f"{start['floor-xlib']:.1f}", "reference", ""])
    for kind, label in (("xembed", "XEmbed (trayer)"),
                        ("sni", "StatusNotifierItem (Xfce's panel)")):
        mine, floor = desk_start[kind][q], desk_start[kind][a]
        r = ratio(mine, floor)
        rows.append([f"start-up to first paint, ms, session bus, {label} (floor a)", f"{r:.2f}",
                     f"{mine:.1f}", f"{floor:.1f}", "ratio <= 1.05", verdict(r, 1.05)])
    for key, label in (("hwm", "peak RSS, KiB"), ("dirty", "private dirty, KiB")):
        r = ratio(early[q][key], early[a][key])
        rows.append([f"{label}, 5 s, before a refresh (floor a)", f"{r:.3f}",
                     f"{early[q][key]:.0f}", f"{early[a][key]:.0f}", "ratio <= 1.05",
                     verdict(r, 1.05)])
        r = ratio(mem[q][key], mem[a][key])
        rows.append([f"{label}, 12.5 s, after a refresh (floor a)", f"{r:.3f}",
                     f"{mem[q][key]:.0f}", f"{mem[a][key]:.0f}", "ratio <= 1.05",
                     verdict(r, 1.05)])
        rows.append([f"{label} (floor b, Xlib)",
                     f"{ratio(mem[q][key], mem['floor-xlib'][key]):.1f}",
                     f"{mem[q][key]:.0f}", f"{mem['floor-xlib'][key]:.0f}", "reference", ""])
    rows += steady_rows(steady_periods, cpu, sent, fetch)
    made, qts = icon["icon"]["icon_made_ms"], icon["qt-icon"]["icon_made_ms"]
    rows.append(["window icon made at start, ms (floor: as Qt reads the files)",
                 f"{ratio(made, qts):.2f}", f"{made:.3f}", f"{qts:.3f}", "<= 1 ms",
                 verdict(made, 1)])
    made, qts = icon["icon"]["icon_ms"], icon["qt-icon"]["icon_ms"]
    rows.append(["window icon in all, with its copy on the X window, ms (same floor)",
                 f"{ratio(made, qts):.2f}", f"{made:.3f}", f"{qts:.3f}", "<= 1 ms",
                 verdict(made, 1)])
    rows.append(["tray watch at start, ms, asked and answered, after the first paint (both "
                 "kinds of tray there)", "", f"{watch:.3f}", "", "reference", ""])
    rows.append(["main-thread wake-ups per minute, idle", "", f"{wake[q]:.1f}", f"{wake[a]:.1f}",
                 "<= 12 (2 a tick)", verdict(wake[q], 12)])
    growth = float(refresh["rss_growth_kb"])
    rows.append([f"RSS growth over {refreshes} refreshes, KiB", "", f"{growth:.0f}", "",
                 "<= 256", verdict(growth, 256)])
    fds = int(refresh["fd_delta"])
    rows.append([f"open fds change over {refreshes} refreshes", "", str(fds), "", "0",
                 verdict(abs(fds), 0)])
    cpu_loop = float(refresh["cpu_ms_per_refresh"])
    rows.append(["CPU per refresh, ms, back to back (bench-refresh)", "", f"{cpu_loop:.3f}", "",
                 "<= 1", verdict(cpu_loop, 1)])
    latency = float(refresh["latency_median_ms"])
    rows.append(["tick-to-labels latency, median ms", "", f"{latency:.3f}", "", "<= 2",
                 verdict(latency, 2)])
    rows.append(["tick-to-labels latency, p99 ms", "", f"{float(refresh['latency_p99_ms']):.3f}",
                 "", "", ""])
    for name, result in (("fetch hangs (no answer)", hang),
                         ("connect hangs (full backlog)", backlog)):
        p99 = float(result["lateness_p99_ms"])
        rows.append([f"event-loop lateness p99, ms: {name}", "", f"{p99:.3f}", "", "<= 5",
                     verdict(p99, 5)])
    p99 = float(lookup["lateness_p99_ms"])
    rows.append(["event-loop lateness p99, ms, while the name lookup hangs", "", f"{p99:.3f}",
                 "", "<= 5", verdict(p99, 5)])
    worst = float(lookup["lateness_max_ms"])
    rows.append(["event-loop lateness max, ms, while the name lookup hangs", "", f"{worst:.3f}",
                 "", "", ""])
    rows.append([f"threads in all, at most, over {lookup_seconds} s of hanging lookups", "",
                 lookup["most_threads"], "", "", ""])
    for kind, what in HOSTILE.items():
        worst = float(hostile[kind]["lateness_max_ms"])
        rows.append([f"event-loop lateness max, ms, {hostile_refreshes} refreshes showing {what}",
                     "", f"{worst:.3f}", "", "<= 50", verdict(worst, 50)])

    for shape, what in LARGE.items():
        result = large[shape]
        mine, floor = float(result["cpu_ms"]), float(result["transfer_ms"])
        r = ratio(mine, floor)
        rows.append([f"CPU per refresh, ms, a report of {what} (floor: its transfer by libcurl "
                     "alone)", f"{r:.2f}", f"{mine:.3f}", f"{floor:.3f}", "ratio <= 3",
                     verdict(r, 3)])
        rows.append(["  the same: tick to labels, ms", "", f"{float(result['wall_ms']):.3f}",
                     "", "", ""])
        peak = int(result["peak_over_steady_kb"])
        rows.append(["  the same: peak RSS above steady state while handled, KiB", "",
                     f"{peak:+d}", "", "<= 8192", verdict(peak, 8192)])
        kept, dirty = int(result["rss_after_kb"]), int(result["dirty_after_kb"])
        rows.append(["  the same: RSS, private dirty above steady state once small reports "
                     "follow, KiB", "", f"{kept:+d}, {dirty:+d}", "", "<= 512",
                     verdict(max(kept, dirty), 512)])

    # The first flood raises the allocator's high-water mark; by the third, RSS must stay put.
    for senders, flood in ((1, flood_one), (8, flood_eight)):
        who = "one program" if senders == 1 else f"{senders} programs at once"
        first, third = flood[1] - flood[0], flood[3] - flood[2]
        rows.append([f"RSS growth, KiB, {flood_calls} Activate calls from {who}", "",
                     f"{first:+d}", "", "<= 4096" if senders == 1 else "reference",
                     verdict(first, 4096) if senders == 1 else ""])
        rows.append([f"RSS growth, KiB, the third {flood_calls} from {who}", "", f"{third:+d}",
                     "", "<= 512", verdict(third, 512)])

    deps = [["dependency", "start-up, ms", "peak RSS, KiB", "private dirty, KiB"]]
    deps.append(["libcurl (+ its libraries), floor a - plain Qt floor",
                 f"{start[a] - start['floor-qt']:+.1f}",
                 f"{mem[a]['hwm'] - mem['floor-qt']['hwm']:+.0f}",
                 f"{mem[a]['dirty'] - mem['floor-qt']['dirty']:+.0f}"])
    deps.append(["Quenlar's own code, Quenlar - floor a", f"{start[q] - start[a]:+.1f}",
                 f"{mem[q]['hwm'] - mem[a]['hwm']:+.0f}",
                 f"{mem[q]['dirty'] - mem[a]['dirty']:+.0f}"])
    deps.append(["Qt itself, plain Qt floor - Xlib floor",
                 f"{start['floor-qt'] - start['floor-xlib']:+.1f}",
                 f"{mem['floor-qt']['hwm'] - mem['floor-xlib']['hwm']:+.0f}",
                 f"{mem['floor-qt']['dirty'] - mem['floor-xlib']['dirty']:+.0f}"])

    print(f"Quenlar benchmarks{' (quick)' if args.quick else ''}: {runs} alternating start-up "
          f"runs, {instances} instances for memory, {refreshes} refreshes, {idle} s idle, "
          f"{steady_periods * PERIOD} s steady in {1 if args.quick else DESKS} sessions of "
          f"each tray, {FETCH_COPIES} copies of the fetch floor in the first of each")
    print(f"machine: {platform.node()}, {os.cpu_count()} cores, {platform.platform()}\n")
    print(table(rows))
    print()
    print(table(deps))


if __name__ == "__main__":
    main()
