"""The footprint benchmark, run by bench/footprint.sh inside a private network namespace.

Each program runs twice side by side in the same window: once untouched, measured from
/proc (memory, CPU time, wake-ups), and once under strace, whose record gives the system
calls (strace would distort the CPU time and the wake-ups of the program it follows). The
daemons have an account and talk to the provider simulator on loopback. Every figure is the
median of the runs; every process started here is stopped by its PID.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# The end-to-end tests' way of stopping a process by its PID.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from harness import stop_process  # noqa: E402

TOKEN = "abcdefghij0123456789"
WARMUP = 10.0           # past the first registration (5 s after the start)
REGISTRATION_AT = 5.0   # seconds after the start
QUERY_AT = 65.0         # one query interval after the registration
PROBE_HALF = 1.5        # seconds either side of an exchange for its cost
TRACED_AHEAD = 2.5      # the traced instance's head start
SCENARIOS = {
    "query": {"reply": "SI:10 MI:1 IP:{ip}\\r\\n", "heartbeat": "0"},
    "heartbeat": {"reply": "SI:10 MI:1 HI:2 HB:{token} IP:{ip}\\r\\n", "heartbeat": "1"},
}


def parse_args():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--daemon", required=True)
    p.add_argument("--baseline", help="an earlier PellmorayD, measured beside as 'before'")
    p.add_argument("--asio-timer", required=True)
    p.add_argument("--c-timer", required=True)
    p.add_argument("--simulator", required=True)
    p.add_argument("--update-port", type=int, required=True)
    p.add_argument("--heartbeat-port", type=int, required=True)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--window", type=float, default=120.0)
    p.add_argument("--scenarios", default="query,heartbeat")
    return p.parse_args()


def tasks(pid):
    try:
        return [Path("/proc/%d/task/%s" % (pid, t)) for t in os.listdir("/proc/%d/task" % pid)]
    except FileNotFoundError:
        return []


def cpu_ns(pid):
    """Time on a CPU of all threads, in nanoseconds (finer than the tick-based stat)."""
    total = 0
    for t in tasks(pid):
        try:
            total += int((t / "schedstat").read_text().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def wakeups(pid):
    """Voluntary context switches of all threads: each is one sleep, so one wake-up."""
    total = 0
    for t in tasks(pid):
        try:
            for line in (t / "status").read_text().splitlines():
                if line.startswith("voluntary_ctxt_switches:"):
                    total += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def memory_kb(pid):
    fields = {}
    for line in Path("/proc/%d/smaps_rollup" % pid).read_text().splitlines()[1:]:
        parts = line.split()
        fields[parts[0].rstrip(":")] = int(parts[1])
    return {"RSS": fields["Rss"], "PSS": fields["Pss"],
            "USS": fields["Private_Clean"] + fields["Private_Dirty"]}


class Program:
    """One program of the table: an untouched instance and one under strace."""

    def __init__(self, label, exe, daemon):
        self.label, self.exe, self.daemon = label, exe, daemon
        self.stripped = 0

    def start(self, root, scenario, traced):
        """The traced instance is started first, so that the two never exchange at once."""
        if traced:
            self.procs, self.starts = [], []
        folder = Path(tempfile.mkdtemp(prefix="footprint-", dir=root))
        exe = folder / Path(self.exe).name
        shutil.copy2(self.exe, exe)
        if self.daemon:
            (folder / "pellmoray.ini").write_bytes((
                "[CLIENT]\r\nAuthCode=ABCDEF123\r\n[ACCOUNT]\r\nAccount=kunde\r\n"
                "Passwd=geheim\r\nHeartBeat=%s\r\n" % scenario["heartbeat"]).encode())
        argv = [str(exe)]
        if traced:
            self.strace = folder / "strace.txt"
            argv = ["strace", "-f", "-ttt", "-qq", "-o", str(self.strace)] + argv
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "NOTIFY_SOCKET", "XAUTHORITY")}
        self.procs.append(subprocess.Popen(argv, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL))
        self.starts.append(time.time())
        self.pid = self.procs[-1].pid

    def stop(self):
        # The traced program first (strace's child, found by its parent's PID), then strace.
        tracer = self.procs[0]
        children = Path("/proc/%d/task/%d/children" % (tracer.pid, tracer.pid))
        try:
            for child in children.read_text().split():
                os.kill(int(child), signal.SIGTERM)
        except (FileNotFoundError, ProcessLookupError):
            pass
        for proc in reversed(self.procs):
            stop_process(proc)

    def trace(self):
        """(time, call name) of each system call the traced instance made."""
        calls = []
        for line in self.strace.read_text(errors="replace").splitlines():
            parts = line.split(None, 2)
            if parts and "." not in parts[0]:  # a PID first, once a second process is traced
                parts = parts[1:]
            else:
                parts = line.split(None, 1)
            if len(parts) < 2 or parts[1].startswith(("<...", "+++", "---")):
                continue
            calls.append((float(parts[0]), parts[1].split("(", 1)[0]))
        return calls


def run_once(programs, scenario, args, root):
    sim_out = open(Path(root) / "simulator.txt", "ab")
    sim = subprocess.Popen([sys.executable, args.simulator, "--update-port",
                            str(args.update_port), "--heartbeat-port", str(args.heartbeat_port),
                            "--update-reply", scenario["reply"], "--token", TOKEN],
                           stdout=sim_out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    figures = {}
    try:
        deadline = time.monotonic() + 10
        while b"provider simulator ready" not in (Path(root) / "simulator.txt").read_bytes():
            if time.monotonic() > deadline or sim.poll() is not None:
                raise SystemExit("the provider simulator did not start")
            time.sleep(0.1)
        for p in programs:
            p.start(root, scenario, True)
        time.sleep(TRACED_AHEAD)
        for p in programs:
            p.start(root, scenario, False)
        begin = time.time()
        # Samples: the registration and the first query (their cost), and the window.
        points = {"reg0": REGISTRATION_AT - PROBE_HALF, "reg1": REGISTRATION_AT + PROBE_HALF,
                  "win0": WARMUP, "query0": QUERY_AT - PROBE_HALF,
                  "query1": QUERY_AT + PROBE_HALF, "win1": WARMUP + args.window}
        samples = {}
        for name, at in sorted(points.items(), key=lambda kv: kv[1]):
            time.sleep(max(0.0, begin + at - time.time()))
            samples[name] = {p.label: (time.time(), cpu_ns(p.pid), wakeups(p.pid))
                             for p in programs}
        for p in programs:
            if any(proc.poll() is not None for proc in p.procs):
                raise SystemExit("%s ended during the run" % p.label)
            f = memory_kb(p.pid)
            t0, c0, w0 = samples["win0"][p.label]
            t1, c1, w1 = samples["win1"][p.label]
            minutes = (t1 - t0) / 60.0
            f["CPU"] = (c1 - c0) / 1e6 / minutes
            f["wake"] = (w1 - w0) / minutes
            calls = p.trace()
            start = p.starts[0]
            f["calls"] = sum(1 for t, _ in calls
                             if start + WARMUP <= t < start + WARMUP + args.window) / minutes
            if p.daemon:
                for what, at in (("reg", REGISTRATION_AT), ("query", QUERY_AT)):
                    f[what + " CPU"] = (samples[what + "1"][p.label][1]
                                        - samples[what + "0"][p.label][1]) / 1e6
                    f[what + " calls"] = sum(1 for t, _ in calls
                                             if abs(t - (start + at)) < PROBE_HALF)
            figures[p.label] = f
    finally:
        for p in programs:
            p.stop()
        stop_process(sim)
        sim_out.close()
    return figures


def stripped_size(exe, root):
    out = Path(root) / ("stripped-" + Path(exe).name)
    subprocess.run(["strip", "-o", str(out), exe], check=True)
    return out.stat().st_size


def kb(v):
    return "{:,.0f} kB".format(v)


def table(programs, med, rows):
    yard = "minimal Asio timer"
    lines = ["| | " + " | ".join(p.label for p in programs) + " |",
             "|---" * (len(programs) + 1) + "|"]
    for title, key, fmt in rows:
        cells = []
        for p in programs:
            v = med[p.label].get(key)
            if v is None:
                cells.append("")
                continue
            text = fmt(v)
            base = med[yard].get(key)
            if p.label != yard and base:
                text += " ({:.2f})".format(v / base)
            cells.append(text)
        lines.append("| %s | %s |" % (title, " | ".join(cells)))
    return "\n".join(lines)


def main():
    args = parse_args()
    root = tempfile.mkdtemp(prefix="pellmoray-footprint-")
    programs = [Program("PellmorayD", args.daemon, True)]
    if args.baseline:
        programs.append(Program("PellmorayD before", args.baseline, True))
    programs += [Program("minimal Asio timer", args.asio_timer, False),
                 Program("minimal C timerfd", args.c_timer, False)]
    for p in programs:
        p.stripped = stripped_size(p.exe, root)
    print("Private network namespace, provider simulator on loopback, %d runs of %.0f s "
          "(after %.0f s), medians; in brackets the ratio to the minimal Asio timer."
          % (args.runs, args.window, WARMUP))
    try:
        for name in args.scenarios.split(","):
            scenario = SCENARIOS[name]
            runs = [run_once(programs, scenario, args, root) for _ in range(args.runs)]
            med = {p.label: {k: statistics.median(r[p.label][k] for r in runs)
                             for k in runs[0][p.label]} for p in programs}
            for p in programs:
                med[p.label]["size"] = p.stripped / 1000.0
            print()
            print("Scenario: %s (update reply %s)" % (name, scenario["reply"]))
            print()
            rows = [("RSS", "RSS", kb), ("PSS", "PSS", kb), ("USS", "USS", kb),
                    ("CPU per minute", "CPU", "{:.2f} ms".format),
                    ("wake-ups per minute", "wake", "{:.1f}".format),
                    ("syscalls per minute", "calls", "{:.1f}".format)]
            if name == "query":
                rows.append(("stripped executable", "size", kb))
            print(table(programs, med, rows))
            if name == "query":
                print()
                print("| one exchange | CPU | syscalls |")
                print("|---|---|---|")
                for p in programs:
                    if not p.daemon:
                        continue
                    for what, title in (("reg", "registration"), ("query", "IP query")):
                        print("| %s: %s | %.2f ms | %d |" % (
                            p.label, title, med[p.label][what + " CPU"],
                            med[p.label][what + " calls"]))
                d = med["PellmorayD"]
                print()
                print("Goals: RSS <= 1.5 MB %s, USS <= 300 kB %s, CPU <= 1.2 ms/min %s, "
                      "<= 4 wake-ups/min %s, <= 30 syscalls/min %s, query <= 20 syscalls %s, "
                      "stripped <= 250 kB %s" % tuple(
                          "met" if ok else "MISSED" for ok in (
                              d["RSS"] <= 1536, d["USS"] <= 300, d["CPU"] <= 1.2,
                              d["wake"] <= 4, d["calls"] <= 30, d["query calls"] <= 20,
                              d["size"] <= 250)))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
