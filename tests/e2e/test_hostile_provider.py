"""End to end: a hostile provider. Replies that are huge, garbage, cut by zero bytes, dripped
a byte at a time, split, reset or never sent leave the real daemon running in little memory,
and each cycle's next attempt comes when the outcome of the exchange before puts it."""

import json
from pathlib import Path

import harness

ADDRESS = "192.0.2.10"
SETTINGS = {
    "CLIENT": {"AuthCode": "ABCDEF123"},
    "DEBUG": {"Debug": "99"},
    "ACCOUNT": {"Account": "kunde", "Passwd": "geheim"},
}
MIB = 1024 * 1024

# One run of the daemon: its registrations (U1..) and IP queries (Q1..) take these replies in
# turn. The first handled reply starts the queries five seconds later; the accepted query
# Q4 finds an address the daemon does not know yet and so brings U4 five seconds after it.
UPDATE_REPLIES = [
    {"mode": "huge"},  # 64 MiB without "IP:": a failed update
    {"mode": "split", "split_at": 10},  # the daemon reads 10 bytes: no verdict
    {"mode": "silent"},  # connected, never answered; U4 closes it
    {"mode": "normal"},
]
QUERY_REPLIES = [
    {"mode": "drip"},  # one byte: no address
    {"mode": "reset"},
    {"mode": "nul", "size": MIB},  # a zero byte first: nothing is read
    {"mode": "normal"},
]
# (what, earlier exchange, later exchange, seconds between them)
SCHEDULE = [
    ("the first handled reply starts the queries", "U1", "Q1", 5),
    ("a failed update is retried a minute after the reply", "U1", "U2", 60),
    ("a reply of 10 bytes leaves the retry 30 s after the tick", "U2", "U3", 30),
    ("a dripped reply is no address: retry 30 s after the tick", "Q1", "Q2", 30),
    ("a reset is retried 30 s after the tick", "Q2", "Q3", 30),
    ("an empty reply is retried 30 s after the tick", "Q3", "Q4", 30),
    ("a new address is registered 5 s after the query", "Q4", "U4", 5),
]
EARLY, LATE = 0.5, 3.0  # timers never fire early; a loaded machine may answer late
PEAK_GROWTH_LIMIT_KIB = 16 * 1024  # a quarter of the huge reply
PEAK_LIMIT_KIB = 64 * 1024  # the huge reply itself; sanitizer builds start near 25 MiB
LOG_LIMIT = 256 * 1024


def memory_kib(pid):
    """VmRSS and VmHWM of a process, in KiB."""
    fields = {}
    for line in Path("/proc/%d/status" % pid).read_text().splitlines():
        key, _, value = line.partition(":")
        if key in ("VmRSS", "VmHWM"):
            fields[key] = int(value.split()[0])
    return fields


def exchange_times(s):
    """Record times of the daemon's exchanges, named U1.. and Q1.. in their order."""
    times = {}
    for prefix, kind in (("U", "update"), ("Q", "query")):
        for n, record in enumerate(s.records(kind), 1):
            times["%s%d" % (prefix, n)] = record["t"]
    return times


def check_schedule(times):
    for what, earlier, later, seconds in SCHEDULE:
        gap = times[later] - times[earlier]
        assert seconds - EARLY <= gap <= seconds + LATE, (what, earlier, later, round(gap, 2))


def check_events(events):
    # Only the huge reply was a verdict of failure; only the last exchanges were accepted.
    for text, count in [("Aktualisierung FEHLERHAFT!", 1), ("Aktualisierung abgeschlossen.", 1),
                        ("IP Adresse ermittelt.", 1), ("Neue IP Adresse: " + ADDRESS, 1),
                        ("SI:10 MI:", 1)]:
        assert events.count(text) == count, (text, count, events)


def test_hostile_replies_leave_the_daemon_small_and_on_schedule(args):
    with harness.Scenario(args, SETTINGS) as s:
        plan = s.folder / "hostile.json"
        plan.write_text(json.dumps({"update": UPDATE_REPLIES, "query": QUERY_REPLIES}))
        s.start_simulator("--script", plan, "--ip", ADDRESS)
        s.start_daemon()
        s.wait_event("DNS Lookup success (SetIP)! [127.0.0.1]", 10)
        before = memory_kib(s.daemon.pid)
        s.wait_event("Aktualisierung FEHLERHAFT!", 15)
        after_huge = memory_kib(s.daemon.pid)
        s.wait_records("update", len(UPDATE_REPLIES), 120)
        events = s.wait_event("Aktualisierung abgeschlossen.", 10)
        assert s.daemon.poll() is None, "the daemon ended with %s" % s.daemon.returncode
        at_end = memory_kib(s.daemon.pid)
        print("memory KiB: at start %s, after the huge reply %s, at the end %s"
              % (before, after_huge, at_end))
        assert at_end["VmHWM"] - before["VmHWM"] < PEAK_GROWTH_LIMIT_KIB, (before, at_end)
        assert at_end["VmHWM"] < PEAK_LIMIT_KIB, at_end

        times = exchange_times(s)
        print("exchanges (s after U1): %s" % ", ".join(
            "%s %.2f" % (name, t - times["U1"]) for name, t in sorted(times.items())))
        check_schedule(times)
        check_events(events)
        # The failed update is counted and reported to the server; no query error is.
        counts = [dict(r["pairs"]) for r in s.records("update")]
        assert [(c["ec"], c["ec2"]) for c in counts] == [("0", "0")] + [("1", "0")] * 3, counts
        assert all(not r["problems"] for r in s.records()), s.records()
        assert s.log_path.stat().st_size < LOG_LIMIT, s.log_path.stat().st_size
        assert s.stop_daemon() == 0


if __name__ == "__main__":
    harness.run_tests(globals())
