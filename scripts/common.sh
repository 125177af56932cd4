# Shared by the README's commands: one build configuration for tests and the demo.
# High ports let the demo and the tests run without root; everything stays on loopback.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)
PORT_ARGS=(-DPELLMORAY_UPDATE_PORT=19900 -DPELLMORAY_HEARTBEAT_PORT=19910
           -DPELLMORAY_BROADCAST_PORT=19899)

configure_and_build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLMORAY_WERROR=ON \
        "${PORT_ARGS[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
}

in_private_network() {  # command line for bash -c: only loopback, where the machine allows
  if unshare -n true 2>/dev/null; then
    unshare -n bash -c "ip link set lo up && $1"
  else
    bash -c "$1"
  fi
}
