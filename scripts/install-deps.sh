#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# With --windows also those of the Windows build: mingw-w64, wine, GoogleTest's sources and
# wixl for the installer; with --fuzz clang, its libFuzzer and clang-format (the test
# command's format check); with --package lintian, which checks the Debian package; with
# --container what boots a real systemd in a container (systemd-nspawn and mmdebstrap,
# which builds its root); with --cross the arm64 and armhf cross compilers,
# qemu-user and the target's libraries of those builds (Debian multiarch).
set -euo pipefail
cross=()
packages=(cmake g++ make libasio-dev libmd-dev libxcb1-dev libxcb1 libgtest-dev libgmock-dev
          python3 iproute2 util-linux xvfb logrotate)
for option in "$@"; do
  case $option in
    --windows) packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
                          binutils-mingw-w64-x86-64 wine wine64 googletest zip unzip msitools wixl) ;;
    --fuzz) packages+=(clang libclang-rt-14-dev clang-format) ;;
    --package) packages+=(lintian) ;;
    --container) packages+=(systemd-container mmdebstrap) ;;
    --cross) cross=(arm64 armhf)
             packages+=(g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user) ;;
    *) echo "install-deps.sh: unknown option $option" >&2; exit 2 ;;
  esac
done
# The target's libraries are multiarch copies, which must be the same version as the host's:
# one apt-get call installs them all and upgrades the host's C library with them if needed.
# Programs run under qemu-user from them too (the C++ runtime of the tests included), never
# from the cross compilers' older copy of the C library.
for arch in "${cross[@]}"; do
  dpkg --print-foreign-architectures | grep -qx "$arch" || {
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"; $sudo dpkg --add-architecture "$arch"; }
  packages+=(libmd-dev:"$arch" libxcb1-dev:"$arch" libgtest-dev:"$arch" libgmock-dev:"$arch"
             libstdc++6:"$arch")
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
# On a freshly booted machine the unattended upgrades hold the package manager for minutes:
# wait for it (at most 10 minutes) instead of failing at once. apt-get waits for the dpkg
# lock itself; the lists lock of "update" is retried here while another apt-get holds it.
lock_wait=600
apt=($sudo env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=$lock_wait)
deadline=$((SECONDS + lock_wait))
until out=$("${apt[@]}" update -qq 2>&1); do
  if [[ $out != *"Could not get lock"* ]] || [ $SECONDS -ge $deadline ]; then
    echo "$out" >&2
    exit 100
  fi
  [ -n "${waited:-}" ] || echo "install-deps.sh: another apt-get is running; waiting for it" >&2
  waited=1
  sleep 5
done
[ -z "$out" ] || echo "$out"
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
