#!/usr/bin/env bash
# Demo: builds the daemon and runs it against the provider simulator on loopback, showing
# the daemon's log and what the simulated provider sees, until Ctrl-C.
# DEMO_SECONDS (default 3600) ends an unattended demo by itself.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
DEMO_SECONDS=${DEMO_SECONDS:-3600}

for arg in "${PORT_ARGS[@]}"; do
  case $arg in
    -DPELLMORAY_UPDATE_PORT=*) UPDATE_PORT=${arg#*=} ;;
    -DPELLMORAY_HEARTBEAT_PORT=*) HEARTBEAT_PORT=${arg#*=} ;;
    -DPELLMORAY_BROADCAST_PORT=*) BROADCAST_PORT=${arg#*=} ;;
  esac
done

"$ROOT/scripts/install-deps.sh"
BUILD_TARGET=PellmorayD configure_and_build "$ROOT/build"

DEMO_DIR=$(mktemp -d "${TMPDIR:-/tmp}/pellmoray-demo.XXXXXX")
SIM_PID="" DAEMON_PID="" FOLLOW_PID=""

stop_pid() {  # pid: SIGTERM, up to 5 s, then SIGKILL
  local pid=$1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

clean_up() {
  stop_pid "$DAEMON_PID"
  sleep 0.5  # lets the follower show the stop event
  stop_pid "$FOLLOW_PID"
  stop_pid "$SIM_PID"
  rm -rf "$DEMO_DIR"
  echo "Demo stopped; its folder is removed."
}
trap clean_up EXIT
trap 'exit 130' INT TERM

write_settings() {  # Windows line ends, as the file would have on its home system
  printf '%s\r\n' \
    "[CLIENT]" "AuthCode=ABCDEF123" \
    "[ACCOUNT]" "Account=demo" "Passwd=demo-passwort" "Expire=10" "Notify=1" "HeartBeat=1" \
    "[DOMAIN]" "www=1" "mail=1" "custom1=1" "custom1sub=home" \
    "[DEBUG]" "Debug=99" \
    "[OPTIONS]" "Broadcast=0" >"$DEMO_DIR/pellmoray.ini"
}

start_simulator() {
  # Registration every 10 minutes, address query every minute, heartbeat every 5 seconds;
  # the provider sees a new address from the second query on.
  python3 "$ROOT/tools/provider_sim.py" \
    --update-port "$UPDATE_PORT" --heartbeat-port "$HEARTBEAT_PORT" \
    --update-reply 'SI:10 MI:1 HI:5 HB:{token} IP:{ip}\r\n' \
    --ip 192.0.2.10 --ip-sequence 1:192.0.2.20 --password demo-passwort \
    --record "$DEMO_DIR/simulator.jsonl" --max-seconds "$DEMO_SECONDS" \
    >"$DEMO_DIR/simulator.out" 2>&1 &
  SIM_PID=$!
  for _ in $(seq 50); do
    grep -q "provider simulator ready" "$DEMO_DIR/simulator.out" && return 0
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "The provider simulator did not start:" >&2
  cat "$DEMO_DIR/simulator.out" >&2
  exit 1
}

start_follower() {
  # Like tail -F on both files, as one process: the log is Windows-1252 with CR LF lines,
  # shown as UTF-8 (iconv reads its whole input before writing, so it cannot follow).
  python3 - "$DEMO_DIR/PellmorayD.log" "$DEMO_DIR/simulator.out" <<'PY' &
import os, sys, time
files = [(sys.argv[1], "daemon   | ", "cp1252"), (sys.argv[2], "provider | ", "utf-8")]
state = {path: [None, 0, b""] for path, _, _ in files}  # inode, offset, partial line
while True:
    for path, prefix, encoding in files:
        s = state[path]
        try:
            st = os.stat(path)
        except FileNotFoundError:
            continue
        if st.st_ino != s[0] or st.st_size < s[1]:  # new or truncated file
            s[:] = [st.st_ino, 0, b""]
        with open(path, "rb") as f:
            f.seek(s[1])
            data = f.read()
        s[1] += len(data)
        *lines, s[2] = (s[2] + data).split(b"\n")
        for line in lines:
            text = line.rstrip(b"\r").decode(encoding, "replace")
            sys.stdout.write(prefix + text + "\n")
        sys.stdout.flush()
    time.sleep(0.2)
PY
  FOLLOW_PID=$!
}

explain() {
  cat <<EOF

Pellmoray demo in $DEMO_DIR
  - provider simulator on 127.0.0.1: updates and IP queries on TCP $UPDATE_PORT,
    heartbeats on UDP $HEARTBEAT_PORT
  - PellmorayD with pellmoray.ini: account "demo", sub-domains www, mail, home; Debug 99
What to watch:
  - after ~1 s   the server names are looked up ("DNS Lookup success ...")
  - after ~5 s   the first registration; the provider grants a heartbeat every 5 s
  - after ~1 min the first address query reports the same address (192.0.2.10)
  - after ~2 min the provider sees 192.0.2.20; 5 s later the daemon registers again
Press Ctrl-C to stop (the demo ends by itself after $DEMO_SECONDS s).

EOF
}

cp "$ROOT/build/PellmorayD" "$DEMO_DIR/"
write_settings
start_simulator
(cd "$DEMO_DIR" && exec ./PellmorayD) >"$DEMO_DIR/daemon.out" 2>&1 &
DAEMON_PID=$!
explain
start_follower

end=$((SECONDS + DEMO_SECONDS))
while [ "$SECONDS" -lt "$end" ]; do
  if ! kill -0 "$DAEMON_PID" 2>/dev/null; then
    echo "PellmorayD ended by itself:" >&2
    cat "$DEMO_DIR/daemon.out" >&2
    exit 1
  fi
  sleep 1
done
