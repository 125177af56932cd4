#!/usr/bin/env python3
"""The daemon's life as a systemd service: start and stop by signal, a start that fails on
a bad client code, install and uninstall into a private unit folder."""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

WAIT_SECONDS = 5.0
POLL_SECONDS = 0.05
TITLE = rb"Pellmoray-Quillet 3\.0 \(Build:3\.0\.0\.176;Linux\)"
STAMP = rb"\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d  "
REFRESH = re.compile(STAMP + rb"DNS Lookup success \((SetIP|MyIP|HeartBeat)\)! \[[0-9.]+\]")


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--daemon", required=True)
    # The simulator and the ports are for the tests that talk to the provider; not needed here.
    args, _ = parser.parse_known_args()
    return args


class Check:
    def __init__(self):
        self.failures = []

    def that(self, condition, what):
        if not condition:
            self.failures.append(what)


def install_daemon(daemon, folder, auth_code):
    """A copy of the daemon in its own folder, so its settings and log lie beside it."""
    exe = os.path.join(folder, "PellmorayD")
    shutil.copy2(daemon, exe)
    with open(os.path.join(folder, "pellmoray.ini"), "wb") as ini:
        ini.write(b"[CLIENT]\r\nAuthCode=" + auth_code + b"\r\n[DEBUG]\r\nDebug=15\r\n")
    return exe


def daemon_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("NOTIFY_SOCKET", "DISPLAY", "PELLMORAY_UNIT_DIR")}
    env.update(extra)
    return env


def read_log(folder):
    try:
        with open(os.path.join(folder, "PellmorayD.log"), "rb") as log:
            return log.read()
    except FileNotFoundError:
        return b""


def client_lines(log):
    """The log's lines without CR LF, leaving out the address refresh: it runs from creation
    on, so on a slow machine its lookups may land between start and stop."""
    lines = log.split(b"\r\n")
    if lines[-1] != b"":
        return [log]  # a line without CR LF: the whole log then matches nothing
    return [line for line in lines[:-1] if not REFRESH.fullmatch(line)]


def wait_until(condition):
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(POLL_SECONDS)
    return condition()


def stop_by_pid(proc):
    if proc is not None and proc.poll() is None:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(timeout=WAIT_SECONDS)


def receive_states(notify):
    states = []
    notify.settimeout(0)
    try:
        while len(states) < 10:
            states.append(notify.recv(256))
    except BlockingIOError:
        pass
    return states


def case_start_and_stop(daemon, check):
    with tempfile.TemporaryDirectory() as folder:
        exe = install_daemon(daemon, folder, b"ABCDEF123")
        notify_path = os.path.join(folder, "notify")
        proc = None
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as notify:
            notify.bind(notify_path)
            try:
                proc = subprocess.Popen([exe], cwd=folder, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE,
                                        env=daemon_env(NOTIFY_SOCKET=notify_path))
                started = wait_until(lambda: read_log(folder).endswith(b"gestartet.\r\n"))
                check.that(started, "start event written")
                os.kill(proc.pid, signal.SIGTERM)
                out, err = proc.communicate(timeout=WAIT_SECONDS)
                check.that(proc.returncode == 0, f"exit code 0 after SIGTERM, got {proc.returncode}"
                           f" ({err!r})")
                check.that(out == b"", f"nothing on stdout, got {out!r}")
            finally:
                stop_by_pid(proc)
            states = receive_states(notify)
        told = [s for s in states if not s.startswith(b"STATUS=")]
        check.that(told == [b"READY=1", b"STOPPING=1"], f"readiness and stop told, got {states}")
        check.that(states[:1] == [b"STATUS=Gestartet; n\xc3\xa4chste Aktualisierung "
                                  + states[0][-5:]] and re.fullmatch(rb"\d\d:\d\d", states[0][-5:]),
                   f"the start shown as the status, in UTF-8, got {states}")
        lines = client_lines(read_log(folder))
        check.that(len(lines) == 2 and re.fullmatch(STAMP + TITLE + rb" gestartet\.", lines[0])
                   and re.fullmatch(STAMP + TITLE + rb" beendet\.", lines[1]),
                   f"start and stop lines, got {lines!r}")


def case_bad_client_code(daemon, check):
    with tempfile.TemporaryDirectory() as folder:
        exe = install_daemon(daemon, folder, b"ABC123")
        proc = None
        try:
            proc = subprocess.Popen([exe], cwd=folder, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env=daemon_env())
            out, err = proc.communicate(timeout=WAIT_SECONDS)
            check.that(proc.returncode == 78,
                       f"failed start ends the process with 78, got {proc.returncode}")
            check.that(b"Service fehlgeschlagen bei start:" in err, f"start failure told: {err!r}")
            check.that(b"[CLIENT] AuthCode" in err, f"the setting is named: {err!r}")
            check.that(out == b"", f"nothing on stdout, got {out!r}")
        except subprocess.TimeoutExpired:
            check.that(False, "failed start ends the process in time")
        finally:
            stop_by_pid(proc)
        check.that(read_log(folder) == b"", "no log line")


def run_switch(exe, folder, units, *switches):
    proc = None
    try:
        proc = subprocess.Popen([exe, *switches], cwd=folder, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=daemon_env(PELLMORAY_UNIT_DIR=units))
        out, err = proc.communicate(timeout=WAIT_SECONDS)
        return proc.returncode, out, err
    finally:
        stop_by_pid(proc)


def case_install_and_uninstall(daemon, check):
    with tempfile.TemporaryDirectory() as folder:
        exe = install_daemon(daemon, folder, b"ABCDEF123")
        units = os.path.join(folder, "units")
        os.mkdir(units)
        unit = os.path.join(units, "PellmorayDaemon.service")
        code, out, err = run_switch(exe, folder, units, "/INSTALL")
        check.that(code == 0, f"install exit code 0, got {code} ({err!r})")
        check.that(out == b"Service erfolgreich installiert\n", f"install told, got {out!r}")
        check.that(os.path.isfile(unit), "unit written")
        if os.path.isfile(unit):
            with open(unit, "rb") as text:
                check.that(b'\nExecStart="' + exe.encode() + b'"\n' in text.read(),
                           "unit starts this executable")
        code, out, err = run_switch(exe, folder, units, "/uninstall", "/silent")
        check.that(code == 0, f"uninstall exit code 0, got {code} ({err!r})")
        check.that(out == b"", f"silent uninstall prints nothing, got {out!r}")
        check.that(not os.path.exists(unit), "unit removed")
        check.that(read_log(folder) == b"", "no log line")


def main():
    args = parse_args()
    daemon = os.path.abspath(args.daemon)
    passed = failed = 0
    for case in (case_start_and_stop, case_bad_client_code, case_install_and_uninstall):
        check = Check()
        try:
            case(daemon, check)
        except Exception as error:  # a broken case counts as failed, the others still run
            check.that(False, f"raised {error!r}")
        if check.failures:
            failed += 1
            print(f"FAIL {case.__name__}: " + "; ".join(check.failures))
        else:
            passed += 1
            print(f"ok   {case.__name__}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
