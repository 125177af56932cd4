"""Self-test of the provider simulator, without the daemon: requests made by hand on
loopback, replies and records checked. The daemon's end-to-end tests trust what the
simulator records, so its reading of the wire must be right on its own."""

import hashlib
import json
import socket
import subprocess
import sys
import time

from harness import Scenario, run_tests, wait_until

PASSWORD = "geheim"
DIGEST = hashlib.md5(PASSWORD.encode()).hexdigest()
# Notify2 holds 0x03, which a shift of 7 turns into a line feed inside the request, and
# Windows-1252 letters that wrap around 0xFF.
PLAIN = ("AuthCode=ABCDEF123D&Account=kunde&Domain=dyn.localhost&Passwd=" + DIGEST +
         "&Expire=10M&sub=www,mail,&Notify=1&Notify2=Gr\xfc\xdf\x03e\xff&ec=0&ec2=2"
         "&build=300176")
TOKEN = "hb0123456789abcdefgh"


def scrambled(plain, shift):
    return bytes((b + shift) % 256 for b in plain.encode("latin-1")) + b"\n"


def exchange(args, data, timeout=5.0, pieces=()):
    """Sends data (cut at the given offsets) on a new connection and returns everything the
    simulator sent back."""
    with socket.create_connection(("127.0.0.1", args.update_port), timeout=timeout) as conn:
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        cuts = [0, *pieces, len(data)]
        for begin, end in zip(cuts, cuts[1:]):
            if begin:
                time.sleep(0.05)
            conn.sendall(data[begin:end])
        reply = b""
        for _ in range(100):
            chunk = conn.recv(4096)
            if not chunk:
                break
            reply += chunk
        return reply


def test_scrambled_update_request_is_decoded_and_answered(args):
    with Scenario(args, with_daemon=False) as s:
        s.start_simulator("--password", PASSWORD)
        request = scrambled(PLAIN, 7)
        # The first piece ends with the line feed that is a scrambled byte of Notify2.
        reply = exchange(args, request, pieces=[request.index(b"\n") + 1])
        assert reply == ("SI:10 MI:5 HI:30 HB:%s IP:192.0.2.10\r\n" % TOKEN).encode(), reply
        (record,) = s.wait_records("update", 1, 5)
        assert record["shift"] == 7, record
        assert record["decoded"] == PLAIN, record["decoded"]
        assert record["problems"] == [], record["problems"]
        assert record["pairs"][7] == ["Notify2", "Gr\xfc\xdf\x03e\xff"], record["pairs"]
        assert len(record["pairs"]) == 11 and record["reply"] == reply.decode("latin-1")


# (what is wrong, plain request, a word of the expected problem)
MALFORMED = [
    ("pairs out of order", PLAIN.replace("Account=kunde&Domain=dyn.localhost",
                                         "Domain=dyn.localhost&Account=kunde"), "out of order"),
    ("a pair renamed", PLAIN.replace("Passwd=", "Xyz="), "pair 4 is 'Xyz', expected 'Passwd'"),
    ("another password", PLAIN.replace(DIGEST, hashlib.md5(b"x").hexdigest()), "md5"),
    ("a too short option", PLAIN.replace("sub=www,mail,", "sub=w,"), "sub is 'w,'"),
    ("Notify out of range", PLAIN.replace("Notify=1", "Notify=256"), "0..255"),
    ("AuthCode in lower case", PLAIN.replace("ABCDEF123D", "abcdef123D"), "AuthCode"),
]


def test_malformed_update_requests_are_recorded_with_their_problem(args):
    with Scenario(args, with_daemon=False) as s:
        s.start_simulator("--password", PASSWORD)
        for n, (_, plain, _) in enumerate(MALFORMED):
            exchange(args, scrambled(plain, 1 + n))
        records = s.wait_records("update", len(MALFORMED), 5)
        for (what, plain, word), record in zip(MALFORMED, records):
            assert record["decoded"] == plain, (what, record["decoded"])
            assert any(word in p for p in record["problems"]), (what, record["problems"])
            assert all(p.startswith("update request: ") for p in record["problems"])


def test_ip_queries_follow_the_script_and_the_address_sequence(args):
    with Scenario(args, with_daemon=False) as s:
        script = s.folder / "script.json"
        script.write_text(json.dumps({"query": [
            "{ip}\n", {"text": "{ip}\n", "action": "split", "split_at": 3, "gap_ms": 50},
            {"action": "close"}]}))
        s.start_simulator("--script", script, "--ip-sequence", "1:198.51.100.7")
        query = b"AuthCode=ABCDEF123D\r\n"
        replies = [exchange(args, query) for _ in range(3)]
        assert replies == [b"192.0.2.10\n", b"198.51.100.7\n", b""], replies
        # The update reply names the address the provider sees now.
        assert b"IP:198.51.100.7\r\n" in exchange(args, scrambled(PLAIN, 3))
        records = s.wait_records("query", 3, 5)
        assert [r["decoded"] for r in records] == ["AuthCode=ABCDEF123D"] * 3
        assert [r["problems"] for r in records] == [[]] * 3
        assert [r["action"] for r in records] == ["reply", "split", "close"]


def test_datagrams_are_recorded(args):
    with Scenario(args, with_daemon=False) as s:
        s.start_simulator()
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            udp.sendto(TOKEN.encode(), ("127.0.0.1", args.heartbeat_port))
            udp.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            udp.sendto(b"HeartBeat ist nicht verf\xfcgbar!",
                       ("127.255.255.255", args.broadcast_port))
        (heartbeat,) = s.wait_records("heartbeat", 1, 5)
        assert heartbeat["decoded"] == TOKEN and heartbeat["problems"] == [], heartbeat
        (broadcast,) = s.wait_records("broadcast", 1, 5)
        assert broadcast["decoded"] == "HeartBeat ist nicht verf\xfcgbar!", broadcast


def test_a_connection_that_sends_nothing_does_not_block_the_next(args):
    with Scenario(args, with_daemon=False) as s:
        s.start_simulator("--conn-timeout", 30)
        with socket.create_connection(("127.0.0.1", args.update_port), timeout=5):
            # Answered while the silent connection is still open.
            assert exchange(args, b"AuthCode=ABCDEF123D\r\n", timeout=5) == b"192.0.2.10\n"
        (empty,) = s.wait_records("empty", 1, 10)
        assert empty["problems"] == ["connection sent nothing"], empty


def test_a_host_off_loopback_is_refused(args):
    done = subprocess.run([sys.executable, args.simulator, "--host", "192.0.2.1",
                           "--update-port", str(args.update_port),
                           "--heartbeat-port", str(args.heartbeat_port)],
                          capture_output=True, text=True, timeout=30)
    assert done.returncode == 2 and "not a loopback address" in done.stderr, done


def test_simulator_ends_cleanly_on_sigterm(args):
    with Scenario(args, with_daemon=False) as s:
        s.start_simulator()
        assert s.stop_simulator() == 0
        wait_until(lambda: "stopped" in s.sim_out.read_text(), 5, "the stop line")


if __name__ == "__main__":
    run_tests(globals())
