"""Self-test of the provider simulator, without the daemon: requests made by hand on
loopback, replies and records checked. The daemon's end-to-end tests trust what the
simulator records, so its reading of the wire must be right on its own."""

import hashlib
import json
import runpy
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


def simulator_module(args):
    """The simulator's functions, loaded without starting it."""
    return runpy.run_path(args.simulator, run_name="provider_sim")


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


# (reply text, field name, value the daemon reads)
FIELD_EXAMPLES = [
    ("C1:0 IP:192.0.2.7 SI:10", "IP", "192.0.2.7"),
    ("C1:0 IP:192.0.2.7 SI:10", "MI", ""),
    ("M1:Hallo Welt IP:192.0.2.7", "M1", "Hallo Welt"),
    ("C1:12 M1:Wartung um 12:00 Uhr", "M1", "Wartung um"),
    ("DT:12:30 SI:10", "DT", "1"),
    ("SI:10\r\nMI:5\r\n", "SI", "1"),
    ("SI:10\r\nMI:5\r\n", "MI", "5"),
    ("HB::x SI:5", "HB", ":"),
    ("SI:  10  MI:5", "SI", "  10"),
    ("MI:5 SI:10 HIP:1 IP:192.0.2.7", "IP", "1"),
    ("HB:SI:5 SI:10", "SI", "5"),
    ("IP:1 HB:tok\xa0\x85\x1f\t\r\n", "HB", "tok\xa0\x85"),  # only bytes <= 0x20 trail
]


def test_reply_fields_are_read_as_the_daemon_reads_them(args):
    response_field = simulator_module(args)["response_field"]
    for text, name, value in FIELD_EXAMPLES:
        assert response_field(name, text) == value, (text, name, response_field(name, text))


# (scripted update reply, the heartbeat token the daemon holds after reading it)
TOKEN_REPLIES = [
    ({"text": "SI:10 HB:%s IP:{ip}\r\n" % TOKEN, "action": "split", "split_at": 15,
      "gap_ms": 300}, "hb0123"),  # the daemon reads only the first piece
    ("C1:98 M1:Wartung HB:%s IP:{ip}\r\n" % TOKEN[::-1], "hb0123"),  # a status reply
    ("HB: ab cd SI:5 IP:{ip}\r\n", " ab cd"),
    ("HB:ab\0cd IP:{ip}\r\n", "ab"),
]


def test_heartbeats_are_checked_against_the_token_the_daemon_holds(args):
    with Scenario(args, with_daemon=False) as s:
        script = s.folder / "script.json"
        script.write_text(json.dumps({"update": [reply for reply, _ in TOKEN_REPLIES]}))
        s.start_simulator("--script", script)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            for n, (reply, token) in enumerate(TOKEN_REPLIES):
                exchange(args, scrambled(PLAIN, 1 + n))
                udp.sendto(token.encode("latin-1"), ("127.0.0.1", args.heartbeat_port))
                beat = s.wait_records("heartbeat", n + 1, 5)[n]
                assert beat["problems"] == [], (reply, beat)
            udp.sendto(b"abcd", ("127.0.0.1", args.heartbeat_port))
            wrong = s.wait_records("heartbeat", len(TOKEN_REPLIES) + 1, 5)[-1]
            assert wrong["problems"] == ["heartbeat: payload is not the granted token 'ab'"]


def test_a_build_value_of_any_form_is_accepted(args):
    looks_complete = simulator_module(args)["looks_complete"]
    builds = ["", "30b7-rc", "."]  # "." is a file version that loses no dot
    with Scenario(args, with_daemon=False) as s:
        s.start_simulator("--password", PASSWORD)
        for n, build in enumerate(builds):
            request = scrambled(PLAIN.replace("build=300176", "build=" + build), 2 + n)
            assert looks_complete(request), build
            assert exchange(args, request).startswith(b"SI:10 ")
        records = s.wait_records("update", len(builds), 5)
        assert [r["pairs"][-1] for r in records] == [["build", b] for b in builds], records
        assert [r["problems"] for r in records] == [[]] * len(builds), records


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


def received_pieces(args, data, timeout=5.0):
    """The pieces one connection receives after sending data, and whether it was reset."""
    pieces = []
    with socket.create_connection(("127.0.0.1", args.update_port), timeout=timeout) as conn:
        conn.sendall(data)
        try:
            for _ in range(10000):
                chunk = conn.recv(1 << 20)
                if not chunk:
                    return pieces, False
                pieces.append(chunk)
        except ConnectionResetError:
            return pieces, True
    raise AssertionError("the reply did not end")


MIB = 1024 * 1024
# (mode, query reply of the script, bytes in all or "reset", bytes of the first piece or 0
# for any, how the reply begins)
HOSTILE_REPLIES = [
    ("garbage", {"mode": "garbage"}, 4096, 0, b""),
    ("huge", {"mode": "huge", "size": MIB}, MIB, 0, b""),
    ("nul", {"mode": "nul"}, 4096, 0, b"\x00192.0.2.10\n\x00"),
    ("drip", {"mode": "drip", "gap_ms": 150}, 11, 1, b"192.0.2.10\n"),
    ("split", {"mode": "split"}, 11, 3, b"192.0.2.10\n"),
    ("silent", {"mode": "silent", "hold_ms": 300}, 0, 0, b""),
    ("reset", {"mode": "reset"}, "reset", 0, b""),
]


def test_hostile_modes_deliver_what_they_name(args):
    with Scenario(args, with_daemon=False) as s:
        script = s.folder / "script.json"
        script.write_text(json.dumps({"query": [row[1] for row in HOSTILE_REPLIES]}))
        s.start_simulator("--script", script)
        for mode, _, size, first, begins in HOSTILE_REPLIES:
            pieces, reset = received_pieces(args, b"AuthCode=ABCDEF123D\r\n")
            data = b"".join(pieces)
            assert reset == (size == "reset"), (mode, reset)
            assert reset or len(data) == size, (mode, len(data))
            assert data.startswith(begins), (mode, data[:20])
            assert not first or len(pieces[0]) == first, (mode, [len(p) for p in pieces])
            if mode in ("garbage", "huge"):
                assert 0 not in data and b":" not in data, mode
        records = s.wait_records("query", len(HOSTILE_REPLIES), 5)
        assert [r.get("reply_size") for r in records] == [4096, MIB, 4096, 11, 11, None, None]


# (options the simulator must refuse, a word of its usage error)
BAD_OPTIONS = [
    (["--host", "192.0.2.1"], "not a loopback address"),
    (["--password", "geheim\u0100"], "Windows-1252"),
    (["--update-mode", "loud"], "not one of"),
    (["--query-mode", "huge:1G"], "number of bytes"),
]


def test_bad_options_are_refused_with_a_usage_error(args):
    for options, word in BAD_OPTIONS:
        done = subprocess.run([sys.executable, args.simulator, *options,
                               "--update-port", str(args.update_port),
                               "--heartbeat-port", str(args.heartbeat_port)],
                              capture_output=True, text=True, timeout=30)
        assert done.returncode == 2 and word in done.stderr, (options, done)
        assert "Traceback" not in done.stderr, done.stderr


def test_simulator_ends_cleanly_on_sigterm(args):
    with Scenario(args, with_daemon=False) as s:
        s.start_simulator()
        assert s.stop_simulator() == 0
        wait_until(lambda: "stopped" in s.sim_out.read_text(), 5, "the stop line")


if __name__ == "__main__":
    run_tests(globals())
