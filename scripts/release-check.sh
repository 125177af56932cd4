#!/usr/bin/env bash
# Checks the deliverables that scripts/release.sh wrote to OUTDIR: each Debian package
# (architecture, files, modes, conffiles, a stripped program for the right machine), the
# Windows zip's and MSI's contents, the checksums, and each program's CHECK (natively,
# under qemu-user, under wine) naming the provider's servers and ports, never loopback.
# Runs no program that touches the network: CHECK reads nothing from it.
#
#   scripts/release-check.sh OUTDIR
# The wine session must be up (scripts/wine-session.sh), in the prefix WINE_PREFIX_DIR.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$(cd "$1" && pwd)
version=$(sed -n 's/^project(PellmorayDaemon VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "release-check: $*" >&2; exit 1; }

# The provider's values as the release presets carry them.
provider() {  # variable
  python3 -c 'import json, sys
presets = json.load(open(sys.argv[1]))["configurePresets"]
print(next(p for p in presets if p["name"] == "provider")["cacheVariables"][sys.argv[2]])' \
    "$ROOT/CMakePresets.json" "$1"
}
expected_servers="  Update      $(provider PELLMORAY_UPDATE_HOST) ($(provider PELLMORAY_UPDATE_ADDR)), Port $(provider PELLMORAY_UPDATE_PORT)
  HeartBeat   $(provider PELLMORAY_HEARTBEAT_HOST) ($(provider PELLMORAY_HEARTBEAT_ADDR)), Port $(provider PELLMORAY_HEARTBEAT_PORT)
  Broadcast   $(provider PELLMORAY_BROADCAST_ADDR), Port $(provider PELLMORAY_BROADCAST_PORT)"

# A settings file that lets CHECK show everything; the account is a stand-in, CHECK sends
# nothing.
write_settings() {  # folder, line end
  printf '[CLIENT]%sAuthCode=ABCDEF123%s[ACCOUNT]%sAccount=probe%sPasswd=probe%s' \
    "$2" "$2" "$2" "$2" "$2" > "$1/pellmoray.ini"
  chmod 600 "$1/pellmoray.ini"
}

check_servers() {  # what, CHECK output
  local servers
  servers=$(tr -d '\r' <<<"$2" | sed -n '/^Server /,/^Logdatei/p' | sed '1d;$d')
  [ "$servers" = "$expected_servers" ] ||
    fail "$1: CHECK names other servers than the provider's:
$servers"
  if grep -qE '127\.[0-9]|localhost|::1' <<<"$2"; then
    fail "$1: CHECK names a loopback server:
$2"
  fi
  echo "release-check: $1: CHECK names the provider's servers"
}

# The package's files, modes, conffiles, architecture and a stripped program for its machine
# (debian-package.sh), then the program's CHECK.
check_deb() {  # arch, runner...
  local arch=$1; shift
  local deb="$out/pellmoray-daemon_${version}_$arch.deb"
  [ -f "$deb" ] || fail "missing $deb"
  "$ROOT/scripts/debian-package.sh" check "$deb" "$arch" >/dev/null
  local dir="$work/$arch"
  dpkg-deb -x "$deb" "$dir"
  local program="$work/$arch-run"
  mkdir -p "$program"
  cp "$dir/opt/pellmoray/PellmorayD" "$program/"
  write_settings "$program" $'\n'
  check_servers "$arch package" "$("$@" "$program/PellmorayD" -check)"
}

check_windows() {
  local zip="$out/PellmorayD-$version-windows-x64.zip"
  local msi="$out/PellmorayD-$version-windows-x64.msi"
  [ -f "$zip" ] || fail "missing $zip"
  [ -f "$msi" ] || fail "missing $msi"
  local listed
  listed=$(unzip -Z1 "$zip" | LC_ALL=C sort | tr '\n' ' ')
  [ "$listed" = "PellmorayD.exe README.txt pellmoray.ini " ] || fail "the zip holds: $listed"
  mkdir -p "$work/zip" "$work/msi"
  unzip -q "$zip" -d "$work/zip"
  (cd "$work/msi" && msiextract "$msi" >/dev/null)
  local exe ini
  exe=$(find "$work/msi" -name PellmorayD.exe)
  ini=$(find "$work/msi" -name pellmoray.ini)
  [ -n "$exe" ] && [ -n "$ini" ] || fail "the MSI holds: $(cd "$work/msi" && find . -type f)"
  cmp -s "$exe" "$work/zip/PellmorayD.exe" || fail "the MSI's program is not the zip's"
  cmp -s "$ini" "$work/zip/pellmoray.ini" || fail "the MSI's settings are not the zip's"
  x86_64-w64-mingw32-objdump -f "$work/zip/PellmorayD.exe" | grep -q 'file format pei-x86-64' ||
    fail "the zip's program is not a Windows x86-64 program"
  mkdir -p "$work/win"
  cp "$work/zip/PellmorayD.exe" "$work/win/"
  write_settings "$work/win" $'\r\n'
  (
    source "$ROOT/scripts/wine-session.sh"
    wine_session_env
    check_servers "Windows zip and MSI" \
      "$(WINE_RUN_SECONDS=120 "$ROOT/scripts/wine-run.sh" "$work/win/PellmorayD.exe" /check)"
  )
}

(cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"
[ "$(wc -l < "$out/SHA256SUMS")" -eq 5 ] || fail "SHA256SUMS lists $(wc -l < "$out/SHA256SUMS") files"
# The emulator takes the target's loader and C library from the multiarch folders, as the
# cross builds' tests do (a loader and C library of two builds do not go together).
check_deb amd64 env
check_deb arm64 qemu-aarch64 -L /
check_deb armhf qemu-arm -L /
check_windows
echo "release-check: every artifact in $out holds what it should"
