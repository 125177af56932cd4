#!/usr/bin/env python3
"""What an administrator sees of the daemon: the CHECK, HELP and VERSION switches, the
warning for a settings file open to others, and the status and watchdog spoken to a service
manager's notification socket."""
import os
import re
import socket
import subprocess
import threading
import time
from pathlib import Path

from harness import Scenario, child_env, run_tests, wait_until

ACCOUNT = {"CLIENT": {"AuthCode": "ABCDEF123"},
           "ACCOUNT": {"Account": "kunde", "Passwd": "geheim"}, "DEBUG": {"Debug": "15"}}
GEHEIM_MD5 = "e8636ea013e682faf61f56ce1cb1ab5c"
CHECK_ERROR = "Prüfung fehlgeschlagen: "
SAMPLE = Path(__file__).resolve().parents[2] / "packaging" / "pellmoray.ini"
IDLE_EVENT = "Kein Account eingetragen, keine Aktualisierung."
WAIT = 20.0


def run_switch(s, *switches, timeout=10.0):
    """The daemon run once with switches; nothing may be left running."""
    return subprocess.run([str(s.daemon_path)] + list(switches), cwd=s.folder, env=child_env(),
                          capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)


def secured(s):
    os.chmod(s.folder / "pellmoray.ini", 0o600)
    return s


def test_check_prints_what_the_service_would_use_and_send(args):
    with Scenario(args, ACCOUNT) as s:
        secured(s)
        r = run_switch(s, "/Check")
        out = r.stdout.decode("utf-8")
        assert r.returncode == 0, (r.returncode, r.stderr)
        assert r.stderr == b"", r.stderr
        for expected in ("ABCDEF123D", "kunde", "MD5 " + GEHEIM_MD5,
                         "AuthCode=ABCDEF123D&Account=kunde&Domain=",
                         "&Passwd=" + GEHEIM_MD5 + "&Expire=10M&Notify=1&Notify2=&ec=0&ec2=0&build=",
                         "Port %d" % args.update_port, "Port %d" % args.heartbeat_port,
                         "Aktualisierungsanfrage (vor der Verschlüsselung)", ": schreibbar"):
            assert expected in out, (expected, out)
        assert "geheim" not in out, "the password is shown"
        assert not s.log_path.exists(), "CHECK wrote the log file"


def test_check_ends_with_what_a_start_would_fail_on(args):
    not_a_file = "Die Einstellungsdatei {ini} ist keine gewöhnliche Datei"
    cases = [
        ("NoSettingsFile", lambda f: (f / "pellmoray.ini").unlink(),
         "Die Einstellungsdatei {ini} fehlt; ohne ihren Client-Code ([CLIENT] AuthCode)"),
        ("SettingsFileIsAFolder", lambda f: ((f / "pellmoray.ini").unlink(),
                                             (f / "pellmoray.ini").mkdir()), not_a_file),
        ("SettingsFileIsAFifo", lambda f: ((f / "pellmoray.ini").unlink(),
                                           os.mkfifo(f / "pellmoray.ini")), not_a_file),
        ("MalformedClientCode", lambda f: (f / "pellmoray.ini").write_bytes(
            b"[CLIENT]\r\nAuthCode=abcdef123\r\n"),
         "Der Client-Code [CLIENT] AuthCode in {ini} fehlt oder ist ungültig"),
        ("LogFileIsAFolder", lambda f: (f / "PellmorayD.log").mkdir(),
         "Logdatei {log}: Ungültiger Dateiname"),
    ]
    failures = []
    for name, arrange, message in cases:
        with Scenario(args, ACCOUNT) as s:
            secured(s)
            arrange(s.folder)
            r = run_switch(s, "-CHECK")
            err = r.stderr.decode("utf-8")
            expected = CHECK_ERROR + message.format(ini=s.folder / "pellmoray.ini", log=s.log_path)
            if r.returncode != 78 or not err.startswith(expected) or err.count("\n") != 1:
                failures.append((name, r.returncode, err))
            if s.log_path.is_file():
                failures.append((name, "log file written"))
    assert not failures, failures


def test_the_shipped_sample_keeps_the_daemon_idle_until_edited(args):
    with Scenario(args) as s:
        ini = s.folder / "pellmoray.ini"
        sample = SAMPLE.read_bytes()
        ini.write_bytes(sample)
        secured(s)
        # As shipped: no client code, so neither CHECK nor a start goes on.
        r = run_switch(s, "-check")
        err = r.stderr.decode("utf-8")
        assert r.returncode == 78, (r.returncode, err)
        assert err.startswith(CHECK_ERROR + "Der Client-Code [CLIENT] AuthCode in %s" % ini), err
        s.start_daemon()
        assert s.daemon.wait(WAIT) == 78
        assert "Der Client-Code [CLIENT] AuthCode in %s" % ini in s.daemon_out.read_text("utf-8")
        assert not s.log_path.exists(), "a failed start wrote the log"

        # With the client code filled in, the daemon runs but registers nothing.
        assert sample.count(b"\nAuthCode=\n") == 1
        ini.write_bytes(sample.replace(b"\nAuthCode=\n", b"\nAuthCode=ABCDEF123\n"))
        r = run_switch(s, "-check")
        out = r.stdout.decode("utf-8")
        assert r.returncode == 0 and r.stderr == b"", (r.returncode, r.stderr)
        assert ("Kein Account eingetragen ([ACCOUNT] Account und Passwd sind leer):\n"
                "  der Dienst meldet nichts an") in out, out
        assert "Aktualisierungsanfrage (vor" not in out, out
        s.start_simulator("--password", "geheim", "--ip", "192.0.2.20")
        path = str(s.folder / "notify")
        listener = Listener(path)
        try:
            s.start_daemon(env={"NOTIFY_SOCKET": path})
            s.wait_event(IDLE_EVENT, WAIT)
            assert s.stop_daemon() == 0
            time.sleep(0.3)
        finally:
            listener.close()
        assert s.events().count(IDLE_EVENT) == 1, s.events()
        assert s.records("update") == [] and s.records("query") == [], s.records()
        statuses = [x.decode("utf-8") for x in listener.states if x.startswith(b"STATUS=")]
        assert "STATUS=Kein Account eingetragen, keine Aktualisierung" in statuses, statuses


def test_help_and_version_tell_and_end(args):
    with Scenario(args, ACCOUNT) as s:
        secured(s)
        for help_switches in (["-help", "-install"], ["--help"], ["--HELP", "--check"]):
            help_run = run_switch(s, *help_switches)
            assert help_run.returncode == 0 and help_run.stderr == b"", (help_switches, help_run)
            lines = help_run.stdout.decode("utf-8").splitlines()
            for switch in ("-install", "-uninstall", "-silent", "-check", "-version", "-help"):
                assert any(line.split()[:1] == [switch] for line in lines), (switch, lines)
        for version_switch in ("/VERSION", "--version"):
            version_run = run_switch(s, version_switch)
            assert version_run.returncode == 0
            assert re.fullmatch(rb"Pellmoray-Quillet 3\.0 \(Build:3\.0\.0\.176;Linux\)\n",
                                version_run.stdout), version_run.stdout
        assert not s.log_path.exists()


def test_an_argument_that_names_no_switch_is_warned_about_and_ignored(args):
    with Scenario(args, ACCOUNT) as s:
        secured(s)
        r = run_switch(s, "-foo", "--check", "größe")
        assert r.returncode == 0, (r.returncode, r.stderr)
        assert r.stderr.decode("utf-8") == ("unbekannter Schalter -foo, ignoriert\n"
                                            "unbekannter Schalter größe, ignoriert\n"), r.stderr
        assert "Einstellungen aus" in r.stdout.decode("utf-8")
        # Without a switch that tells, the service runs as before.
        s.start_simulator("--password", "geheim", "--ip", "192.0.2.20")
        s.start_daemon("-foo")
        s.wait_event("Aktualisierung abgeschlossen.", WAIT)
        assert s.stop_daemon() == 0
        out = s.daemon_out.read_text("utf-8")
        assert out.count("unbekannter Schalter -foo, ignoriert\n") == 1, out


def test_settings_open_to_others_are_warned_about_once_per_start(args):
    for mode, warned in ((0o644, True), (0o660, True), (0o600, False)):
        with Scenario(args, ACCOUNT) as s:
            os.chmod(s.folder / "pellmoray.ini", mode)
            s.start_daemon()
            s.wait_event("Pellmoray-Quillet 3.0 (Build:3.0.0.176;Linux) gestartet.", WAIT)
            time.sleep(1.5)  # the first registration tick has come and gone
            assert s.stop_daemon() == 0
            out = s.daemon_out.read_text("utf-8")
            expected = 1 if warned else 0
            assert out.count("chmod 600 %s/pellmoray.ini" % s.folder) == expected, (mode, out)
            if warned:
                assert "enthält das Passwort" in out and "(Rechte 0%o)" % mode in out, out
            assert not any("chmod" in e for e in s.events()), "the warning reached the log file"


def test_check_warns_of_settings_open_to_others_on_standard_error(args):
    # Standard output keeps what the service would use and send, for a script to read.
    for mode, warned in ((0o644, True), (0o660, True), (0o600, False)):
        with Scenario(args, ACCOUNT) as s:
            os.chmod(s.folder / "pellmoray.ini", mode)
            r = run_switch(s, "-check")
            out, err = r.stdout.decode("utf-8"), r.stderr.decode("utf-8")
            assert r.returncode == 0, (mode, r.returncode, err)
            ini = s.folder / "pellmoray.ini"
            warning = ("Die Datei %s enthält das Passwort des Accounts und ist für Gruppe oder "
                       "andere les- oder schreibbar (Rechte 0%o). Abhilfe: chmod 600 %s\n"
                       % (ini, mode, ini))
            assert err == (warning if warned else ""), (mode, err)
            assert "Einstellungen aus" in out and "chmod" not in out, (mode, out)


class Listener:
    """A notification socket read all the time, as a service manager reads it."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.sock.settimeout(0.1)
        self.states = []
        self.running = True
        self.thread = threading.Thread(target=self._read)
        self.thread.start()

    def _read(self):
        deadline = time.monotonic() + 120  # bounded even if nobody stops it
        while self.running and time.monotonic() < deadline:
            try:
                self.states.append(self.sock.recv(4096))
            except socket.timeout:
                pass

    def close(self):
        self.running = False
        self.thread.join(5)
        self.sock.close()


def test_status_and_watchdog_reach_the_notification_socket(args):
    with Scenario(args, ACCOUNT) as s:
        secured(s)
        s.start_simulator("--password", "geheim", "--ip", "192.0.2.20")
        path = str(s.folder / "notify")
        listener = Listener(path)
        try:
            s.start_daemon(env={"NOTIFY_SOCKET": path, "WATCHDOG_USEC": "400000"})
            s.wait_event("Aktualisierung abgeschlossen.", WAIT)
            time.sleep(2.0)
            assert s.stop_daemon() == 0
            time.sleep(0.3)
        finally:
            listener.close()
        states = listener.states
        assert states.count(b"READY=1") == 1 and states[-1] == b"STOPPING=1", states
        # Every 200 ms for at least two seconds.
        assert states.count(b"WATCHDOG=1") >= 8, states
        statuses = [x.decode("utf-8") for x in states if x.startswith(b"STATUS=")]
        assert statuses[0].startswith("STATUS=Gestartet; nächste Aktualisierung "), statuses
        assert any(re.fullmatch(r"STATUS=Aktualisierung abgeschlossen, IP 192\.0\.2\.20; "
                                r"nächste Aktualisierung \d\d:\d\d", x) for x in statuses), statuses


def test_a_manager_that_stops_reading_does_not_stall_the_daemon(args):
    with Scenario(args, ACCOUNT) as s:
        secured(s)
        s.start_simulator("--password", "geheim", "--ip", "192.0.2.20")
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as deaf:
            path = str(s.folder / "notify")
            deaf.bind(path)  # never read: its queue is full after a few watchdog messages
            s.start_daemon(env={"NOTIFY_SOCKET": path, "WATCHDOG_USEC": "100000"})
            s.wait_event("Aktualisierung abgeschlossen.", WAIT)
            assert s.stop_daemon() == 0


if __name__ == "__main__":
    run_tests(globals())
