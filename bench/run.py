#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Runs every benchmark under a private Xvfb with a real tray (trayer) and a loopback report
server, side by side with the floor programs, and prints one table. Benchmarks, not tests:
goals are reported, never enforced. Every process started here is ended by PID."""

import argparse
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools")
sys.path.insert(0, TOOLS)
from xsession import Session  # noqa: E402

# Runs a command whose name lookups go to a name server of its own on 127.0.0.153 only.
PRIVATE_RESOLVER = os.path.join(TOOLS, "private-resolver.sh")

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
        self.start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                    "--height", "32"])
        self.start([self.server, str(self.port)])
        time.sleep(1)

    def run(self, args):
        out = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=300)
        if out.returncode != 0:
            sys.exit(f"{' '.join(args)} failed: {out.stderr}")
        return dict(re.findall(r"(\w+)=([-\w.]+)", out.stdout))

    def startup(self, names, runs):
        times = {name: [] for name in names}
        for _ in range(runs):
            for name in names:
                result = self.run([os.path.join(self.bin, "startprobe"), self.program(name)])
                times[name].append(float(result["startup_ms"]))
        return {name: median(values) for name, values in times.items()}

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
        time.sleep(3)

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--quick", action="store_true", help="a short run that proves it works")
    args = parser.parse_args()
    runs, instances, refreshes, idle = (3, 2, 200, 20) if args.quick else (21, 20, 1000, 60)
    lookup_seconds = 25 if args.quick else 180
    hostile_refreshes = 10 if args.quick else 50

    tmp = tempfile.mkdtemp(prefix="quenlar-bench-")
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
    finally:
        bench.close()
        shutil.rmtree(tmp, ignore_errors=True)

    q, a = "quenlar", "floor-qt-curl"
    ratio = lambda x, y: x / y if y else float("nan")
    rows = [["figure", "Quenlar", "floor", "ratio", "goal", ""]]
    r = ratio(start[q], start[a])
    rows.append(["start-up to first paint, ms (floor a)", f"{start[q]:.1f}", f"{start[a]:.1f}",
                 f"{r:.2f}", "<= 1.10", verdict(r, 1.10)])
    rows.append(["start-up to first paint, ms (floor b, Xlib)", f"{start[q]:.1f}",
                 f"{start['floor-xlib']:.1f}", f"{ratio(start[q], start['floor-xlib']):.1f}",
                 "reference", ""])
    for key, label in (("hwm", "peak RSS, KiB"), ("dirty", "private dirty, KiB")):
        r = ratio(early[q][key], early[a][key])
        rows.append([f"{label}, 5 s, before a refresh (floor a)", f"{early[q][key]:.0f}",
                     f"{early[a][key]:.0f}", f"{r:.3f}", "<= 1.05", verdict(r, 1.05)])
        r = ratio(mem[q][key], mem[a][key])
        rows.append([f"{label}, 12.5 s, after a refresh (floor a)", f"{mem[q][key]:.0f}",
                     f"{mem[a][key]:.0f}", f"{r:.3f}", "<= 1.05", verdict(r, 1.05)])
        rows.append([f"{label} (floor b, Xlib)", f"{mem[q][key]:.0f}",
                     f"{mem['floor-xlib'][key]:.0f}",
                     f"{ratio(mem[q][key], mem['floor-xlib'][key]):.1f}", "reference", ""])
    growth = float(refresh["rss_growth_kb"])
    rows.append([f"RSS growth over {refreshes} refreshes, KiB", f"{growth:.0f}", "", "",
                 "<= 256", verdict(growth, 256)])
    fds = int(refresh["fd_delta"])
    rows.append([f"open fds change over {refreshes} refreshes", str(fds), "", "", "0",
                 verdict(abs(fds), 0)])
    rows.append(["main-thread wake-ups per minute, idle", f"{wake[q]:.1f}", f"{wake[a]:.1f}",
                 "", "<= 12 (2 a tick)", verdict(wake[q], 12)])
    cpu = float(refresh["cpu_ms_per_refresh"])
    rows.append(["CPU per refresh, ms", f"{cpu:.3f}", "", "", "<= 1", verdict(cpu, 1)])
    latency = float(refresh["latency_median_ms"])
    rows.append(["tick-to-labels latency, median ms", f"{latency:.3f}", "", "",
                 "<= 2", verdict(latency, 2)])
    rows.append(["tick-to-labels latency, p99 ms", f"{float(refresh['latency_p99_ms']):.3f}",
                 "", "", "", ""])
    for name, result in (("fetch hangs (no answer)", hang), ("connect hangs (full backlog)",
                                                               backlog)):
        p99 = float(result["lateness_p99_ms"])
        rows.append([f"event-loop lateness p99, ms: {name}", f"{p99:.3f}", "", "", "<= 5",
                     verdict(p99, 5)])
    p99 = float(lookup["lateness_p99_ms"])
    rows.append(["event-loop lateness p99, ms, while the name lookup hangs", f"{p99:.3f}", "",
                 "", "<= 5", verdict(p99, 5)])
    worst = float(lookup["lateness_max_ms"])
    rows.append(["event-loop lateness max, ms, while the name lookup hangs", f"{worst:.3f}", "",
                 "", "", ""])
    rows.append([f"threads in all, at most, over {lookup_seconds} s of hanging lookups",
                 lookup["most_threads"], "", "", "", ""])
    for kind, what in HOSTILE.items():
        worst = float(hostile[kind]["lateness_max_ms"])
        rows.append([f"event-loop lateness max, ms, {hostile_refreshes} refreshes showing {what}",
                     f"{worst:.3f}", "", "", "<= 50", verdict(worst, 50)])

    # The first flood raises the allocator's high-water mark; by the third, RSS must stay put.
    for senders, flood in ((1, flood_one), (8, flood_eight)):
        who = "one program" if senders == 1 else f"{senders} programs at once"
        first, third = flood[1] - flood[0], flood[3] - flood[2]
        rows.append([f"RSS growth, KiB, {flood_calls} Activate calls from {who}",
                     f"{first:+d}", "", "", "<= 4096" if senders == 1 else "reference",
                     verdict(first, 4096) if senders == 1 else ""])
        rows.append([f"RSS growth, KiB, the third {flood_calls} from {who}", f"{third:+d}", "",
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
          f"runs, {instances} instances for memory, {refreshes} refreshes, {idle} s idle")
    print(f"machine: {platform.node()}, {os.cpu_count()} cores, {platform.platform()}\n")
    print(table(rows))
    print()
    print(table(deps))


if __name__ == "__main__":
    main()
