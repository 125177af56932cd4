#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/ from the worked
examples of the tests. Run it again after changing a target's input layout."""
import pathlib
import shutil

HERE = pathlib.Path(__file__).resolve().parent
TOKEN = b"abcdefghij0123456789"

REPLIES = {
    "fields": b"C1:0 IP:192.0.2.7 SI:10",
    "heartbeat_grant": b"SI:10 MI:5 HI:30 HB:" + TOKEN + b" IP:192.0.2.7\r\n",
    "message_with_blank": b"M1:Hallo Welt IP:192.0.2.7",
    "message_with_colon": b"C1:12 M1:Wartung um 12:00 Uhr",
    "value_without_blank": b"DT:12:30 SI:10",
    "comma_separated": b"SI:10,MI:5",
    "line_separated": b"SI:10\r\nMI:5\r\n",
    "empty_value": b"C1: IP:192.0.2.7",
    "value_is_colon": b"HB::x SI:5",
    "blanks_before_value": b"SI:  10  MI:5",
    "name_inside_name": b"MI:5 SI:10 HIP:1 IP:192.0.2.7",
    "field_in_value": b"HB:SI:5 SI:10",
    "repeated_field": b"SI:10 SI:20",
    "controls_only": b"SI: \t\r\n",
    "windows_1252": b"SI:\xe4\xf6 MI:1",
    "zero_byte": b"IP:192.0.2.7 SI:10\x00MI:5\n",
    "query_reply": b"192.0.2.7\r\n",
    "hex_dollar": b"$1E",
    "hex_0x_top_bit": b"0xFFFFFFFF",
    "lowest": b"-2147483648",
    "highest": b"2147483647",
    "signed_hex": b"-$10",
    "blank_hex": b" $1F",
    "dots_of_the_build": b"3.0.0.176",
}

# Steps of fuzz_client_replies: operation numbers as in FuzzClientReplies.cpp (Op).
ADVANCE, ADVANCE_EXACTLY, RUN, CONNECT, DELIVER, DELIVER_LONG, PEER_CLOSE = range(7)
FAIL_RECEIVE, FAIL_CLOSE, FAIL_CONNECT, LOOKUP, DESKTOP, REWRITE = range(7, 13)
DURATION = {0: 0, 1: 1, 999: 2, 1000: 3, 2000: 4, 4999: 5, 5000: 6, 25000: 7, 30000: 8,
            60000: 9, 300000: 10, 600000: 11}
SET_IP, MY_IP = 0, 1
CODE = {0: 0, 10061: 2, 10060: 4}


def advance(ms):
    return bytes([ADVANCE, DURATION[ms]])


def connect(sock, code=0):
    """The attempt ends, and its handler runs."""
    return bytes([CONNECT, sock | CODE[code], RUN])


def deliver(sock, data):
    if len(data) < 256:
        return bytes([DELIVER, sock, len(data)]) + data
    return bytes([DELIVER_LONG, sock, len(data) >> 8, len(data) & 255]) + data


def lookup(sock_index, address=None):
    if address is None:
        return bytes([LOOKUP, sock_index | 4, 0, 0, 0, 0])
    return bytes([LOOKUP, sock_index]) + bytes(address)


def register(reply, settings=0):
    """Start, first tick, accepted connection, the reply after two seconds."""
    return bytes([settings]) + advance(5000) + connect(SET_IP) + advance(2000) + \
        deliver(SET_IP, reply) + bytes([RUN])


GRANT = b"SI:10 MI:5 HI:30 HB:" + TOKEN + b" IP:192.0.2.7\r\n"
SCRIPTS = {
    "registered_then_queried": register(GRANT) + advance(300000) + connect(MY_IP) +
    deliver(MY_IP, b"198.51.100.4\n") + bytes([RUN]) + advance(5000) + connect(SET_IP) +
    deliver(SET_IP, b"IP:198.51.100.4 SI:10 MI:5\n") + advance(60000),
    "reply_in_two_pieces": bytes([0]) + advance(5000) + connect(SET_IP) +
    deliver(SET_IP, b"SI:10 IP:192.0.2.7 ") + deliver(SET_IP, b"MI:5 HI:30\n") + bytes([RUN]),
    "zero_byte": register(b"IP:192.0.2.7 SI:10\x00MI:5\n") + advance(600000),
    "coded_answer": register(b"C1:98 M1:Wartung\n") + advance(600000) + advance(300000),
    "failure_reply": register(b"SI:5 MI:7\r\n", settings=1) + advance(30000) + advance(30000),
    "ten_bytes": register(b"SI:5 MI:7\n") + advance(30000),
    "failed_receive": bytes([0]) + advance(5000) + connect(SET_IP) +
    bytes([FAIL_RECEIVE, SET_IP]) + deliver(SET_IP, b"IP:192.0.2.7 SI:10 MI:5\n") + advance(30000),
    "refused_then_hanging": bytes([0]) + advance(5000) + connect(SET_IP, 10061) + bytes([RUN]) +
    advance(30000) + bytes([FAIL_CLOSE, SET_IP, FAIL_CONNECT, SET_IP]) + advance(30000),
    "peer_closes_first": bytes([0]) + advance(5000) + connect(SET_IP) +
    bytes([PEER_CLOSE, SET_IP]) + advance(30000) + connect(SET_IP) + deliver(SET_IP, GRANT),
    "lookups_in_any_order": bytes([0]) + advance(1000) + lookup(2, [10, 0, 0, 9]) + lookup(0) +
    lookup(1, [10, 0, 0, 8]) + advance(5000) + connect(SET_IP) + deliver(SET_IP, GRANT),
    "heartbeat_withdrawn": register(b"HB:" + TOKEN + b" HI:30 SI:1 IP:192.0.2.7\n") +
    advance(60000) + connect(SET_IP) + deliver(SET_IP, b"HB:" + TOKEN + b" HI:60 SI:1\n") +
    advance(60000),
    "desktop_client_pause": register(GRANT) + bytes([DESKTOP, 1]) + advance(30000) +
    bytes([DESKTOP, 0]) + advance(30000) + connect(SET_IP) + deliver(SET_IP, GRANT),
    "query_replies": register(GRANT) + advance(300000) + connect(MY_IP) +
    deliver(MY_IP, b"192.0.") + deliver(MY_IP, b"2.10\n") + advance(30000) + connect(MY_IP) +
    deliver(MY_IP, b"abcdefghijklmnop\n") + advance(30000) + connect(MY_IP) +
    deliver(MY_IP, b"") + deliver(MY_IP, b"1.2.3.\n"),
    "long_token": register(b"HB:" + b"h" * 300 + b" DT:" + b"d" * 300 + b" SI:10\r\n"),
    "settings_change": register(GRANT, settings=3) + bytes([REWRITE, 2]) + advance(600000) +
    bytes([REWRITE, 0]) + advance(30000) + connect(SET_IP) + deliver(SET_IP, b"x" * 300),
}

ACCOUNT = b"[ACCOUNT]\r\nAccount=kunde\r\nPasswd=geheim\r\n"
SETTINGS = {
    "client": b"[CLIENT]\r\nAuthCode=ABCDEF123\r\n[DEBUG]\r\nDebug=99\r\n" + ACCOUNT +
    b"HeartBeat=1\r\n[DOMAIN]\r\nwww=1\r\ncustom1=1\r\ncustom1sub=shop\r\n",
    "letter_case": b"[aCCount]\npasswd=geheim\n[client]\nauthcode=XYZABC007\n",
    "windows_1252": b"[ACCOUNT]\r\nAccount=m\xfcller\r\nMX=a\r\n",
    "blanks": b"  [ ACCOUNT ] \n \tDomain \t=  a b \t\n",
    "equals_in_value": b"[ACCOUNT]\nPasswd=a=b\n",
    "no_line_end": b"[ACCOUNT]\nPasswd=x",
    "first_wins": b"[A]\nk=first\n[B]\n[A]\nk=second\n",
    "comments": b"[A]\n;k=semicolon\n  # k=hash\nk=real\n",
    "before_any_section": b"k=orphan\n[A]\nk\n[]\n=v\n[open\nx=1\n",
    "long_value": b"[A]\nk=" + (b"0123456789k=" * 360)[:4300] + b"\nafter=ok\n",
    # the CR is the last byte a line keeps
    "overlong_line": b"[A]\nk=" + b"v" * 8189 + b"\r\nafter=ok\n",
    # the line's last kept byte is the value's only one
    "long_key": b"[A]\n" + b"k" * 8190 + b"=v\nafter=ok\n",
    "many_keys": b"[A]\n" + b"".join(b"k%d=%d\n" % (i, i) for i in range(1030)),
    "bare_cr": b"[A]\r\nk=v\r\r\nj=\rw\r\n\x00[B]\x00\n",
}
SAMPLE_SETTINGS = HERE.parent / "packaging" / "pellmoray.ini"

SWITCHES = {
    "install": b"PellmorayD\x00-install",
    "silent_uninstall": b"PellmorayD\x00/Silent\x00-uninstall",
    "mixed_case": b"PellmorayD\x00-uNiNsTaLl\x00x\x00/silent",
    "near_misses": b"PellmorayD\x00---install\x00-installed\x00install\x00//install",
    "install_wins": b"PellmorayD\x00-UNINSTALL\x00/install",
    "program_name_only": b"/install",
    "check": b"PellmorayD\x00/Check",
    "help_wins": b"PellmorayD\x00-check\x00-install\x00-version\x00-HELP",
    "version_over_install": b"PellmorayD\x00/install\x00-Version",
    "two_dashes": b"PellmorayD\x00--Check\x00---check\x00--\x00-?",
    "lookup_child": b"PellmorayD\x00--pellmoray-lookup-ipv4\x00-install",
}


def write(target, seeds):
    folder = HERE / "corpus" / target
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


def main():
    write("fuzz_reply_fields", REPLIES)
    # Every script ends by running what its last steps queued.
    write("fuzz_client_replies", {name: s + bytes([RUN]) for name, s in SCRIPTS.items()})
    write("fuzz_ini_file", dict(SETTINGS, sample=SAMPLE_SETTINGS.read_bytes()))
    write("fuzz_switches", SWITCHES)


if __name__ == "__main__":
    main()
