#!/usr/bin/env bash
# Footprint of the Windows service under wine, comparable with bench/footprint.sh: the
# service with an account against the provider simulator (a query a minute, no heartbeat)
# beside a program that waits on one timer with the period of the daemon's desktop-client
# check (10 s), both measured in the same window from /proc: memory, CPU time, voluntary
# context switches and the threads, each with what it is; and the stripped size of
# PellmorayD.exe. Everything runs in a private network namespace, in a fresh wine prefix of
# the benchmark's own (bench/windows_footprint.py does the measuring).
#
#   bash bench/windows_idle.sh          # BENCH_WINDOW=30 for a quick run (default 120 s);
#                                       # BENCH_BACKTRACES=1 adds winedbg's view of the threads
#
# Needs root (packages, network namespace); takes about a minute more than the window.
set -euo pipefail
[ -n "${BENCH_TRACE:-}" ] && set -x
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
BENCH_WINDOW=${BENCH_WINDOW:-120}
dir="$ROOT/build-bench-windows"

if [ "${1:-}" != "--inside" ]; then
  "$ROOT/scripts/install-deps.sh" --windows
  "$ROOT/scripts/windows-deps.sh"
  # As released (MinSizeRel, as the release preset), with loopback servers on high ports.
  cmake -S "$ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=MinSizeRel -DPELLMORAY_TESTS=OFF -DPELLMORAY_BENCH=ON \
        "${PORT_ARGS[@]}" >/dev/null
  cmake --build "$dir" -j "$JOBS" --target PellmorayD win_sleeper >/dev/null
  for exe in PellmorayD win_sleeper; do
    x86_64-w64-mingw32-strip -o "$dir/$exe.stripped.exe" "$dir/$exe.exe"
  done
  exec unshare -n bash -c 'ip link set lo up && exec "$0" --inside' "$0"
fi

WINE_PREFIX_DIR="$dir/wineprefix"
rm -rf "$WINE_PREFIX_DIR"  # a fresh prefix: no service or setting left from an earlier run
source "$ROOT/scripts/wine-session.sh"
trap wine_session_stop EXIT
wine_session_start
update_port=$(sed -n 's/.*-DPELLMORAY_UPDATE_PORT=\([0-9]*\).*/\1/p' <<<"${PORT_ARGS[*]}")
heartbeat_port=$(sed -n 's/.*-DPELLMORAY_HEARTBEAT_PORT=\([0-9]*\).*/\1/p' <<<"${PORT_ARGS[*]}")
# The programs keep their names (the service runs as PellmorayD.exe); the copies are stripped.
mkdir -p "$dir/measured"
cp "$dir/PellmorayD.stripped.exe" "$dir/measured/PellmorayD.exe"
cp "$dir/win_sleeper.stripped.exe" "$dir/measured/win_sleeper.exe"
python3 "$ROOT/bench/windows_footprint.py" --daemon "$dir/measured/PellmorayD.exe" \
  --sleeper "$dir/measured/win_sleeper.exe" --simulator "$ROOT/tools/provider_sim.py" \
  --update-port "$update_port" --heartbeat-port "$heartbeat_port" --window "$BENCH_WINDOW" \
  ${BENCH_BACKTRACES:+--backtraces}
