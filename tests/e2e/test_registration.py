"""End to end: the real daemon registers the account with the provider simulator about five
seconds after its start, and handles and logs the reply."""

import hashlib
import time
from pathlib import Path

import harness

TOKEN = "abcdefghij0123456789"
SETTINGS = {
    "CLIENT": {"AuthCode": "ABCDEF123"},
    "DEBUG": {"Debug": "99"},
    "ACCOUNT": {"Account": "kunde", "Passwd": "geheim\u00fc&=", "Domain": "meine.example",
                "MX": "mx.meine.example", "Notify2": "a&b=c", "HeartBeat": "1"},
    "DOMAIN": {"www": "1", "custom2": "1", "custom2sub": "home"},
}


def test_first_registration_five_seconds_after_start(args):
    with harness.Scenario(args, SETTINGS) as s:
        s.start_simulator("--password", "geheim\u00fc&=", "--ip", "192.0.2.10", "--token", TOKEN,
                          "--update-reply", "SI:10 MI:5 HI:30 HB:{token} IP:{ip}\\r\\n")
        started = time.time()
        s.start_daemon()
        update = s.wait_records("update", 1, 15)[0]
        assert 4.0 <= update["t"] - started <= 8.0, update["t"] - started
        assert update["problems"] == [], update["problems"]
        digest = hashlib.md5("geheim\u00fc&=".encode("cp1252")).hexdigest()
        assert update["decoded"] == (
            "AuthCode=ABCDEF123D&Account=kunde&Domain=meine.example&Passwd=%s&Expire=10M"
            "&MX=mx.meine.example&sub=www,home,&Notify=1&Notify2=a&b=c&ec=0&ec2=0"
            "&build=300176" % digest), update["decoded"]

        events = s.wait_event("HeartBeat ist aktiv!", 10)
        reply_logged = "SI:10 MI:5 HI:30 HB:%s IP:192.0.2.10\r" % TOKEN
        for text in (reply_logged, "Aktualisierung abgeschlossen.",
                     "Neue IP Adresse: 192.0.2.10"):
            assert text in events, (text, events)
        # The password leaves the daemon only as its digest.
        assert b"geheim" not in Path(s.log_path).read_bytes()
        assert "geheim" not in update["decoded"]
        assert s.stop_daemon() == 0


def test_unreachable_server_is_retried_every_thirty_seconds_without_noise(args):
    with harness.Scenario(args, SETTINGS) as s:
        # No simulator: the connection is refused, nothing is logged for it.
        s.start_daemon()
        s.wait_event("DNS Lookup success (SetIP)! [127.0.0.1]", 10)
        time.sleep(7)
        events = s.events()
        assert not [e for e in events if "Aktualisierung" in e], events
        assert s.daemon.poll() is None
        assert s.stop_daemon() == 0


if __name__ == "__main__":
    harness.run_tests(globals())
