#!/usr/bin/env python3
"""Provider simulator: a loopback stand-in for the provider's update and heartbeat servers.

Answers update requests and IP queries on one TCP port, takes heartbeat datagrams on a UDP
port and, when asked, records the daemon's log broadcasts. Every exchange is checked for
its form and written as one JSON line to the record file, so tests and people can see
exactly what the daemon sent and what it got back.

Replies are scripted (--update-reply, --query-reply or --script); the last reply of a list
repeats. Reply texts may name {ip} (the current address) and {token} (the heartbeat token).
Heartbeats are checked against the token the daemon keeps from the update replies it could
read: the first piece of a split reply, up to a zero byte, and only replies without "C1";
after a padded reply (below) that token depends on timing, and heartbeats go unchecked.

A reply may also be hostile, on either exchange: --update-mode and --query-mode name one of
these modes (NAME or NAME:BYTES, e.g. huge:1M), and a script item may name one as "mode" and
change any of its keys. Each mode starts from the exchange's normal reply:
  normal   the normal reply
  garbage  4 KiB of pseudo-random bytes, never a zero byte nor a colon (so no field)
  huge     64 MiB of such bytes, sent as fast as the peer takes them
  nul      a zero byte, the normal reply, zero bytes up to 4 KiB: the daemon reads nothing
  silent   no reply; the connection stays open until the peer closes it (40 s at most)
  drip     the normal reply one byte at a time, 500 ms apart
  reset    no reply; the connection ends with a reset (an item's text is sent before it)
  split    the normal reply in two pieces, cut after 3 bytes, 300 ms apart
A script item pads its text with "fill" bytes up to "size": the text again, garbage or nul.

Record lines (--record) are JSON objects: t (unix time), kind ("update", "query",
"heartbeat", "broadcast"; "empty" for a connection that sent nothing, "refused" for one
over the limit), peer, raw_hex (the bytes received), and for the exchanges: shift, decoded
(the plain text; bytes as code points 0..255), pairs ([key, value] of an update request),
problems (what breaks the wire format), action and reply (the text sent, null if none;
of a padded reply the text before its filler) and reply_size (all bytes of the reply).
"""

import argparse
import codecs
import difflib
import hashlib
import ipaddress
import json
import random
import re
import selectors
import signal
import socket
import struct
import sys
import threading
import time
import warnings

UPDATE_KEYS = ["AuthCode", "Account", "Domain", "Passwd", "Expire", "ExpireIP", "ExpireURL",
               "MX", "MXbak", "sub", "Notify", "Notify2", "ec", "ec2", "build"]
# Optional pairs travel only when their value is longer than this many bytes.
OPTIONAL_MIN_LENGTH = {"ExpireIP": 7, "ExpireURL": 5, "MX": 4, "MXbak": 4, "sub": 3}
ANY_PAIR_SPLIT = re.compile("&")
# A value may itself hold "&"; read so, a pair starts only where a known key and "=" follow.
PAIR_SPLIT = re.compile("&(?=(?:%s)=)" % "|".join(UPDATE_KEYS))
CLIENT_CODE = re.compile(r"[A-Z]{6}[0-9]{3}D?\Z")
DIGEST = re.compile(r"[0-9a-f]{32}\Z")
TOKEN_LIMIT = 255  # bytes of "HB" that the daemon keeps
# Trailing bytes that never belong to a field value: blanks and control bytes only, not
# what Python counts as white space (0x85, 0xA0, 0x1C..0x1F are value bytes here).
FIELD_TAIL = "".join(chr(b) for b in range(0x21))

MAX_REQUEST = 64 * 1024
MAX_CONNECTIONS = 32
IDLE_END = 0.2  # a request that ends in a line feed is over once the peer pauses this long
ACTIONS = ("reply", "close", "silent", "split", "reset", "drip")
# What pads a reply's text up to its "size": the text again, garbage or zero bytes.
FILLS = ("repeat", "garbage", "nul")
ITEM_KEYS = {"text", "action", "delay_ms", "split_at", "gap_ms", "hold_ms", "size", "fill"}
MIB = 1024 * 1024
SEND_CHUNK = 64 * 1024
SEND_PATIENCE = 5.0  # seconds a reply waits for a peer that takes no more bytes
# Garbage keeps clear of the zero byte, which would cut the reply short, and of the colon,
# which could make a field of it.
GARBAGE_TABLE = bytes(range(256)).replace(b"\0", b"\x01").replace(b":", b";")

DEFAULT_IP = "192.0.2.10"
DEFAULT_TOKEN = "hb0123456789abcdefgh"
DEFAULT_UPDATE_REPLY = "SI:10 MI:5 HI:30 HB:{token} IP:{ip}\r\n"
DEFAULT_QUERY_REPLY = "{ip}\n"

# Hostile replies by name; each takes the exchange's normal reply text.
MODES = {
    "normal": lambda normal: {"text": normal},
    "garbage": lambda normal: {"text": "", "size": 4096, "fill": "garbage"},
    "huge": lambda normal: {"text": "", "size": 64 * MIB, "fill": "garbage"},
    "nul": lambda normal: {"text": "\0" + normal, "size": 4096, "fill": "nul"},
    "silent": lambda normal: {"action": "silent"},
    "drip": lambda normal: {"text": normal, "action": "drip", "gap_ms": 500},
    "reset": lambda normal: {"action": "reset"},
    "split": lambda normal: {"text": normal, "action": "split", "split_at": 3, "gap_ms": 300},
}
SIZE_UNITS = {"": 1, "K": 1024, "M": MIB}


class UsageError(Exception):
    pass


# ---------------------------------------------------------------------------------------
# Reply scripts


def with_mode(raw, where, normal):
    """A script entry that names a mode: the mode's keys, then the entry's own."""
    name = raw.get("mode")
    if name not in MODES:
        raise UsageError("%s: mode %r is not one of %s" % (where, name, tuple(MODES)))
    own = {k: v for k, v in raw.items() if k != "mode"}
    return dict(MODES[name](normal), **own)


def reply_item(raw, where, normal=""):
    """Turns one script entry (a text or an object) into a checked reply item."""
    if isinstance(raw, str):
        raw = {"text": raw}
    if not isinstance(raw, dict):
        raise UsageError("%s: a reply is a text or an object, not %r" % (where, raw))
    if "mode" in raw:
        raw = with_mode(raw, where, normal)
    unknown = set(raw) - ITEM_KEYS
    if unknown:
        raise UsageError("%s: unknown reply keys %s" % (where, sorted(unknown)))
    item = {"text": raw.get("text", ""), "action": raw.get("action", "reply"),
            "delay_ms": raw.get("delay_ms", 0), "split_at": raw.get("split_at", 1),
            "gap_ms": raw.get("gap_ms", 200), "hold_ms": raw.get("hold_ms", 40000),
            "size": raw.get("size", 0), "fill": raw.get("fill", "repeat")}
    if item["action"] not in ACTIONS:
        raise UsageError("%s: action %r is not one of %s" % (where, item["action"], ACTIONS))
    if item["fill"] not in FILLS:
        raise UsageError("%s: fill %r is not one of %s" % (where, item["fill"], FILLS))
    try:
        item["text"].encode("latin-1")
    except (AttributeError, UnicodeEncodeError):
        raise UsageError("%s: reply text must be a text of byte values 0..255" % where)
    for key in ("delay_ms", "split_at", "gap_ms", "hold_ms", "size"):
        if not isinstance(item[key], int) or item[key] < 0:
            raise UsageError("%s: %s must be a whole number >= 0" % (where, key))
    if item["fill"] == "repeat" and item["size"] and not item["text"]:
        raise UsageError("%s: an empty text cannot be repeated up to a size" % where)
    return item


def parse_mode(value, where):
    """NAME or NAME:BYTES of --update-mode and --query-mode; BYTES may end in K or M."""
    name, sep, size = value.partition(":")
    raw = {"mode": name}
    if sep:
        m = re.fullmatch(r"([0-9]+)([KM]?)", size)
        if not m:
            raise UsageError("%s %r: the size is a number of bytes, e.g. 4096, 64K or 1M"
                             % (where, value))
        raw["size"] = int(m.group(1)) * SIZE_UNITS[m.group(2)]
    return raw


def unescape_cli(text, where):
    """Command-line replies understand Python escapes such as \\r\\n and \\xFC."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # an unknown escape is a typing error, not text
            return codecs.decode(text.encode("latin-1", "backslashreplace"), "unicode_escape")
    except (UnicodeDecodeError, DeprecationWarning) as e:
        raise UsageError("%s: bad escape in %r (%s)" % (where, text, e))


class ReplyScript:
    """Hands out replies in order; the last one repeats for ever."""

    def __init__(self, items):
        self._items = items
        self._next = 0
        self._lock = threading.Lock()

    def take(self):
        with self._lock:
            item = self._items[min(self._next, len(self._items) - 1)]
            self._next += 1
            return item


def load_scripts(opts):
    update, query = [DEFAULT_UPDATE_REPLY], [DEFAULT_QUERY_REPLY]
    if opts.script:
        try:
            with open(opts.script, encoding="utf-8") as f:
                script = json.load(f)
        except (OSError, ValueError) as e:
            raise UsageError("--script %s: %s" % (opts.script, e))
        if not isinstance(script, dict) or set(script) - {"update", "query"}:
            raise UsageError('--script: expected {"update": [...], "query": [...]}')
        update = script.get("update") or update
        query = script.get("query") or query
        if not isinstance(update, list) or not isinstance(query, list):
            raise UsageError("--script: update and query must be lists")
    update = cli_replies(opts.update, "update") or update
    query = cli_replies(opts.query, "query") or query
    return (checked_script(update, "update reply", DEFAULT_UPDATE_REPLY),
            checked_script(query, "query reply", DEFAULT_QUERY_REPLY))


def cli_replies(entries, exchange):
    """Script entries from --<exchange>-reply and --<exchange>-mode, in the order given."""
    replies = []
    for kind, value in entries or []:
        where = "--%s-%s" % (exchange, kind)
        replies.append(unescape_cli(value, where) if kind == "reply"
                       else parse_mode(value, where))
    return replies


def checked_script(entries, where, normal):
    return ReplyScript([reply_item(r, "%s %d" % (where, i + 1), normal)
                        for i, r in enumerate(entries)])


class AddressPlan:
    """The address the provider sees; it may change after a number of answered queries."""

    def __init__(self, first, steps):
        self._first = first
        self._steps = sorted(steps)  # (queries answered, address)
        self._answered = 0
        self._lock = threading.Lock()

    def current(self):
        with self._lock:
            return self._address_now()

    def answer_query(self):
        """The address for this query; counts it as answered."""
        with self._lock:
            address = self._address_now()
            self._answered += 1
            return address

    def _address_now(self):
        address = self._first
        for after, step_address in self._steps:
            if self._answered >= after:
                address = step_address
        return address


def parse_ip_steps(values):
    steps = []
    for value in values or []:
        count, sep, address = value.partition(":")
        if not sep or not count.isdigit() or not address:
            raise UsageError("--ip-sequence %r: expected N:ADDRESS, e.g. 2:192.0.2.20" % value)
        steps.append((int(count), address))
    return steps


# ---------------------------------------------------------------------------------------
# Checking what the client sent


def split_pairs(text, splitter):
    pairs = []
    for part in splitter.split(text) if text else []:
        key, sep, value = part.partition("=")
        pairs.append([key, value] if sep else [part, None])
    return pairs


def order_problems(pairs):
    keys = [k for k, _ in pairs]
    expected = [k for k in UPDATE_KEYS if k not in OPTIONAL_MIN_LENGTH or k in keys]
    problems = []
    matcher = difflib.SequenceMatcher(None, keys, expected, autojunk=False)
    for op, i1, i2, j1, j2 in matcher.get_opcodes():
        for n in range(max(i2 - i1, j2 - j1)) if op != "equal" else ():
            i, j = i1 + n, j1 + n
            if i < i2 and j < j2:
                problems.append("pair %d is '%s', expected '%s'" % (i + 1, keys[i], expected[j]))
            elif i < i2:
                problems.append("pair %d is '%s', %s" % (i + 1, keys[i], "out of order"
                                if keys[i] in UPDATE_KEYS else "not a key of the request"))
            elif expected[j] not in keys:
                problems.append("pair '%s' is missing" % expected[j])
    for key, value in pairs:
        if value is None:
            problems.append("pair '%s' has no '='" % key)
    return problems


def is_uint32_text(text):
    """IntToText form: decimal digits, no sign, no leading zero, at most 2^32-1."""
    return bool(re.fullmatch(r"0|[1-9][0-9]*", text)) and int(text) <= 0xFFFFFFFF


def value_problems(values, password_digest):
    problems = []

    def need(key, ok, what):
        if key in values and values[key] is not None and not ok(values[key]):
            problems.append("%s is '%s', expected %s" % (key, values[key], what))

    need("AuthCode", CLIENT_CODE.match, "six capitals, three digits and an optional 'D'")
    need("Passwd", DIGEST.match, "32 lower-case hexadecimal digits")
    if password_digest is not None:
        need("Passwd", lambda v: v == password_digest, "md5 of the password " + password_digest)
    need("Expire", lambda v: v.endswith("M") and is_uint32_text(v[:-1]), "digits and 'M'")
    need("Notify", lambda v: is_uint32_text(v) and int(v) <= 255, "a number 0..255")
    need("ec", is_uint32_text, "a decimal count")
    need("ec2", is_uint32_text, "a decimal count")
    need("build", lambda v: "&" not in v, "the file version text without '&'")
    need("sub", lambda v: v.endswith(","), "comma-terminated items")
    for key, least in OPTIONAL_MIN_LENGTH.items():
        need(key, lambda v, n=least: len(v.encode("latin-1")) >= n,
             "to be left out when shorter than %d bytes" % least)
    return problems


def judge_pairs(pairs, password_digest):
    problems = order_problems(pairs)
    values = {}
    for key, value in pairs:
        if key in values:
            problems.append("pair '%s' occurs more than once" % key)
        values.setdefault(key, value)
    return problems + value_problems(values, password_digest)


def check_update(text, has_line_feed, password_digest):
    """Pairs and problems, reading the text the way that explains it with fewest problems."""
    readings = []
    for splitter in (ANY_PAIR_SPLIT, PAIR_SPLIT):
        pairs = split_pairs(text, splitter)
        readings.append((pairs, judge_pairs(pairs, password_digest)))
    pairs, problems = min(readings, key=lambda r: len(r[1]))
    if not has_line_feed:
        problems.append("no line feed at the end")
    return pairs, problems


def check_query(raw):
    problems = []
    if not raw.endswith(b"\r\n"):
        problems.append("not ended by CR LF")
    line = raw[:-2] if raw.endswith(b"\r\n") else raw.rstrip(b"\r\n")
    text = line.decode("latin-1")
    key, sep, code = text.partition("=")
    if key != "AuthCode" or not sep:
        problems.append("line is '%s', expected 'AuthCode=<code>'" % text)
    elif not CLIENT_CODE.match(code):
        problems.append("AuthCode is '%s', expected six capitals, three digits and an "
                        "optional 'D'" % code)
    return text, problems


def descramble(raw):
    """(shift, plain text, ended by line feed) of a scrambled update request."""
    has_line_feed = raw.endswith(b"\n")
    body = raw[:-1] if has_line_feed else raw
    shift = (raw[0] - 0x41) % 256
    plain = bytes((b - shift) % 256 for b in body)
    return shift, plain.decode("latin-1"), has_line_feed


def looks_complete(raw):
    """A scrambled request is over when its last pair, build=, has arrived with the line feed.
    The build value is the file version text and may take any form, even none."""
    if not raw.endswith(b"\n"):
        return False
    _, text, _ = descramble(raw)
    return text.rsplit("&", 1)[-1].startswith("build=")


# ---------------------------------------------------------------------------------------
# Reading replies as the daemon reads them


def response_field(name, text):
    """The value of a NAME:value field of a reply (latin-1 text), found and cut exactly as
    the daemon does, quirks included: the first "NAME:" anywhere counts, and a value ends
    at the last blank before the next colon."""
    found = text.find(name + ":")
    if found < 0:
        return ""
    value = text[found + len(name) + 1:]
    colon = value.find(":")
    if colon >= 0:
        value = value[:colon + 1]
        blank = value.rfind(" ")
        value = value[:blank + 1] if blank >= 0 else value[:1]
    return value.rstrip(FIELD_TAIL)


def first_read(item, data):
    """The bytes of a reply that wait at the daemon's first read (it never reads again), or
    None when that depends on how much of a padded reply has arrived by then."""
    cut = {"split": item["split_at"], "drip": 1}.get(item["action"], 0)
    if 0 < cut <= len(data):
        return data[:cut]
    if item["size"] > len(data) and item["fill"] != "nul":
        return None
    return data


def sends_bytes(item):
    return item["action"] in ("reply", "split", "drip") or (
        item["action"] == "reset" and (item["text"] or item["size"]))


def reply_size(item, data):
    return max(len(data), item["size"])


def garbage_block():
    """SEND_CHUNK bytes of garbage, the same in every run."""
    return random.Random(0x5EED).randbytes(SEND_CHUNK).translate(GARBAGE_TABLE)


def reply_pieces(item, data):
    """The bytes of a reply in pieces of at most SEND_CHUNK: its text, then its filler."""
    for start in range(0, len(data), SEND_CHUNK):
        yield data[start:start + SEND_CHUNK]
    left = item["size"] - len(data)
    if left <= 0:
        return
    if item["fill"] == "repeat":
        block = data * max(1, SEND_CHUNK // len(data))
    else:
        block = garbage_block() if item["fill"] == "garbage" else bytes(SEND_CHUNK)
    while left > 0:
        piece = block[:left]
        left -= len(piece)
        yield piece


class PieceReader:
    """Reads a stream of pieces in portions of a chosen length."""

    def __init__(self, pieces):
        self._pieces = pieces
        self._buffer = b""

    def read(self, count):
        while len(self._buffer) < count:
            piece = next(self._pieces, None)
            if piece is None:
                break
            self._buffer += piece
        portion, self._buffer = self._buffer[:count], self._buffer[count:]
        return portion


def token_after_reply(data, kept):
    """The heartbeat token the daemon holds after reading data as an update reply."""
    if not data:
        return kept  # nothing waiting: the daemon reads nothing and keeps its token
    text = data.split(b"\0", 1)[0].decode("latin-1")
    if response_field("C1", text):
        return kept  # a status reply: its other fields are never read
    return response_field("HB", text)[:TOKEN_LIMIT]


# ---------------------------------------------------------------------------------------
# Output


class Recorder:
    """JSON lines for programs, short lines for people; both flushed at once."""

    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8") if path else None
        self._lock = threading.Lock()

    def write(self, record):
        record = dict(record, t=time.time())
        with self._lock:
            if self._file:
                self._file.write(json.dumps(record) + "\n")
                self._file.flush()
            say(summary(record))
            for problem in record.get("problems", []):
                print(problem, file=sys.stderr, flush=True)

    def close(self):
        if self._file:
            self._file.close()


def shown(text, limit=300):
    """Windows-1252 bytes held as latin-1 text, made readable with escapes for controls."""
    raw = text.encode("latin-1")
    readable = raw.decode("cp1252", "replace")
    readable = "".join(c if c >= " " else "\\x%02x" % ord(c) for c in readable)
    return readable if len(readable) <= limit else readable[:limit] + "..."


def summary(record):
    kind, peer = record["kind"], record.get("peer", "")
    line = "%s %-9s %s" % (time.strftime("%H:%M:%S"), kind, peer)
    if kind == "update":
        line += " shift %s: %s" % (record.get("shift"), shown(record.get("decoded", "")))
    elif kind in ("query", "heartbeat", "broadcast"):
        line += ": %s" % shown(record.get("decoded", ""))
    if "reply" in record:
        reply = record["reply"]
        padded = record.get("reply_size", 0) > len(reply or "")
        line += " -> %s" % (record["action"] if reply is None else "'%s'%s (%s)" % (
            shown(reply), " and filler, %d bytes" % record["reply_size"] if padded else "",
            record["action"]))
    if record.get("problems"):
        line += " [%d problem(s)]" % len(record["problems"])
    return line


def say(text):
    print(text, flush=True)


# ---------------------------------------------------------------------------------------
# TCP: update requests and IP queries on one port


class Provider:
    def __init__(self, opts, recorder):
        self.opts = opts
        self.recorder = recorder
        self.update_script, self.query_script = load_scripts(opts)
        self.addresses = AddressPlan(opts.ip, parse_ip_steps(opts.ip_sequence))
        self.password_digest = (hashlib.md5(opts.password.encode("cp1252")).hexdigest()
                                if opts.password is not None else None)
        self.granted_token = None
        self.stopping = threading.Event()
        self.slots = threading.BoundedSemaphore(MAX_CONNECTIONS)

    # -- connections --

    def on_accept(self, listener):
        conn, peer = listener.accept()
        if not self.slots.acquire(blocking=False):
            conn.close()
            self.recorder.write({"kind": "refused", "peer": "%s:%d" % peer, "problems": [
                "connection refused: more than %d at once" % MAX_CONNECTIONS]})
            return
        threading.Thread(target=self.serve_connection, args=(conn, peer), daemon=True).start()

    def serve_connection(self, conn, peer):
        try:
            with conn:
                self.answer_connection(conn, "%s:%d" % peer)
        except OSError as e:
            say("connection from %s:%d ended before the reply was delivered: %s"
                % (peer[0], peer[1], e))
        finally:
            self.slots.release()

    def answer_connection(self, conn, peer):
        deadline = time.monotonic() + self.opts.conn_timeout
        raw = self.read_request(conn, deadline)
        if not raw:
            self.recorder.write({"kind": "empty", "peer": peer, "raw_hex": "",
                                 "problems": ["connection sent nothing"]})
            return
        if raw[0] == 0x41 and b"&" not in raw:
            record, script = self.query_record(raw), self.query_script
        else:
            record, script = self.update_record(raw), self.update_script
        record["peer"] = peer
        item = script.take()
        text = self.reply_text(item, record["kind"])
        data = text.encode("latin-1")
        record["action"] = item["action"]
        record["reply"] = text if sends_bytes(item) else None
        if record["reply"] is not None:
            record["reply_size"] = reply_size(item, data)
            if record["kind"] == "update":
                self.note_token(first_read(item, data))
        self.recorder.write(record)
        self.deliver(conn, item, data)

    def read_request(self, conn, deadline):
        """Bytes of one request: a query line, or a scrambled request and its line feed."""
        raw = b""
        while len(raw) < MAX_REQUEST and not self.stopping.is_set():
            left = deadline - time.monotonic()
            if left <= 0:
                break
            quiet = raw.endswith(b"\n")
            conn.settimeout(min(left, IDLE_END) if quiet else min(left, 0.5))
            try:
                chunk = conn.recv(MAX_REQUEST - len(raw))
            except socket.timeout:
                if quiet:
                    break
                continue
            except OSError:  # a reset ends the request like a close
                break
            if not chunk:
                break
            raw += chunk
            if (raw[0] == 0x41 and raw.endswith(b"\r\n")) or looks_complete(raw):
                break
        return raw

    def query_record(self, raw):
        text, problems = check_query(raw)
        problems = ["IP query: " + p for p in problems]
        return {"kind": "query", "raw_hex": raw.hex(), "shift": 0, "decoded": text,
                "pairs": [], "problems": problems}

    def update_record(self, raw):
        shift, text, has_line_feed = descramble(raw)
        pairs, problems = check_update(text, has_line_feed, self.password_digest)
        if not 1 <= shift <= 25:
            problems.insert(0, "shift %d is outside 1..25 (first byte 0x%02x)" % (shift, raw[0]))
        if len(raw) >= MAX_REQUEST:
            problems.append("request reached the %d-byte limit" % MAX_REQUEST)
        problems = ["update request: " + p for p in problems]
        return {"kind": "update", "raw_hex": raw.hex(), "shift": shift, "decoded": text,
                "pairs": pairs, "problems": problems}

    def reply_text(self, item, kind):
        ip = self.addresses.answer_query() if kind == "query" else self.addresses.current()
        return item["text"].replace("{ip}", ip).replace("{token}", self.opts.token)

    def note_token(self, data):
        # A reply whose first read cannot be known leaves the token unknown: not checked.
        self.granted_token = None if data is None else token_after_reply(data,
                                                                         self.granted_token)

    def deliver(self, conn, item, data):
        self.pause(item["delay_ms"] / 1000.0)
        action = item["action"]
        conn.settimeout(SEND_PATIENCE)
        reader = PieceReader(reply_pieces(item, data))
        if action == "split":
            conn.sendall(reader.read(item["split_at"]))
            self.pause(item["gap_ms"] / 1000.0)
        elif action == "drip":
            self.drip(conn, reader, item["gap_ms"] / 1000.0)
        elif action == "silent":
            self.wait_for_peer_close(conn, item["hold_ms"] / 1000.0)
            return
        if action in ("reply", "split", "reset"):
            self.send_rest(conn, reader)
        if action == "reset":
            # Linger on with time 0: closing sends a reset instead of an orderly end.
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        # An orderly close; the client, having read the reply, has often reset already.
        try:
            conn.shutdown(socket.SHUT_WR)
        except OSError:
            return
        self.wait_for_peer_close(conn, 1.0)

    def send_rest(self, conn, reader):
        while not self.stopping.is_set():
            piece = reader.read(SEND_CHUNK)
            if not piece:
                return
            conn.sendall(piece)

    def drip(self, conn, reader, gap):
        """A byte at a time, gap seconds apart; a peer that has gone ends it."""
        byte = reader.read(1)
        while byte and not self.stopping.is_set():
            conn.sendall(byte)
            byte = reader.read(1)
            if byte:
                self.pause(gap)

    def pause(self, seconds):
        self.stopping.wait(seconds)

    def wait_for_peer_close(self, conn, seconds):
        deadline = time.monotonic() + seconds
        while not self.stopping.is_set():
            left = deadline - time.monotonic()
            if left <= 0:
                return
            conn.settimeout(min(left, 0.5))
            try:
                if not conn.recv(4096):
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    # -- datagrams --

    def on_heartbeat(self, sock):
        payload, peer = sock.recvfrom(65535)
        problems = []
        if not payload:
            problems.append("heartbeat: empty datagram")
        token = self.granted_token
        if token is not None and payload.decode("latin-1") != token:
            problems.append("heartbeat: payload is not the granted token '%s'" % token)
        self.recorder.write({"kind": "heartbeat", "peer": "%s:%d" % peer,
                             "raw_hex": payload.hex(), "decoded": payload.decode("latin-1"),
                             "problems": problems})

    def on_broadcast(self, sock):
        payload, peer = sock.recvfrom(65535)
        self.recorder.write({"kind": "broadcast", "peer": "%s:%d" % peer,
                             "raw_hex": payload.hex(), "decoded": payload.decode("latin-1"),
                             "problems": []})


# ---------------------------------------------------------------------------------------
# Start, run, stop


def loopback_host(host):
    if host == "localhost":
        return "127.0.0.1"
    try:
        address = ipaddress.IPv4Address(host)
    except ValueError:
        raise UsageError("--host %r: give an IPv4 loopback address such as 127.0.0.1" % host)
    if not address.is_loopback:
        raise UsageError("--host %s is not a loopback address; the simulator serves this "
                         "machine only" % host)
    return host


def open_sockets(opts, host):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, opts.update_port))
    listener.listen(16)
    heartbeat = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    heartbeat.bind((host, opts.heartbeat_port))
    broadcast = None
    if opts.broadcast_port:
        broadcast = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        broadcast.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        broadcast.bind((opts.broadcast_bind, opts.broadcast_port))
    return listener, heartbeat, broadcast


def parse_args(argv):
    p = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host", default="127.0.0.1", help="loopback address to serve on")
    p.add_argument("--update-port", type=int, required=True,
                   help="TCP port of update requests and IP queries")
    p.add_argument("--heartbeat-port", type=int, required=True, help="UDP port of heartbeats")
    p.add_argument("--broadcast-port", type=int, default=0,
                   help="UDP port on which to record log broadcasts (0: off)")
    p.add_argument("--broadcast-bind", default="127.255.255.255",
                   choices=["127.255.255.255", "0.0.0.0"],
                   help="address the broadcast port is bound to")
    # Texts and modes of one exchange share a list, so that they keep the order given.
    p.add_argument("--update-reply", dest="update", action="append", metavar="TEXT",
                   type=lambda t: ("reply", t),
                   help="reply to the next update request; repeat for a sequence. Python "
                        "escapes such as \\r\\n are understood")
    p.add_argument("--update-mode", dest="update", action="append", metavar="MODE",
                   type=lambda m: ("mode", m),
                   help="a hostile reply to the next update request (see the modes above)")
    p.add_argument("--query-reply", dest="query", action="append", metavar="TEXT",
                   type=lambda t: ("reply", t),
                   help="reply to the next IP query; repeat for a sequence")
    p.add_argument("--query-mode", dest="query", action="append", metavar="MODE",
                   type=lambda m: ("mode", m), help="a hostile reply to the next IP query")
    p.add_argument("--script", metavar="FILE",
                   help='JSON {"update": [...], "query": [...]}; an item is a text or '
                        '{"mode", "text", "action": reply|close|silent|split|reset|drip, '
                        '"delay_ms", "split_at", "gap_ms", "hold_ms", "size", '
                        '"fill": repeat|garbage|nul}')
    p.add_argument("--ip", default=DEFAULT_IP, help="address reported as {ip}")
    p.add_argument("--ip-sequence", action="append", metavar="N:ADDRESS",
                   help="report ADDRESS once N IP queries have been answered")
    p.add_argument("--token", default=DEFAULT_TOKEN, help="heartbeat token reported as {token}")
    p.add_argument("--password", help="check that Passwd is the md5 of this password")
    p.add_argument("--record", metavar="FILE", help="append every exchange as a JSON line")
    p.add_argument("--conn-timeout", type=float, default=5.0,
                   help="seconds a connection may take to send its request")
    p.add_argument("--max-seconds", type=float, default=0, help="end by itself after this long")
    opts = p.parse_args(argv)
    try:
        if opts.password is not None:
            opts.password.encode("cp1252")
    except UnicodeEncodeError:
        p.error("--password %s: only characters of Windows-1252 can be checked, since the "
                "daemon digests the password's Windows-1252 bytes" % ascii(opts.password))
    return opts


def serve(opts, provider, sockets):
    listener, heartbeat, broadcast = sockets
    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ, provider.on_accept)
    selector.register(heartbeat, selectors.EVENT_READ, provider.on_heartbeat)
    if broadcast:
        selector.register(broadcast, selectors.EVENT_READ, provider.on_broadcast)
    end = time.monotonic() + opts.max_seconds if opts.max_seconds > 0 else None
    while not provider.stopping.is_set():
        if end is not None and time.monotonic() >= end:
            break
        for key, _ in selector.select(timeout=0.2):
            try:
                key.data(key.fileobj)
            except OSError as e:
                say("receive failed: %s" % e)
    provider.stopping.set()
    selector.close()


def main(argv=None):
    opts = parse_args(argv)
    try:
        host = loopback_host(opts.host)
        provider = Provider(opts, Recorder(opts.record))
        sockets = open_sockets(opts, host)
    except UsageError as e:
        print("provider_sim: %s" % e, file=sys.stderr)
        return 2
    except OSError as e:
        print("provider_sim: cannot open the ports: %s" % e, file=sys.stderr)
        return 1
    sys.stdout.reconfigure(errors="backslashreplace")
    sys.stderr.reconfigure(errors="backslashreplace")

    def on_signal(signum, frame):
        provider.stopping.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    say("provider simulator ready: update/query tcp %s:%d, heartbeat udp %s:%d%s" % (
        host, opts.update_port, host, opts.heartbeat_port,
        ", broadcasts udp %s:%d" % (opts.broadcast_bind, opts.broadcast_port)
        if opts.broadcast_port else ""))
    serve(opts, provider, sockets)
    for s in sockets:
        if s:
            s.close()
    provider.recorder.close()
    say("provider simulator stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
