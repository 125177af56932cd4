#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# With --windows also those of the Windows build: mingw-w64, wine and GoogleTest's sources.
set -euo pipefail
packages=(cmake g++ make libasio-dev libmd-dev libxcb1-dev libxcb1 libgtest-dev libgmock-dev
          python3 iproute2 util-linux xvfb)
if [ "${1:-}" = "--windows" ]; then
  packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
             wine wine64 googletest zip unzip)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
