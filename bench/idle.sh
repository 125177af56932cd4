#!/usr/bin/env bash
# Idle footprint of the daemon next to a minimal Asio timer program: resident memory and
# how often each process wakes up while nothing is due. Everything stays on loopback.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
SECONDS_IDLE=${SECONDS_IDLE:-20}
dir="$ROOT/build-bench"
cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=MinSizeRel -DPELLMORAY_TESTS=OFF -DPELLMORAY_BENCH=ON \
      "${PORT_ARGS[@]}" >/dev/null
cmake --build "$dir" -j "$JOBS" --target PellmorayD minimal_timer >/dev/null

work=$(mktemp -d)
daemon_pid="" timer_pid=""
cleanup() {
  for p in $daemon_pid $timer_pid; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cp "$dir/PellmorayD" "$work/"
printf '[CLIENT]\r\nAuthCode=ABCDEF123\r\n' > "$work/pellmoray.ini"   # no account: idle
(cd "$work" && exec env -u DISPLAY -u NOTIFY_SOCKET ./PellmorayD) & daemon_pid=$!
"$dir/minimal_timer" & timer_pid=$!
sleep 7  # past the first address refresh and the first registration tick

field() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
before_d=$(field "$daemon_pid" voluntary_ctxt_switches)
before_t=$(field "$timer_pid" voluntary_ctxt_switches)
sleep "$SECONDS_IDLE"
for entry in "PellmorayD $daemon_pid $before_d" "minimal_timer $timer_pid $before_t"; do
  set -- $entry
  printf '%-14s RSS %6s kB   threads %s   wake-ups in %s s: %s\n' "$1" "$(field "$2" VmRSS)" \
         "$(field "$2" Threads)" "$SECONDS_IDLE" \
         "$(( $(field "$2" voluntary_ctxt_switches) - $3 ))"
done
