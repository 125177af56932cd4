"""The Windows footprint benchmark, run by bench/windows_idle.sh inside a private network
namespace and a wine session of its own.

PellmorayD.exe runs as a service under wine's service manager, with an account, against the
provider simulator on loopback: it registers once, then queries the address once a minute,
with no heartbeat; its desktop-client check ticks every 10 s. Beside it, started at the same
time and measured in the same window, runs a program that waits on one timer of the same
period. Both are measured the way bench/footprint.py measures the Linux daemon: memory from
/proc (VmRSS, VmHWM, PSS, USS), CPU time (run time from schedstat, and utime + stime), and
the voluntary context switches and run time of each thread, sampled every quarter of a
second so that each thread's share and its bursts show. Processes are found by the folder
they run from, which is this run's own; every process started here is stopped by its PID.
"""

import argparse
import bisect
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from harness import child_env, read_records, stop_process, tail, wait_until  # noqa: E402

SERVICE = "PellmorayDaemon"
# A registration every 10 minutes, a query every minute, no heartbeat.
REPLY = "SI:10 MI:1 IP:{ip}\\r\\n"
SETTINGS = ("[CLIENT]\r\nAuthCode=ABCDEF123\r\n[ACCOUNT]\r\nAccount=kunde\r\nPasswd=geheim\r\n"
            "HeartBeat=0\r\n")
CHECK_PERIOD = 10.0  # the desktop-client check (TimerProcList, client/PellmorayClient.cpp)
SETTLE = 5.0         # the window starts this long after the first registration
SAMPLE = 0.25        # seconds between two samples of the threads' counters
BURST_GAP = 1.0      # switches of one thread closer than this belong to one burst
NEAR_EXCHANGE = 2.0  # a burst this close to an exchange with the simulator is the exchange's
CLK_TCK = os.sysconf("SC_CLK_TCK")


def parse_args():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--daemon", required=True, help="PellmorayD.exe as it is measured")
    p.add_argument("--sleeper", required=True, help="win_sleeper.exe")
    p.add_argument("--simulator", required=True)
    p.add_argument("--update-port", type=int, required=True)
    p.add_argument("--heartbeat-port", type=int, required=True)
    p.add_argument("--window", type=float, default=120.0)
    p.add_argument("--backtraces", action="store_true",
                   help="after the window, print winedbg's backtraces of both programs' threads")
    return p.parse_args()


# ---------------------------------------------------------------------------------------
# /proc


def read_text(path):
    try:
        return Path(path).read_text(errors="replace")
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return None


def stat_fields(path):
    """The fields of a stat file after the name, numbered from state (field 3) on."""
    text = read_text(path)
    return text[text.rindex(")") + 2:].split() if text else None


def cpu_ticks(path):
    fields = stat_fields(path)
    return int(fields[11]) + int(fields[12]) if fields else None  # utime + stime


def start_ticks(pid):
    fields = stat_fields("/proc/%d/stat" % pid)
    return int(fields[19]) if fields else None


def started_at(pid):
    """The process's start as a Unix time, to the clock tick."""
    boot = next(int(line.split()[1]) for line in Path("/proc/stat").read_text().splitlines()
                if line.startswith("btime "))
    ticks = start_ticks(pid)
    return boot + ticks / CLK_TCK if ticks is not None else None


def status(path):
    text = read_text(path) or ""
    return dict(line.split(":", 1) for line in text.splitlines() if ":" in line)


def thread_sample(pid):
    """{tid: (name, voluntary switches, run time in ns)} of the live threads."""
    threads = {}
    try:
        tids = sorted(int(t) for t in os.listdir("/proc/%d/task" % pid))
    except (FileNotFoundError, ProcessLookupError):
        return threads
    for tid in tids:
        task = "/proc/%d/task/%d/" % (pid, tid)
        fields = status(task + "status")
        sched = read_text(task + "schedstat")
        if "voluntary_ctxt_switches" not in fields or not sched:
            continue
        threads[tid] = (fields["Name"].strip(), int(fields["voluntary_ctxt_switches"]),
                        int(sched.split()[0]))
    return threads


def memory_kb(pid):
    fields = status("/proc/%d/status" % pid)
    rollup = {}
    for line in (read_text("/proc/%d/smaps_rollup" % pid) or "").splitlines()[1:]:
        parts = line.split()
        rollup[parts[0].rstrip(":")] = int(parts[1])
    return {"RSS": int(fields["VmRSS"].split()[0]), "HWM": int(fields["VmHWM"].split()[0]),
            "PSS": rollup["Pss"], "USS": rollup["Private_Clean"] + rollup["Private_Dirty"]}


def private_by_mapping(pid, count=6):
    """The largest shares of USS, by the file mapped (anonymous memory as one share)."""
    shares = {}
    name = "[anon]"
    for line in (read_text("/proc/%d/smaps" % pid) or "").splitlines():
        parts = line.split()
        if parts and "-" in parts[0] and not parts[0].endswith(":"):
            name = os.path.basename(parts[5]) if len(parts) > 5 else "[anon]"
        elif parts and parts[0] in ("Private_Clean:", "Private_Dirty:"):
            shares[name] = shares.get(name, 0) + int(parts[1])
    return sorted(shares.items(), key=lambda kv: -kv[1])[:count]


def processes_from(folder_mark):
    """PIDs of the Windows processes (wine's loader) whose command line names this run's
    folder, oldest first; not the simulator, nor the timeout that bounds a wine call."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        cmdline = read_text("/proc/%s/cmdline" % entry)
        try:
            loader = "wine" in os.path.basename(os.readlink("/proc/%s/exe" % entry))
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            continue
        if loader and cmdline and folder_mark in cmdline:
            found.append(int(entry))
    return sorted(found, key=lambda pid: (start_ticks(pid) or 0, pid))


def wineserver_pid():
    """The server of this run's wine session: the one in this network namespace."""
    ours = os.readlink("/proc/self/ns/net")
    for entry in os.listdir("/proc"):
        if entry.isdigit() and (read_text("/proc/%s/comm" % entry) or "").startswith("wineserver"):
            try:
                if os.readlink("/proc/%s/ns/net" % entry) == ours:
                    return int(entry)
            except (FileNotFoundError, ProcessLookupError):
                pass
    return None


# ---------------------------------------------------------------------------------------
# One measured process


class Watched:
    """A process sampled through the window: its threads' counters and its CPU time."""

    def __init__(self, label, pid, from_birth=False):
        self.label, self.pid, self.from_birth = label, pid, from_birth
        self.series = {}   # tid: [(time, voluntary switches, run time ns)]
        self.names = {}    # tid: name
        self.cpu = []      # (time, utime + stime in ticks) of the whole process

    def sample(self, now):
        ticks = cpu_ticks("/proc/%d/stat" % self.pid)
        if ticks is None:
            return False
        self.cpu.append((now, ticks))
        for tid, (name, vol, run) in thread_sample(self.pid).items():
            self.names[tid] = name
            self.series.setdefault(tid, []).append((now, vol, run))
        return True

    def minutes(self):
        return (self.cpu[-1][0] - self.cpu[0][0]) / 60.0

    def cpu_ms(self):
        return (self.cpu[-1][1] - (0 if self.from_birth else self.cpu[0][1])) * 1000.0 / CLK_TCK

    def thread_figures(self):
        """{tid: (switches, run time ms)} in the window; a thread born in it counts from 0."""
        window_start = self.cpu[0][0]
        figures = {}
        for tid, points in self.series.items():
            first = points[0] if points[0][0] <= window_start and not self.from_birth \
                else (0, 0, 0)
            figures[tid] = (points[-1][1] - first[1], (points[-1][2] - first[2]) / 1e6)
        return figures

    def switches(self):
        return sum(s for s, _ in self.thread_figures().values())

    def bursts(self, tid):
        """[(start, end, switches)] of one thread: its switches grouped by time."""
        found = []
        points = self.series[tid]
        for (_, before, _), (t, after, _) in zip(points, points[1:]):
            if after == before:
                continue
            if found and t - found[-1][1] <= BURST_GAP:
                start, _, count = found[-1]
                found[-1] = (start, t, count + after - before)
            else:
                found.append((t, t, after - before))
        return found

    def around(self, t, half):
        """(switches, run time ms) of all threads from t - half to t + half."""
        switches = run = 0
        for points in self.series.values():
            times = [p[0] for p in points]
            before = points[bisect.bisect_right(times, t - half) - 1] if times[0] <= t - half \
                else (0, 0, 0)
            after = points[max(0, bisect.bisect_right(times, t + half) - 1)]
            switches += after[1] - before[1]
            run += after[2] - before[2]
        return switches, run / 1e6

    def live_threads(self):
        last = self.cpu[-1][0]
        return [tid for tid, points in self.series.items() if points[-1][0] == last]


def daemon_roles(pid, names):
    """What each of the service's threads is, from its place in the order of creation.

    The program makes the event loop (main), Asio's timer thread, the dispatcher thread; in
    StartServiceCtrlDispatcher wine adds a reader of the manager's control pipe; wine runs
    ServiceMain on a thread it names wine_sechost_service, and ServiceMain starts the service
    thread, which inherits that name. Roles checked with winedbg's backtraces (--backtraces);
    a thread made later (a higher thread ID) is left unnamed, and so are all when fewer threads
    than these exist.
    """
    tids = sorted(names)
    service_named = [t for t in tids if names[t].startswith("wine_sechost_se")]
    plain = [t for t in tids if t != pid and names[t] == names.get(pid)]
    roles = {pid: "ours, the event loop (main thread): every timer, socket and lookup handler"}
    for tid in tids:
        if names[tid].startswith("wine_") and tid not in service_named:
            roles[tid] = "wine's %s" % names[tid]
    if len(service_named) >= 2 and len(plain) >= 3:
        roles[plain[0]] = ("Asio's timer thread: turns each due deadline into a completion for "
                           "the loop")
        roles[plain[1]] = ("ours, the dispatcher thread: waits in StartServiceCtrlDispatcher "
                           "(wine's code)")
        roles[plain[2]] = "wine's reader of the service manager's control pipe"
        roles[service_named[0]] = ("wine's service thread: runs our ServiceMain, which waits for "
                                   "the service thread")
        roles[service_named[1]] = ("ours, the service thread: takes the manager's controls "
                                   "(named after the thread that started it)")
    for tid in tids:
        roles.setdefault(tid, "not known to this script: see --backtraces")
    return roles


# ---------------------------------------------------------------------------------------
# The run


class Run:
    def __init__(self, args):
        self.args = args
        self.folder = Path(tempfile.mkdtemp(prefix="pellmoray-winbench-"))
        self.mark = self.folder.name
        self.exe = self.folder / Path(args.daemon).name
        self.sleeper_exe = self.folder / Path(args.sleeper).name
        self.records = self.folder / "simulator.jsonl"
        self.sim = self.sleeper = None
        self.installed = False

    def wine(self, *command, timeout=60):
        with open(self.folder / "wine.out", "ab") as out:
            out.write(("$ wine %s\n" % " ".join(str(c) for c in command)).encode())
            out.flush()
            return subprocess.run(["timeout", "--kill-after=5", str(timeout), "wine"] +
                                  [str(c) for c in command], stdout=out, stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL, env=child_env()).returncode

    def start(self):
        shutil.copy2(self.args.daemon, self.exe)
        shutil.copy2(self.args.sleeper, self.sleeper_exe)
        (self.folder / "pellmoray.ini").write_bytes(SETTINGS.encode())
        sim_out = self.folder / "simulator.out"
        with open(sim_out, "ab") as out:
            self.sim = subprocess.Popen(
                [sys.executable, self.args.simulator, "--update-port", str(self.args.update_port),
                 "--heartbeat-port", str(self.args.heartbeat_port), "--update-reply", REPLY,
                 "--record", str(self.records)],
                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=child_env())
        wait_until(lambda: b"provider simulator ready" in sim_out.read_bytes(), 10,
                   "the provider simulator")
        if self.wine(self.exe, "-install", "-silent") != 0:
            raise SystemExit("PellmorayD.exe -install failed (see %s)" % self.folder)
        self.installed = True
        if self.wine("sc", "start", SERVICE) != 0:
            raise SystemExit("sc start failed")
        # Its count of ticks lets the sleeper outlast the window; it is stopped before its end.
        ticks = math.ceil((120 + SETTLE + self.args.window) / CHECK_PERIOD)
        sleeper_out = open(self.folder / "sleeper.out", "ab")
        self.sleeper = subprocess.Popen(
            ["timeout", "--kill-after=5", str(int(ticks * CHECK_PERIOD + 30)), "wine",
             str(self.sleeper_exe), str(ticks)],
            stdout=sleeper_out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            env=child_env())
        sleeper_out.close()

    def find(self, exe):
        """The oldest process of this run's folder running exe: the service, not a helper."""
        def found():
            for pid in processes_from(self.mark):
                if (read_text("/proc/%d/comm" % pid) or "").strip() == exe.name[:15]:
                    return pid
            return None
        return wait_until(found, 30, "the process of %s" % exe.name, interval=0.2)

    def measure(self):
        service = Watched("PellmorayD.exe", self.find(self.exe))
        sleeper = Watched("one %d-s timer" % CHECK_PERIOD, self.find(self.sleeper_exe))
        server_pid = wineserver_pid()
        server = Watched("wineserver", server_pid) if server_pid else None
        registered = wait_until(lambda: read_records(self.records, "update"), 60,
                                "the first registration")
        time.sleep(max(0.0, registered[0]["t"] + SETTLE - time.time()))
        begin = time.time()
        helpers = {}
        watched = [w for w in (service, sleeper, server) if w]
        next_scan = begin
        while True:
            now = time.time()
            for w in watched:
                if not w.sample(now) and w is not server:
                    raise SystemExit("%s ended during the run" % w.label)
            if now >= next_scan:  # helper processes of the daemon, started from its folder
                for pid in processes_from(self.mark):
                    if pid not in (service.pid, sleeper.pid) and pid not in helpers:
                        born = started_at(pid)
                        helpers[pid] = Watched("helper %d" % pid, pid,
                                               from_birth=born is not None and born >= begin)
                next_scan = now + 1.0
            for h in helpers.values():
                h.sample(now)
            if now >= begin + self.args.window:
                break
            time.sleep(max(0.0, min(begin + self.args.window, now + SAMPLE) - time.time()))
        memory = {w.label: memory_kb(w.pid) for w in (service, sleeper)}
        for w in (service, sleeper):
            memory[w.label]["shares"] = private_by_mapping(w.pid)
        exchanges = [r for r in read_records(self.records)
                     if r.get("kind") in ("update", "query") and begin <= r["t"] <= now]
        return service, sleeper, server, helpers, memory, exchanges

    def print_backtraces(self):
        listing = self.folder / "winedbg-processes.txt"
        with open(listing, "wb") as out:
            subprocess.run(["timeout", "60", "winedbg", "--command", "info process"],
                           stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                           env=child_env())
        # winedbg names processes without their folder: the service is the one of the name
        # with the most threads (a helper of the same name has fewer).
        rows = [line.lstrip(" =").split() for line in
                listing.read_text(errors="replace").splitlines() if "'%s'" % self.exe.name in line]
        ids = [row[0] for row in sorted(rows, key=lambda row: -int(row[1], 16))]
        if not ids:
            print("winedbg does not list the service:\n" + listing.read_text(errors="replace"))
            return
        commands = self.folder / "winedbg-commands.txt"
        commands.write_text("attach 0x%s\ninfo thread\nbt all\ndetach\nquit\n" % ids[0])
        out = subprocess.run(["timeout", "60", "winedbg", "--file", str(commands)],
                             capture_output=True, stdin=subprocess.DEVNULL, env=child_env())
        text = out.stdout.decode(errors="replace")
        print("\nwinedbg's backtraces of both programs' threads (the service's last is "
              "winedbg's own):")
        keep = False
        for line in text.splitlines():
            if line.startswith("Backtracing for thread"):
                keep = self.mark in line
            if keep:
                print(line[:160])

    def show_outputs(self):
        for name in ("wine.out", "simulator.out", "sleeper.out"):
            print("--- %s\n%s" % (name, tail(self.folder / name)))

    def stop(self):
        if self.sleeper:
            stop_process(self.sleeper)
        if self.installed:
            self.wine("sc", "stop", SERVICE)
            try:
                wait_until(lambda: not [p for p in processes_from(self.mark)
                                        if (read_text("/proc/%d/comm" % p) or "").strip()
                                        == self.exe.name[:15]], 30, "the service's end",
                           interval=0.5)
            except AssertionError as e:
                print("note: %s" % e)
            self.wine(self.exe, "-uninstall", "-silent", timeout=90)
        if self.sim:
            stop_process(self.sim)
        shutil.rmtree(self.folder, ignore_errors=True)


# ---------------------------------------------------------------------------------------
# The report


def kb(v):
    return "{:,.0f} kB".format(v)


def table(columns, rows):
    lines = ["| | " + " | ".join(label for label, _ in columns) + " |",
             "|---" * (len(columns) + 1) + "|"]
    base = columns[-1][1]
    for title, key, fmt in rows:
        cells = []
        for i, (_, values) in enumerate(columns):
            v = values.get(key)
            if v is None:
                cells.append("")
                continue
            text = fmt(v)
            if i < len(columns) - 1 and base.get(key) and key != "threads":
                text += " ({:.2f})".format(v / base[key])
            cells.append(text)
        lines.append("| %s | %s |" % (title, " | ".join(cells)))
    return "\n".join(lines)


def thread_table(w, roles):
    figures = w.thread_figures()
    live = set(w.live_threads())
    minutes = w.minutes()
    lines = ["| thread | name | voluntary switches per minute | run time per minute | what it is |",
             "|---|---|---|---|---|"]
    for tid in sorted(figures):
        switches, run_ms = figures[tid]
        lines.append("| %d%s | %s | %.1f | %.2f ms | %s |" % (
            tid, "" if tid in live else " (ended)", w.names[tid], switches / minutes,
            run_ms / minutes, roles.get(tid, "")))
    return "\n".join(lines)


def per_check(w, exchanges, checks, roles):
    """Switches per check of the busiest thread: its bursts away from any exchange with the
    simulator (a check alone), and all of its switches over the checks of the window."""
    figures = w.thread_figures()
    busiest = max(figures, key=lambda tid: figures[tid][0])
    alone = [count for start, end, count in w.bursts(busiest)
             if not any(start - NEAR_EXCHANGE <= r["t"] <= end + NEAR_EXCHANGE
                        for r in exchanges)]
    text = "%s, busiest thread %d (%s):" % (
        w.label, busiest, roles.get(busiest, w.names[busiest]).split(":")[0])
    if alone:
        text += " a check alone (%d bursts away from the exchanges) median %g switches;" % (
            len(alone), statistics.median(alone))
    text += " all its %d switches over %.0f checks: %.1f per check" % (
        figures[busiest][0], checks, figures[busiest][0] / checks)
    return text + (" (exchanges included)" if exchanges else "")


def report(args, service, sleeper, server, helpers, memory, exchanges):
    minutes = service.minutes()
    sizes = {"PellmorayD.exe": Path(args.daemon).stat().st_size,
             sleeper.label: Path(args.sleeper).stat().st_size}
    columns = []
    for w in (service, sleeper):
        values = dict(memory[w.label])
        values["CPU"] = w.cpu_ms() / minutes
        values["run"] = sum(run for _, run in w.thread_figures().values()) / minutes
        values["switches"] = w.switches() / minutes
        values["threads"] = len(w.live_threads())
        values["size"] = sizes[w.label] / 1000.0
        columns.append((w.label, values))
    updates = sum(1 for r in exchanges if r["kind"] == "update")
    queries = sum(1 for r in exchanges if r["kind"] == "query")
    print("Private network namespace, wine's service manager, provider simulator on loopback; "
          "one window of %.0f s from %.0f s after the first registration, both programs in "
          "the same window. In the window: %d registration(s), %d IP quer%s, %.0f desktop-client "
          "checks. In brackets the ratio to the one-timer program."
          % (args.window, SETTLE, updates, queries, "y" if queries == 1 else "ies",
             args.window / CHECK_PERIOD))
    print()
    print(table(columns, [
        ("RSS (VmRSS)", "RSS", kb), ("peak RSS (VmHWM)", "HWM", kb), ("PSS", "PSS", kb),
        ("USS", "USS", kb), ("CPU per minute (run time, schedstat)", "run", "{:.2f} ms".format),
        ("CPU per minute (utime+stime, in whole %d-ms ticks)" % (1000 // CLK_TCK), "CPU",
         "{:.1f} ms".format),
        ("voluntary context switches per minute", "switches", "{:.1f}".format),
        ("threads", "threads", "{:d}".format),
        ("stripped executable", "size", kb)]))
    print()
    print("USS by mapping, largest first (wine gives every thread about 1 MB of its own):")
    for label, values in columns:
        print("  %s: %s" % (label, ", ".join("%s %s" % (name, kb(v))
                                            for name, v in values["shares"])))
    print()
    checks = args.window / CHECK_PERIOD
    print("Per desktop-client check (every %.0f s; the timer ticks as often):" % CHECK_PERIOD)
    roles = daemon_roles(service.pid, service.names)
    sleeper_roles = {sleeper.pid: "waits on its timer"}
    print("  " + per_check(service, exchanges, checks, roles))
    print("  " + per_check(sleeper, [], checks, sleeper_roles))
    costs = [service.around(r["t"], NEAR_EXCHANGE) for r in exchanges if r["kind"] == "query"]
    if costs:
        print()
        print("PellmorayD.exe per IP query (all threads, %.0f s either side; a check that falls "
              "there is counted too): median %g voluntary switches, %.2f ms run time"
              % (NEAR_EXCHANGE, statistics.median(c[0] for c in costs),
                 statistics.median(c[1] for c in costs)))
    print()
    print("Threads of PellmorayD.exe:")
    print(thread_table(service, roles))
    print()
    print("Threads of the one-timer program:")
    print(thread_table(sleeper, sleeper_roles))
    if helpers:
        print()
        print("Other processes from the daemon's folder (helpers; one born in the window counts "
              "from its start, one that lives less than a second may be missed):")
        for h in helpers.values():
            if len(h.cpu) < 2:
                print("  PID %d: seen once" % h.pid)
                continue
            print("  PID %d (%s): %.0f s, %.1f ms CPU, %d voluntary switches" % (
                h.pid, (read_text("/proc/%d/comm" % h.pid) or "ended").strip(),
                h.cpu[-1][0] - h.cpu[0][0], h.cpu_ms(), h.switches()))
    if server and len(server.cpu) > 1:
        print()
        print("wineserver (the session's server, shared by all its processes, wine's own "
              "services included): %.1f voluntary switches and %.1f ms CPU per minute"
              % (server.switches() / minutes, server.cpu_ms() / minutes))
    print()
    print("PellmorayD.exe stripped: %s bytes (goal: under 600 kB)" % "{:,}".format(
        sizes["PellmorayD.exe"]))


def main():
    args = parse_args()
    run = Run(args)
    try:
        run.start()
        report(args, *run.measure())
        if args.backtraces:
            run.print_backtraces()
    except BaseException:
        run.show_outputs()
        raise
    finally:
        run.stop()


if __name__ == "__main__":
    main()
