#!/usr/bin/env bash
# Fills the cross prefix of the Windows build: GoogleTest built for the Windows target from
# Debian's sources, and Debian's Asio headers (header-only, the same for both systems).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DEPS="$ROOT/build-windows-deps"
PREFIX="$DEPS/prefix"
JOBS=$(nproc 2>/dev/null || echo 2)

mkdir -p "$PREFIX/include"
ln -sfn /usr/include/asio "$PREFIX/include/asio"
ln -sf /usr/include/asio.hpp "$PREFIX/include/asio.hpp"

if [ ! -f "$PREFIX/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$DEPS/googletest" \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" >/dev/null
  cmake --build "$DEPS/googletest" -j "$JOBS" >/dev/null
  cmake --install "$DEPS/googletest" >/dev/null
fi
