#!/usr/bin/env bash
# The daemon's footprint next to a minimal Asio timer program and a minimal C timerfd
# program: memory (RSS, PSS, USS), CPU time, wake-ups and system calls per minute, the
# stripped size, and the cost of one registration and one IP query. The daemons have an
# account and talk to the provider simulator (a query a minute; then a heartbeat every 2 s)
# in a private network namespace, so everything stays on loopback.
#
#   bash bench/footprint.sh [--baseline PATH/PellmorayD] [--runs N] [--window SECONDS]
#
# --baseline measures an earlier build of the daemon beside this one (e.g. main's, built
# the same way). Needs root (network namespace, strace); takes about 2 x runs x 2.3 minutes.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
dir="$ROOT/build-bench"

if ! command -v strace >/dev/null; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq strace >/dev/null
fi
cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=MinSizeRel -DPELLMORAY_TESTS=OFF \
      -DPELLMORAY_BENCH=ON "${PORT_ARGS[@]}" >/dev/null
cmake --build "$dir" -j "$JOBS" --target PellmorayD minimal_timer minimal_timerfd >/dev/null

update_port=$(sed -n 's/.*-DPELLMORAY_UPDATE_PORT=\([0-9]*\).*/\1/p' <<<"${PORT_ARGS[*]}")
heartbeat_port=$(sed -n 's/.*-DPELLMORAY_HEARTBEAT_PORT=\([0-9]*\).*/\1/p' <<<"${PORT_ARGS[*]}")
exec unshare -n bash -c 'ip link set lo up && exec python3 "$@"' footprint \
  "$ROOT/bench/footprint.py" --daemon "$dir/PellmorayD" --asio-timer "$dir/minimal_timer" \
  --c-timer "$dir/minimal_timerfd" --simulator "$ROOT/tools/provider_sim.py" \
  --update-port "$update_port" --heartbeat-port "$heartbeat_port" "$@"
