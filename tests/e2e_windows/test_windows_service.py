"""End to end under wine: PellmorayD.exe installed as a Windows service, started through the
service manager, registering with the provider simulator on loopback, paused and continued
with its cycles still running, stepping aside for the desktop client's window, stopped and
removed; and the executable started by hand, which ends without touching its log.

Every wine call is bounded in time; the wine session is the one scripts/wine-session.sh
started (inside the test command's private network namespace).
"""

import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
import harness  # noqa: E402

SERVICE = "PellmorayDaemon"
TITLE = "Pellmoray-Quillet 3.0 (Build:3.0.0.176;Windows NT)"
SETTINGS = {
    "CLIENT": {"AuthCode": "ABCDEF123"},
    "DEBUG": {"Debug": "99"},
    "ACCOUNT": {"Account": "kunde", "Passwd": "geheim", "HeartBeat": "1"},
}
# Registration every 10 minutes, query every minute, a heartbeat every 2 seconds.
REPLY = "SI:10 MI:1 HI:2 HB:{token} IP:{ip}\\r\\n"


def wine(scenario, *command, timeout=60):
    """Runs a Windows program to its end; its output goes to a file, never a pipe."""
    out_path = scenario.folder / "wine.out"
    with open(out_path, "ab") as out:
        out.write(("$ %s\n" % " ".join(str(c) for c in command)).encode())
        out.flush()
        mark = out.tell()
        code = subprocess.run(["timeout", "--kill-after=5", str(timeout), "wine"] +
                              [str(c) for c in command], stdout=out, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, env=harness.child_env()).returncode
    text = out_path.read_bytes()[mark:].decode("utf-8", "replace").replace("\r\n", "\n")
    return code, text.strip()


# The manager answers a control with the state last reported; the new one comes later.
STATES = ("RUNNING", "PAUSED", "STOPPED", "START_PENDING", "PAUSE_PENDING", "CONTINUE_PENDING",
          "STOP_PENDING")


def control(scenario, args, verb):
    code, text = wine(scenario, Path(args.windows_tools) / "service_control.exe", SERVICE, verb)
    return text.splitlines()[-1] if code == 0 and text else "ERROR %d %s" % (code, text)


def wait_state(scenario, args, state, timeout):
    return harness.wait_until(lambda: control(scenario, args, "state") == state, timeout,
                              "service state %s" % state, interval=0.5)


def heartbeats(scenario):
    return len(scenario.records("heartbeat"))


def test_service_runs_pauses_steps_aside_and_stops(args):
    with harness.Scenario(args, SETTINGS) as s:
        s.start_simulator("--ip", "192.0.2.10", "--update-reply", REPLY)
        code, text = wine(s, s.daemon_path, "/Install", "-SILENT")
        assert code == 0, (code, text)
        try:
            assert control(s, args, "start") in STATES
            wait_state(s, args, "RUNNING", 30)
            s.wait_event(TITLE + " gestartet.", 15)
            s.wait_records("update", 1, 20)
            s.wait_event("HeartBeat ist aktiv!", 10)

            # Paused, the service only reports so: the update cycles go on.
            assert control(s, args, "pause") in STATES
            wait_state(s, args, "PAUSED", 15)
            before = heartbeats(s)
            harness.wait_until(lambda: heartbeats(s) >= before + 2, 15, "heartbeats while paused")
            assert control(s, args, "continue") in STATES
            wait_state(s, args, "RUNNING", 15)

            # The desktop client's window makes the service step aside, and it comes back.
            window_out = open(s.folder / "window.out", "wb")
            window = subprocess.Popen(
                ["timeout", "--kill-after=5", "60", "wine",
                 str(Path(args.windows_tools) / "desktop_window.exe"), "Pellmoray-Quillet", "25"],
                stdout=window_out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                env=harness.child_env())
            try:
                s.wait_event("SetIP: Windows Client is runnig...", 30)
                quiet = heartbeats(s)
                time.sleep(5)
                assert heartbeats(s) <= quiet + 1, "heartbeats went on beside the desktop client"
                window.wait(60)
            finally:
                harness.stop_process(window)
                window_out.close()
            updates = len(s.records("update"))
            s.wait_records("update", updates + 1, 30)

            assert control(s, args, "stop") in STATES
            wait_state(s, args, "STOPPED", 30)
            events = s.events()
            assert events[-1] == TITLE + " beendet.", events[-3:]
        finally:
            # A failed run must leave neither a running nor an installed service.
            if control(s, args, "state") not in ("STOPPED",) and control(s, args, "stop") in STATES:
                wait_state(s, args, "STOPPED", 30)
            code, text = wine(s, s.daemon_path, "-uninstall", "/silent")
        assert code == 0, (code, text)
        assert control(s, args, "state").startswith("ERROR"), "the service is still installed"


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def captured(scenario, args, mode, *switches):
    """What PellmorayD printed, started from a command prompt: (console lines, piped text)."""
    code, text = wine(scenario, Path(args.windows_tools) / "console_capture.exe", mode,
                      windows_path(scenario.daemon_path), *switches)
    assert code == 0, (code, text)
    console, _, piped = text.partition("\npipe:")
    return console.partition("console:")[2].strip().splitlines(), piped.strip().splitlines()


def test_telling_switches_print_to_the_prompt_or_to_a_redirection(args):
    with harness.Scenario(args, SETTINGS) as s:
        # The windowed program writes to the console of the prompt that started it ...
        console, piped = captured(s, args, "console", "-version")
        assert console == [TITLE] and piped == [], (console, piped)
        console, piped = captured(s, args, "console", "/HELP")
        assert any("-uninstall" in line and "zuerst gestoppt" in line for line in console), console
        assert piped == [], piped
        # ... but a pipe or a file it was given wins over the console.
        console, piped = captured(s, args, "pipe", "-version")
        assert console == [] and piped == [TITLE], (console, piped)
        console, piped = captured(s, args, "pipe", "-check")
        assert console == [], console
        assert piped[0] == TITLE and any(line.startswith("Logdatei ") for line in piped), piped
        code, text = wine(s, s.daemon_path, "-version")
        assert code == 0 and text.splitlines()[-1] == TITLE, (code, text)


def source_registered(scenario, source):
    code, _ = wine(scenario, "reg", "query",
                   "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + source)
    return code == 0


def test_uninstall_stops_a_running_service_before_removing_its_sources(args):
    with harness.Scenario(args, SETTINGS) as s:
        s.start_simulator("--ip", "192.0.2.10", "--update-reply", REPLY)
        code, text = wine(s, s.daemon_path, "/Install", "-SILENT")
        assert code == 0, (code, text)
        try:
            assert source_registered(s, SERVICE) and source_registered(s, "PellmorayD.exe")
            assert control(s, args, "start") in STATES
            wait_state(s, args, "RUNNING", 30)
            s.wait_event(TITLE + " gestartet.", 15)
            code, text = wine(s, s.daemon_path, "-uninstall", "/silent", timeout=90)
            assert code == 0, (code, text)
            # The service wrote its stop event before it went, and went before its sources.
            assert TITLE + " beendet." in s.events(), s.events()[-5:]
            assert control(s, args, "state").startswith("ERROR"), "the service is still installed"
            assert not source_registered(s, SERVICE) and not source_registered(s, "PellmorayD.exe")
        finally:
            if not control(s, args, "state").startswith("ERROR"):
                control(s, args, "stop")
                wine(s, s.daemon_path, "-uninstall", "/silent", timeout=90)


def test_started_by_hand_ends_without_touching_the_log(args):
    with harness.Scenario(args, SETTINGS) as s:
        started = time.monotonic()
        code, text = wine(s, s.daemon_path, timeout=60)
        assert time.monotonic() - started < 55, "the hand-started program did not end"
        assert code != 0, (code, text)
        assert not s.log_path.exists(), s.log_path.read_bytes()


if __name__ == "__main__":
    harness.run_tests(globals())
