#!/usr/bin/env bash
# Builds everything and runs every test, then the Debian package's checks and the daemon
# under a real systemd in a container, then again under AddressSanitizer and
# UndefinedBehaviorSanitizer, a short run of the fuzz targets, then the Windows service cross-built with mingw-w64 under wine.
# Tests run in a private network namespace where only loopback exists, when the machine
# allows one.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$ROOT/scripts/install-deps.sh" --windows --fuzz --package --container
source "$ROOT/scripts/systemd-container.sh"

in_private_network() {  # command line for bash -c
  if unshare -n true 2>/dev/null; then
    unshare -n bash -c "ip link set lo up && $1"
  else
    bash -c "$1"
  fi
}

run_ctest() {  # build dir
  in_private_network "ctest --test-dir '$1' --output-on-failure -j $JOBS"
}

# The wine session starts inside the namespace, so the service that wine's service manager
# starts has only loopback too; it is ended whatever the tests did.
run_windows_ctest() {  # build dir
  in_private_network "ROOT='$ROOT'; source '$ROOT/scripts/wine-session.sh' && wine_session_start &&
    { ctest --test-dir '$1' --output-on-failure; rc=\$?; wine_session_stop; exit \$rc; }"
}

configure_and_build "$ROOT/build"
run_ctest "$ROOT/build"
deb=$("$ROOT/scripts/debian-package.sh" "$ROOT/build")
# The container's root is fetched through the apt sources, so outside the private network;
# the container itself has only its own loopback, and its root is thrown away after the run.
container_root="$ROOT/build/container-root"
container_build_root "$container_root"
rc=0
in_private_network "'$ROOT/tests/container/test_systemd.sh' --root '$container_root' \
  --daemon '$ROOT/build/PellmorayD' --deb '$deb' --simulator '$ROOT/tools/provider_sim.py' \
  --update-port 19900 --heartbeat-port 19910" || rc=$?
container_remove_root "$container_root"
[ $rc -eq 0 ]
configure_and_build "$ROOT/build-sanitize" -DPELLMORAY_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest "$ROOT/build-sanitize"
# The parsers and reply handling under libFuzzer, a short fixed time each (scripts/fuzz.sh
# runs them for as long as asked).
in_private_network "'$ROOT/scripts/fuzz.sh' 5"

"$ROOT/scripts/windows-deps.sh"
configure_and_build "$ROOT/build-windows" \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake"
# The release artefact holds exactly the program, the sample settings and the README.
(cd "$ROOT/build-windows" && cpack -G ZIP >/dev/null)
listed=$(unzip -Z1 "$ROOT"/build-windows/PellmorayD-*-windows-x64.zip | LC_ALL=C sort | tr '\n' ' ')
[ "$listed" = "PellmorayD.exe README.txt pellmoray.ini " ] ||
  { echo "Windows zip holds: $listed" >&2; exit 1; }
echo "Windows zip: $listed"
run_windows_ctest "$ROOT/build-windows"

