#!/usr/bin/env bash
# Builds everything and runs every test, then again under AddressSanitizer and
# UndefinedBehaviorSanitizer. Tests run in a private network namespace where only
# loopback exists, when the machine allows one.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$ROOT/scripts/install-deps.sh"

run_ctest() {  # build dir
  local cmd="ctest --test-dir '$1' --output-on-failure -j $JOBS"
  if unshare -n true 2>/dev/null; then
    unshare -n bash -c "ip link set lo up && $cmd"
  else
    bash -c "$cmd"
  fi
}

configure_and_build "$ROOT/build"
run_ctest "$ROOT/build"
configure_and_build "$ROOT/build-sanitize" -DPELLMORAY_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest "$ROOT/build-sanitize"
