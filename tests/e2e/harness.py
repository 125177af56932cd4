"""Shared helpers of the end-to-end tests: a folder with the daemon and its settings file,
the provider simulator and the daemon as child processes, their outputs, bounded waiting,
and a tiny test runner.

Every process started here is stopped by its PID; every wait has a time bound. All traffic
stays on loopback: the daemon is built with loopback servers and the simulator refuses
anything else.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

# The German stamp, or the regional one of a Windows without German formats (wine's en-US).
STAMPED_LINE = re.compile(r"(?:\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d"
                          r"|\d{1,2}/\d{1,2}/\d{4} \d{1,2}:\d\d:\d\d [AP]M)  (.*)\Z", re.S)
READY_LINE = "provider simulator ready"
# Variables that would let the machine's desktop or service manager steer the daemon.
STRIPPED_ENV = ("DISPLAY", "WAYLAND_DISPLAY", "NOTIFY_SOCKET", "XAUTHORITY")


def parse_args(argv=None):
    """The options that tests/CMakeLists.txt passes to every end-to-end test."""
    p = argparse.ArgumentParser(description="End-to-end test of the daemon")
    p.add_argument("--daemon", required=True, help="the PellmorayD binary")
    p.add_argument("--simulator", required=True, help="tools/provider_sim.py")
    p.add_argument("--update-port", type=int, required=True)
    p.add_argument("--heartbeat-port", type=int, required=True)
    p.add_argument("--broadcast-port", type=int, required=True)
    p.add_argument("--windows-tools", help="folder of service_control.exe and desktop_window.exe")
    p.add_argument("--only", action="append", metavar="TEST", help="run only this test")
    p.add_argument("--keep", action="store_true", help="keep the temporary folders")
    return p.parse_args(argv)


# ---------------------------------------------------------------------------------------
# Waiting and processes


def wait_until(predicate, timeout, what="the condition", interval=0.1):
    """Polls predicate until it gives a true value, which is returned; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("waited %.1f s in vain for %s" % (timeout, what))
        time.sleep(interval)


def stop_process(proc, timeout=5.0):
    """SIGTERM to the PID, a bounded wait, then SIGKILL. Returns the exit code."""
    if proc is None:
        return None
    if proc.poll() is None:
        os.kill(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait(timeout)
    return proc.returncode


def child_env(overrides=None):
    env = {k: v for k, v in os.environ.items() if k not in STRIPPED_ENV}
    env.update(overrides or {})
    return env


# ---------------------------------------------------------------------------------------
# Files


def ini_text(sections):
    """pellmoray.ini from {section: {key: value}}; values are written as they stand."""
    lines = []
    for section, keys in sections.items():
        lines.append("[%s]" % section)
        lines += ["%s=%s" % (k, v) for k, v in keys.items()]
        lines.append("")
    return "\r\n".join(lines)


def write_ini(folder, sections):
    """Writes the settings file as Windows-1252 bytes with CR LF line ends."""
    (Path(folder) / "pellmoray.ini").write_bytes(ini_text(sections).encode("cp1252"))


def make_workdir(daemon, sections):
    """A fresh temporary folder holding a copy of the daemon (if given) and its settings file."""
    folder = Path(tempfile.mkdtemp(prefix="pellmoray-e2e-"))
    if daemon is not None:
        shutil.copy2(daemon, folder / Path(daemon).name)
    if sections is not None:
        write_ini(folder, sections)
    return folder


def read_log_lines(path):
    """Complete CR LF lines of the daemon's log, decoded from Windows-1252."""
    try:
        data = Path(path).read_bytes()
    except FileNotFoundError:
        return []
    complete = data[:data.rfind(b"\r\n") + 2] if b"\r\n" in data else b""
    return [line.decode("cp1252", "replace") for line in complete.split(b"\r\n")[:-1]]


def event_texts(lines):
    """The event texts of stamped lines; a line without the stamp stays whole."""
    texts = []
    for line in lines:
        m = STAMPED_LINE.match(line)
        texts.append(m.group(1) if m else line)
    return texts


def read_records(path, kind=None):
    """The simulator's record, optionally of one kind; a half-written last line is skipped."""
    records = []
    try:
        lines = Path(path).read_text(encoding="utf-8").splitlines()
    except FileNotFoundError:
        return []
    for line in lines:
        try:
            record = json.loads(line)
        except ValueError:
            continue
        if kind is None or record.get("kind") == kind:
            records.append(record)
    return records


def tail(path, count=30, encoding="utf-8"):
    try:
        lines = Path(path).read_bytes().decode(encoding, "replace").splitlines()
    except FileNotFoundError:
        return "(no file)"
    return "\n".join(lines[-count:])


# ---------------------------------------------------------------------------------------
# One scenario: a folder, the simulator and the daemon


class Scenario:
    """Use as a context manager; leaving it stops both processes and removes the folder.

        with Scenario(args, {"CLIENT": {"AuthCode": "ABCDEF123"}, ...}) as s:
            s.start_simulator("--password", "geheim")
            s.start_daemon()
            s.wait_event("Aktualisierung abgeschlossen.", 20)
    """

    def __init__(self, args, sections=None, with_daemon=True):
        self.args = args
        self.folder = make_workdir(args.daemon if with_daemon else None, sections)
        self.daemon_path = self.folder / Path(args.daemon).name
        self.log_path = self.folder / (Path(args.daemon).stem + ".log")
        self.record_path = self.folder / "simulator.jsonl"
        self.sim_out = self.folder / "simulator.out"
        self.daemon_out = self.folder / "daemon.out"
        self.simulator = None
        self.daemon = None

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        self.stop_daemon()
        self.stop_simulator()
        if exc_type is not None:
            self.show_outputs()
        if getattr(self.args, "keep", False):
            print("kept %s" % self.folder)
        else:
            shutil.rmtree(self.folder, ignore_errors=True)
        return False

    def write_ini(self, sections):
        write_ini(self.folder, sections)

    # -- processes --

    def start_simulator(self, *extra, broadcast=True, ready_timeout=10.0):
        cmd = [sys.executable, self.args.simulator,
               "--update-port", str(self.args.update_port),
               "--heartbeat-port", str(self.args.heartbeat_port),
               "--record", str(self.record_path)]
        if broadcast:
            cmd += ["--broadcast-port", str(self.args.broadcast_port)]
        cmd += [str(a) for a in extra]
        with open(self.sim_out, "ab") as out:
            self.simulator = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT,
                                              stdin=subprocess.DEVNULL, env=child_env())
        wait_until(self._simulator_ready, ready_timeout, "the simulator's ports")
        return self.simulator

    def _simulator_ready(self):
        if self.simulator.poll() is not None:
            raise AssertionError("the simulator ended with %s:\n%s"
                                 % (self.simulator.returncode, tail(self.sim_out)))
        return self.sim_out.exists() and READY_LINE in self.sim_out.read_text("utf-8", "replace")

    def start_daemon(self, *extra, env=None):
        """The daemon in the foreground, in its folder, until stop_daemon."""
        with open(self.daemon_out, "ab") as out:
            self.daemon = subprocess.Popen([str(self.daemon_path)] + [str(a) for a in extra],
                                           cwd=self.folder, stdout=out, stderr=subprocess.STDOUT,
                                           stdin=subprocess.DEVNULL, env=child_env(env))
        return self.daemon

    def stop_daemon(self, timeout=5.0):
        code = stop_process(self.daemon, timeout)
        return code

    def stop_simulator(self, timeout=5.0):
        return stop_process(self.simulator, timeout)

    # -- outputs --

    def log_lines(self):
        return read_log_lines(self.log_path)

    def events(self):
        return event_texts(self.log_lines())

    def wait_event(self, text, timeout, count=1):
        """Waits until the log holds the event text at least count times; returns all events."""
        return wait_until(lambda: self.events().count(text) >= count and self.events(),
                          timeout, "log event %r x%d" % (text, count))

    def records(self, kind=None):
        return read_records(self.record_path, kind)

    def wait_records(self, kind, count, timeout):
        """Waits until the simulator has recorded count exchanges of a kind; returns them."""
        return wait_until(lambda: len(self.records(kind)) >= count and self.records(kind),
                          timeout, "%d %s record(s)" % (count, kind))

    def show_outputs(self):
        print("--- daemon log %s\n%s" % (self.log_path, tail(self.log_path, encoding="cp1252")))
        print("--- daemon output\n%s" % tail(self.daemon_out))
        print("--- simulator output\n%s" % tail(self.sim_out))


# ---------------------------------------------------------------------------------------
# Runner


def run_tests(namespace, argv=None):
    """Runs every test_* function of the module with the parsed options; exits 1 on failure."""
    args = parse_args(argv)
    tests = [(name, fn) for name, fn in namespace.items()
             if name.startswith("test_") and callable(fn)]
    if args.only:
        tests = [(name, fn) for name, fn in tests if name in args.only]
    passed = failed = 0
    for name, fn in tests:
        started = time.monotonic()
        try:
            fn(args)
        except Exception:  # a failing test must not keep the others from running
            failed += 1
            traceback.print_exc(file=sys.stdout)
            print("FAIL %s" % name, flush=True)
        else:
            passed += 1
            print("PASS %s (%.1f s)" % (name, time.monotonic() - started), flush=True)
    print("%d passed, %d failed" % (passed, failed), flush=True)
    sys.exit(1 if failed or not passed else 0)
