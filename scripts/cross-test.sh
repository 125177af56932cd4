#!/usr/bin/env bash
# Cross-builds the Linux daemon and its portable tests for a Debian ARM architecture and
# runs them under qemu-user, in a private network namespace where only loopback exists.
# For arm64 also the daemon itself once against the provider simulator, until it has
# registered. Prints the time of each stage.
#
#   scripts/cross-test.sh arm64|armhf      (the build folder is build-ARCH/)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

arch=${1:-}
case $arch in
  arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64
         tests=(test_unit test_sim test_service test_client) ;;
  armhf) triplet=arm-linux-gnueabihf qemu=qemu-arm tests=(test_unit test_client) ;;
  *) echo "usage: scripts/cross-test.sh arm64|armhf" >&2; exit 2 ;;
esac
build="$ROOT/build-$arch"
# qemu-user runs programs on the multiarch libraries (cmake/*-linux-*.cmake says why); the
# daemon's lookup child, started by the kernel through binfmt_misc, inherits this.
export QEMU_LD_PREFIX=/

stage() {  # name, command...
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "cross-test $arch: $name took $((SECONDS - start)) s"
}

build_targets() {
  # RelWithDebInfo as the native tests: optimised code, and no whole-program optimisation
  # to wait for at every link.
  cmake -S "$ROOT" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/$triplet.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLMORAY_WERROR=ON "${PORT_ARGS[@]}" >/dev/null
  cmake --build "$build" -j "$JOBS" --target PellmorayD "${tests[@]}"
}

run_tests() {
  # Each program is one test under the emulator (tests/CMakeLists.txt).
  local pattern
  pattern="^($(IFS='|'; echo "${tests[*]}"))\$"
  in_private_network "ctest --test-dir '$build' --output-on-failure -j $JOBS -R '$pattern'"
}

port_arg() {  # name of a -DPELLMORAY_..._PORT in PORT_ARGS
  local arg
  for arg in "${PORT_ARGS[@]}"; do
    case $arg in -DPELLMORAY_$1_PORT=*) echo "${arg#*=}" ;; esac
  done
}

# The daemon starts its own program for the name lookup. An ARM program started by an ARM
# program under qemu-user needs the kernel to hand it to qemu too: binfmt_misc. What this
# script mounts or registers there it removes again.
binfmt=/proc/sys/fs/binfmt_misc
binfmt_entry=$binfmt/pellmoray-$qemu
binfmt_mounted=""
binfmt_registered=""

binfmt_handles_target() {  # is an enabled entry already starting $qemu's programs?
  grep -lsx enabled "$binfmt"/* 2>/dev/null | xargs -r grep -ls "interpreter .*$qemu" | grep -q .
}

binfmt_register() {  # 0 when programs of the target start under qemu through the kernel
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || return 1
    binfmt_mounted=1
  fi
  binfmt_handles_target && return 0
  local magic mask
  # The ELF header of a little-endian executable or shared object of the target's machine.
  case $arch in
    arm64) magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
           mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' ;;
    armhf) magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00'
           mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' ;;
  esac
  echo ":pellmoray-$qemu:M::$magic:$mask:$(command -v "$qemu"):" >"$binfmt/register" 2>/dev/null ||
    return 1
  binfmt_registered=1
}

binfmt_undo() {
  [ -z "$binfmt_registered" ] || echo -1 >"$binfmt_entry" || true
  [ -z "$binfmt_mounted" ] || umount "$binfmt" || true
  binfmt_registered="" binfmt_mounted=""
}
trap binfmt_undo EXIT

run_daemon() {
  local folder lookup rc=0
  folder=$(mktemp -d "${TMPDIR:-/tmp}/pellmoray-cross.XXXXXX")
  if binfmt_register; then
    lookup="DNS Lookup success"
  else
    echo "cross-test $arch: binfmt_misc cannot be used here, so the daemon's lookup child" \
         "cannot start: the daemon's own name lookup is not run (it uses its built-in address)"
    lookup=""
  fi
  cp "$build/PellmorayD" "$folder/"
  printf '%s\r\n' "[CLIENT]" "AuthCode=ABCDEF123" \
    "[ACCOUNT]" "Account=cross" "Passwd=cross-passwort" "HeartBeat=1" \
    "[DOMAIN]" "www=1" "[DEBUG]" "Debug=99" "[OPTIONS]" "Broadcast=0" >"$folder/pellmoray.ini"
  # Both processes in one private network; each is stopped by its PID, the waits are bounded.
  in_private_network "
    python3 '$ROOT/tools/provider_sim.py' --update-port $(port_arg UPDATE) \
      --heartbeat-port $(port_arg HEARTBEAT) --password cross-passwort --ip 192.0.2.10 \
      --update-reply 'SI:10 MI:5 HI:30 HB:{token} IP:{ip}\\r\\n' --max-seconds 120 \
      >'$folder/simulator.out' 2>&1 &
    sim_pid=\$!
    for _ in \$(seq 100); do
      grep -q 'provider simulator ready' '$folder/simulator.out' && break
      sleep 0.1
    done
    (cd '$folder' && exec $qemu ./PellmorayD) >'$folder/daemon.out' 2>&1 &
    daemon_pid=\$!
    rc=1
    for _ in \$(seq 600); do
      if grep -qa 'Aktualisierung abgeschlossen.' '$folder/PellmorayD.log' 2>/dev/null; then
        rc=0; break
      fi
      kill -0 \$daemon_pid 2>/dev/null || break
      sleep 0.1
    done
    stop() {
      kill -TERM \$1 2>/dev/null
      for _ in \$(seq 50); do kill -0 \$1 2>/dev/null || break; sleep 0.1; done
      kill -KILL \$1 2>/dev/null; wait \$1
    }
    stop \$daemon_pid; stop \$sim_pid
    exit \$rc" || rc=$?
  binfmt_undo
  if [ $rc -eq 0 ] && [ -n "$lookup" ] && ! grep -qa "$lookup" "$folder/PellmorayD.log"; then
    echo "cross-test $arch: the daemon's lookup child did not report a lookup" >&2
    rc=1
  fi
  if [ $rc -ne 0 ]; then
    echo "cross-test $arch: the daemon's run failed; its log and outputs:" >&2
    cat "$folder/PellmorayD.log" "$folder/daemon.out" "$folder/simulator.out" >&2 || true
  else
    grep -aE 'DNS Lookup|Aktualisierung abgeschlossen' "$folder/PellmorayD.log" | tr -d '\r'
  fi
  rm -rf "$folder"
  return $rc
}

"$ROOT/scripts/install-deps.sh" --cross
stage build build_targets
stage tests run_tests
[ "$arch" != arm64 ] || stage daemon run_daemon
