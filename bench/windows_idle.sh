#!/usr/bin/env bash
# Footprint of the Windows service under wine: the stripped size of PellmorayD.exe, and how
# often the idle service (no account: only its due timers tick) wakes up, next to a program
# that waits on one 10-second timer. The service runs under wine's service manager in a
# private network namespace, in a wine prefix of the benchmark's own.
set -euo pipefail
[ -n "${BENCH_TRACE:-}" ] && set -x
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
SECONDS_IDLE=${SECONDS_IDLE:-60}
dir="$ROOT/build-bench-windows"

if [ "${1:-}" != "--inside" ]; then
  "$ROOT/scripts/install-deps.sh" --windows
  "$ROOT/scripts/windows-deps.sh"
  cmake -S "$ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=MinSizeRel -DPELLMORAY_TESTS=OFF "${PORT_ARGS[@]}" >/dev/null
  cmake --build "$dir" -j "$JOBS" --target PellmorayD >/dev/null
  x86_64-w64-mingw32-g++-posix -O2 -static "$ROOT/bench/win_sleeper.cpp" -o "$dir/win_sleeper.exe"
  x86_64-w64-mingw32-strip -o "$dir/PellmorayD.stripped.exe" "$dir/PellmorayD.exe"
  printf 'PellmorayD.exe stripped: %s bytes (goal: under 600 kB)\n' \
         "$(stat -c %s "$dir/PellmorayD.stripped.exe")"
  exec unshare -n bash -c "ip link set lo up && '$0' --inside"
fi

WINE_PREFIX_DIR="$dir/wineprefix"
rm -rf "$WINE_PREFIX_DIR"  # a fresh prefix: nothing left over from an earlier run
source "$ROOT/scripts/wine-session.sh"
wine_session_start
work=$(mktemp -d)
sleeper_pid=""
cleanup() {
  [ -n "$sleeper_pid" ] && kill "$sleeper_pid" 2>/dev/null || true
  # Removing does not stop a running service, and a service left behind would make the next
  # run's install fail.
  timeout 60 wine sc stop PellmorayDaemon >>"$work/wine.out" 2>&1 || true
  sleep 2
  timeout 60 wine "$work/PellmorayD.exe" -uninstall -silent >>"$work/wine.out" 2>&1 || true
  wine_session_stop
  rm -rf "$work"
}
trap cleanup EXIT
cp "$dir/PellmorayD.stripped.exe" "$work/PellmorayD.exe"
printf '[CLIENT]\r\nAuthCode=ABCDEF123\r\n' >"$work/pellmoray.ini"   # no account: idle
timeout 60 wine "$work/PellmorayD.exe" -install -silent >>"$work/wine.out" 2>&1
timeout 60 wine sc start PellmorayDaemon >>"$work/wine.out" 2>&1
timeout $((SECONDS_IDLE + 40)) wine "$dir/win_sleeper.exe" >>"$work/wine.out" 2>&1 & sleeper_pid=$!
sleep 15  # past the start, the first address refresh and the first ticks

service_pid=$(pgrep -x PellmorayD.exe | head -1)
sleeper=$(pgrep -x win_sleeper.exe | head -1)
rss() { awk '$1 == "VmRSS:" {print $2}' /proc/"$1"/status; }
# A wake-up: a thread's system call after at least 100 ms of silence. Context switches
# would count every round trip to the wine server within one wake-up.
wakeups() {  # pid name due
  timeout "$SECONDS_IDLE" strace -f -tt -p "$1" -o "$work/$2.strace" 2>/dev/null || true
  python3 - "$work/$2.strace" "$2" "$(rss "$1")" "$3" "$SECONDS_IDLE" <<'PY'
import re, sys
path, name, rss, due, seconds = sys.argv[1:]
last, wakeups = {}, {}
for line in open(path):
    m = re.match(r"(\d+)\s+(\d\d):(\d\d):(\d\d\.\d+)\s", line)
    if not m:
        continue
    tid, t = m.group(1), int(m.group(2)) * 3600 + int(m.group(3)) * 60 + float(m.group(4))
    if tid in last and t - last[tid] > 0.1:
        wakeups[tid] = wakeups.get(tid, 0) + 1
    last[tid] = t
busy = sorted(wakeups.values(), reverse=True)
print("%-16s RSS %7s kB   threads %2d   wake-ups in %s s: %3d (per thread %s; due timers %s)"
      % (name, rss, len(last), seconds, sum(busy), busy, due))
PY
}
command -v strace >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq strace >/dev/null
wakeups "$service_pid" PellmorayD.exe "$(( SECONDS_IDLE / 10 + SECONDS_IDLE / 30 ))" &
wakeups "$sleeper" win_sleeper.exe "$(( SECONDS_IDLE / 10 ))"
wait
