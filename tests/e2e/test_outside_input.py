#!/usr/bin/env python3
"""The log file and the settings file as outside input: a FIFO in the log's place fails the
start with the log's error (78) and, while running, blocks neither the heartbeat nor the
stop; a stop whose event cannot be written still ends the daemon, with status 1; a huge
settings file costs no more than its first MiB and is warned about once per start."""
import os
import subprocess

from harness import Scenario, child_env, run_tests, wait_until

TOKEN = "T0k3n-of-20-chars-xy"
BEAT = "[HeartBeat: %s]" % TOKEN
SETTINGS = {
    "CLIENT": {"AuthCode": "ABCDEF123"},
    "DEBUG": {"Debug": "99"},
    "ACCOUNT": {"Account": "kunde", "Passwd": "geheim", "HeartBeat": "1"},
}
WAIT = 20.0


def start_provider(s):
    s.start_simulator("--password", "geheim", "--ip", "192.0.2.44", "--token", TOKEN,
                      "--update-reply", "SI:10 MI:5 HI:2 HB:{token} IP:{ip}\\r\\n")


def test_fifo_in_place_of_the_log_fails_the_start(args):
    with Scenario(args, SETTINGS) as s:
        os.chmod(s.folder / "pellmoray.ini", 0o600)
        os.mkfifo(s.log_path)
        r = subprocess.run([str(s.daemon_path)], cwd=s.folder, env=child_env(),
                           capture_output=True, timeout=WAIT, stdin=subprocess.DEVNULL)
        err = r.stderr.decode("utf-8")
        assert r.returncode == 78, (r.returncode, err)
        assert "Service fehlgeschlagen bei start:Ungültiger Dateiname" in err, err


def test_fifo_log_while_running_keeps_the_heartbeat_and_the_stop(args):
    with Scenario(args, SETTINGS) as s:
        os.chmod(s.folder / "pellmoray.ini", 0o600)
        start_provider(s)
        s.start_daemon()
        s.wait_event(BEAT, WAIT, count=2)
        s.log_path.unlink()
        os.mkfifo(s.log_path)
        # A reader keeps the FIFO open, as a stray process could: a blocking open would
        # succeed then, and the lines would vanish into it.
        reader = os.open(s.log_path, os.O_RDONLY | os.O_NONBLOCK)
        try:
            beats = len(s.records("heartbeat"))
            s.wait_records("heartbeat", beats + 3, WAIT)
            assert os.read(reader, 4096) == b"", "log lines went into the FIFO"
            # The stop event cannot be written: the stop is reported and still ends the daemon.
            assert s.stop_daemon(timeout=5.0) == 1
        finally:
            os.close(reader)
        out = s.daemon_out.read_text("utf-8")
        assert "Service fehlgeschlagen bei stop:Ungültiger Dateiname" in out, out


def test_huge_settings_file_is_read_up_to_its_first_mib(args):
    with Scenario(args, SETTINGS) as s:
        ini = s.folder / "pellmoray.ini"
        text = ini.read_bytes()
        with open(ini, "ab") as f:
            f.write(b"\r\n" + b"; filler\r\n" * 150000)
        os.chmod(ini, 0o600)
        assert ini.stat().st_size > 1 << 20
        start_provider(s)
        s.start_daemon()
        s.wait_event("Aktualisierung abgeschlossen.", WAIT)
        # A settings file of 8 GiB that takes no disk, swapped in while running: each cycle
        # still reads only its first MiB and the heartbeat goes on.
        sparse = s.folder / "sparse.ini"
        sparse.write_bytes(text)
        os.truncate(sparse, 8 << 30)
        os.chmod(sparse, 0o600)
        os.replace(sparse, ini)
        beats = len(s.records("heartbeat"))
        s.wait_records("heartbeat", beats + 3, WAIT)
        assert s.stop_daemon() == 0
        out = s.daemon_out.read_text("utf-8")
        assert out.count("ist zu groß") == 1, out


if __name__ == "__main__":
    run_tests(globals())
