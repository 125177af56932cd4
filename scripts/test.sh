#!/usr/bin/env bash
# Builds everything and runs every test, then the Debian package's checks and the daemon
# under a real systemd in a container, then again under AddressSanitizer and
# UndefinedBehaviorSanitizer, a short run of the fuzz targets, then the Windows service
# cross-built with mingw-w64 under wine and its installer, then the arm64 and armhf builds
# under qemu-user, and last the release: every deliverable built by scripts/release.sh and
# checked. Tests run in a private network namespace where only loopback exists, when the
# machine allows one. Each stage's time is printed at the end.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

stage_times=()
stage() {  # name, command...
  local name=$1 start=$SECONDS; shift
  echo "=== $name" >&2
  "$@"
  stage_times+=("$(printf '%5d s  %s' $((SECONDS - start)) "$name")")
  echo "=== $name took $((SECONDS - start)) s" >&2
}
show_stage_times() {
  echo "=== stage times" >&2
  printf '%s\n' "${stage_times[@]}" >&2
  echo "$(printf '%5d s  total' "$SECONDS")" >&2
}

stage "packages" "$ROOT/scripts/install-deps.sh" --windows --fuzz --package --container --cross
source "$ROOT/scripts/systemd-container.sh"

# Layout questions are .clang-format's to decide, for every C and C++ file of the project.
check_format() {
  git -C "$ROOT" ls-files -z '*.cpp' '*.h' '*.c' | (cd "$ROOT" && xargs -0 clang-format --dry-run --Werror)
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

run_sanitizer_ctest() {
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest "$ROOT/build-sanitize"
}

# The programs whose tests start threads (the loop stopped from another thread, an X server
# of the tests' own), built with clang's ThreadSanitizer: GCC's refuses the fences of the
# C++ runtime's atomics.
run_thread_sanitizer() {
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$ROOT/build-tsan" -DCMAKE_BUILD_TYPE=Debug \
    -DPELLMORAY_WERROR=ON -DPELLMORAY_THREAD_SANITIZER=ON "${PORT_ARGS[@]}" >/dev/null
  cmake --build "$ROOT/build-tsan" -j "$JOBS" --target test_asio test_x11
  in_private_network "export TSAN_OPTIONS=halt_on_error=1 &&
    '$ROOT/build-tsan/tests/test_asio' && '$ROOT/build-tsan/tests/test_x11'"
}

run_container_test() {
  # The container's root is fetched through the apt sources, so outside the private network;
  # the container itself has only its own loopback, and its root is thrown away after the run.
  local container_root="$ROOT/build/container-root" rc=0
  container_build_root "$container_root"
  in_private_network "'$ROOT/tests/container/test_systemd.sh' --root '$container_root' \
    --daemon '$ROOT/build/PellmorayD' --deb '$deb' --simulator '$ROOT/tools/provider_sim.py' \
    --update-port 19900 --heartbeat-port 19910" || rc=$?
  container_remove_root "$container_root"
  return $rc
}

check_windows_zip() {
  # The zip holds exactly the program, the sample settings and the README.
  (cd "$ROOT/build-windows" && cpack -G ZIP >/dev/null)
  local listed
  listed=$(unzip -Z1 "$ROOT"/build-windows/PellmorayD-*-windows-x64.zip | LC_ALL=C sort | tr '\n' ' ')
  [ "$listed" = "PellmorayD.exe README.txt pellmoray.ini " ] ||
    { echo "Windows zip holds: $listed" >&2; return 1; }
  echo "Windows zip: $listed"
}

run_windows_msi_test() {
  # The installer, built from the test build, installed, run, upgraded and removed with
  # msiexec in a fresh wine prefix of its own.
  in_private_network "python3 '$ROOT/tests/e2e_windows/test_windows_msi.py' \
    --build '$ROOT/build-windows' --simulator '$ROOT/tools/provider_sim.py' \
    --update-port 19900 --heartbeat-port 19910 --broadcast-port 19899"
}

build_release() {
  # A developer's tree may hold changes not yet committed; the artifacts are proven all the
  # same, only their reproducibility needs a commit (scripts/release.sh --verify).
  "$ROOT/scripts/release.sh" --allow-dirty "$ROOT/build/dist"
}

check_release() {
  in_private_network "ROOT='$ROOT'; source '$ROOT/scripts/wine-session.sh' && wine_session_start &&
    { '$ROOT/scripts/release-check.sh' '$ROOT/build/dist'; rc=\$?; wine_session_stop; exit \$rc; }"
}

stage "format" check_format
stage "Linux build" configure_and_build "$ROOT/build"
stage "Linux tests" run_ctest "$ROOT/build"
stage "Debian package" eval 'deb=$("$ROOT/scripts/debian-package.sh" "$ROOT/build")'
stage "container under systemd" run_container_test
stage "sanitizer build" configure_and_build "$ROOT/build-sanitize" -DPELLMORAY_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=Debug
stage "sanitizer tests" run_sanitizer_ctest
stage "thread sanitizer" run_thread_sanitizer
# The parsers and reply handling under libFuzzer, a short fixed time each (scripts/fuzz.sh
# runs them for as long as asked).
stage "fuzz" in_private_network "'$ROOT/scripts/fuzz.sh' 5"

stage "Windows dependencies" "$ROOT/scripts/windows-deps.sh"
stage "Windows build" configure_and_build "$ROOT/build-windows" \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake"
stage "Windows zip" check_windows_zip
stage "Windows tests" run_windows_ctest "$ROOT/build-windows"
stage "Windows installer" run_windows_msi_test

# The arm64 and armhf builds with their tests under qemu-user, and the arm64 daemon once
# against the simulator.
stage "arm64" "$ROOT/scripts/cross-test.sh" arm64
stage "armhf" "$ROOT/scripts/cross-test.sh" armhf

stage "release build" build_release
stage "release check" check_release
show_stage_times
