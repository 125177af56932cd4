"""End to end, every cycle against the provider simulator: a failed update, the IP query
about five seconds later with a new address, a second registration five seconds after it
that reports the failure, heartbeats at the granted period, and the address lookups."""

import time

import harness

TOKEN = "T0k3n-of-20-chars-xy"
SETTINGS = {
    "CLIENT": {"AuthCode": "ABCDEF123"},
    "DEBUG": {"Debug": "15"},
    "ACCOUNT": {"Account": "kunde", "Passwd": "geheim", "HeartBeat": "1"},
}


def pair(record, key):
    return dict(record["pairs"])[key]


def test_failed_update_query_new_address_and_heartbeat(args):
    with harness.Scenario(args, SETTINGS) as s:
        s.start_simulator("--password", "geheim", "--ip", "192.0.2.44", "--token", TOKEN,
                          "--update-reply", "SI:10 MI:5 C2:Wartung\\r\\n",
                          "--update-reply", "SI:10 MI:5 HI:2 HB:{token} IP:{ip}\\r\\n",
                          "--query-reply", "{ip}\\n")
        s.start_daemon()
        updates = s.wait_records("update", 2, 30)
        query = s.wait_records("query", 1, 5)[0]
        assert [u["problems"] for u in updates] == [[], []], updates
        assert [pair(u, "ec") for u in updates] == ["0", "1"]
        assert 4.0 <= query["t"] - updates[0]["t"] <= 7.0, query["t"] - updates[0]["t"]
        assert 4.0 <= updates[1]["t"] - query["t"] <= 7.0, updates[1]["t"] - query["t"]
        assert bytes.fromhex(query["raw_hex"]) == b"AuthCode=ABCDEF123D\r\n", query["raw_hex"]

        beats = s.wait_records("heartbeat", 3, 12)
        assert all(b["decoded"] == TOKEN for b in beats), beats
        gaps = [b["t"] - a["t"] for a, b in zip(beats, beats[1:])]
        assert all(1.5 <= g <= 2.8 for g in gaps), gaps

        events = s.events()
        for text in ("Aktualisierung FEHLERHAFT!", "IP Adresse ermittelt.",
                     "Neue IP Adresse: 192.0.2.44", "Aktualisierung abgeschlossen.",
                     "HeartBeat ist aktiv!", "DNS Lookup success (HeartBeat)! [127.0.0.1]",
                     "DNS Lookup success (SetIP)! [127.0.0.1]",
                     "DNS Lookup success (MyIP)! [127.0.0.1]"):
            assert text in events, (text, events)
        # Level 99 stays out of the file at the default threshold.
        assert not [e for e in events if e.startswith("[HeartBeat")], events
        assert s.stop_daemon() == 0
        assert s.events()[-1].endswith(" beendet.")


def test_log_broadcasts_reach_the_local_network(args):
    settings = dict(SETTINGS, OPTIONS={"Broadcast": "1"})
    with harness.Scenario(args, settings) as s:
        s.start_simulator("--ip", "192.0.2.44")
        s.start_daemon()
        casts = s.wait_records("broadcast", 1, 10)
        assert casts[0]["decoded"].endswith(" gestartet."), casts
        assert s.stop_daemon() == 0


if __name__ == "__main__":
    harness.run_tests(globals())
