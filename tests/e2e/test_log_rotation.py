"""The shipped logrotate rule while the daemon runs: real logrotate renames the log between
two heartbeats, the next event starts a new file, the renamed file gets no further line and
no heartbeat is lost across the two files."""

import os
import shutil
import subprocess
from pathlib import Path

import harness

RULE = Path(__file__).resolve().parents[2] / "packaging" / "pellmoray.logrotate"
SHIPPED_LOG = "/opt/pellmoray/PellmorayD.log"
TOKEN = "T0k3n-of-20-chars-xy"
BEAT = "[HeartBeat: %s]" % TOKEN
SETTINGS = {
    "CLIENT": {"AuthCode": "ABCDEF123"},
    # Level 99 logs every heartbeat, so events keep coming every two seconds.
    "DEBUG": {"Debug": "99"},
    "ACCOUNT": {"Account": "kunde", "Passwd": "geheim", "HeartBeat": "1"},
}


def rule_directives(text):
    return [line.split()[0] for line in text.splitlines()
            if line.strip() and not line.lstrip().startswith(("#", "/", "}"))]


def logrotate():
    return shutil.which("logrotate") or "/usr/sbin/logrotate"


def test_rename_while_running_loses_nothing(args):
    rule = RULE.read_text(encoding="utf-8")
    # A copy-and-truncate rotation can lose the lines written between its two steps.
    assert "copytruncate" not in rule_directives(rule), rule
    assert rule.count(SHIPPED_LOG) == 1, rule
    with harness.Scenario(args, SETTINGS) as s:
        conf = s.folder / "logrotate.conf"
        conf.write_text(rule.replace(SHIPPED_LOG, str(s.log_path)), encoding="utf-8")
        rotated = s.folder / (s.log_path.name + ".1")
        s.start_simulator("--password", "geheim", "--ip", "192.0.2.44", "--token", TOKEN,
                          "--update-reply", "SI:10 MI:5 HI:2 HB:{token} IP:{ip}\\r\\n")
        s.start_daemon()
        s.wait_event(BEAT, 15, count=3)

        inode = s.log_path.stat().st_ino
        done = subprocess.run([logrotate(), "-f", "-s", str(s.folder / "logrotate.state"),
                               str(conf)], capture_output=True, timeout=30)
        assert done.returncode == 0, done
        # Renamed, not copied: the daemon's file itself moved aside.
        assert rotated.stat().st_ino == inode
        old = rotated.read_bytes()

        harness.wait_until(
            lambda: harness.event_texts(harness.read_log_lines(s.log_path)).count(BEAT) >= 3,
            15, "three heartbeats in the new file")
        assert s.stop_daemon() == 0
        after = rotated.read_bytes()
        old_texts = harness.event_texts(harness.read_log_lines(rotated))
        new_data = s.log_path.read_bytes()
        new_lines = harness.read_log_lines(s.log_path)
        new_texts = harness.event_texts(new_lines)
        beats = (old_texts + new_texts).count(BEAT)
        # Each logged heartbeat was sent first; the simulator records every one of them.
        harness.wait_until(lambda: len(s.records("heartbeat")) >= beats, 5,
                           "the simulator's record of %d heartbeats" % beats)
        sent = len(s.records("heartbeat"))

    # Nothing reached the renamed file after the rotation, and it ends with a whole line.
    assert after == old and old.endswith(b"\r\n"), (old[-80:], after[-80:])
    # The new file holds whole stamped events only, from its first byte to the stop event.
    assert new_data.endswith(b"\r\n") and len(new_data.split(b"\r\n")) == len(new_lines) + 1
    assert all(harness.STAMPED_LINE.match(line) for line in new_lines), new_lines
    assert old_texts[0].endswith(" gestartet."), old_texts
    assert new_texts[-1].endswith(" beendet."), new_texts
    assert BEAT in old_texts and BEAT in new_texts, (old_texts, new_texts)
    # Nothing lost: every heartbeat sent is in one of the two files.
    assert sent == beats, (sent, beats)


if __name__ == "__main__":
    harness.run_tests(globals())
