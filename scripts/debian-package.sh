#!/usr/bin/env bash
# Makes the Debian package from a Linux build folder and checks it, or checks a package
# made before: the files, their modes and owners as dpkg-deb lists them, the architecture,
# a stripped program, the conffiles, and lintian without errors. Prints the package's path
# last.
#
#   scripts/debian-package.sh BUILD_DIR       the package of a build folder, native or cross
#   scripts/debian-package.sh check DEB ARCH  a package made before, for ARCH
set -euo pipefail
if [ "$1" = check ]; then
  deb=$2
  arch=$3
else
  build=$(cd "$1" && pwd)
  (cd "$build" && cpack -G DEB >/dev/null)
  deb=$(ls "$build"/pellmoray-daemon_*.deb)
  # The architecture the build folder was configured for (a cross build's toolchain file
  # names it).
  arch=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
fi

# Mode, owner and path of everything but the folders, which must all be 0755.
expected="-rw-r--r-- root/root ./etc/logrotate.d/pellmoray
-rw------- root/root ./etc/pellmoray/pellmoray.ini
-rw-r--r-- root/root ./lib/systemd/system/PellmorayDaemon.service
-rwxr-xr-x root/root ./opt/pellmoray/PellmorayD
lrwxrwxrwx root/root ./opt/pellmoray/pellmoray.ini -> /etc/pellmoray/pellmoray.ini
-rw-r--r-- root/root ./usr/share/doc/pellmoray-daemon/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/pellmoray-daemon/copyright
-rw-r--r-- root/root ./usr/share/lintian/overrides/pellmoray-daemon"
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { $3 = $4 = $5 = ""; print }' <<<"$listing" | tr -s ' ')
if [ "$(LC_ALL=C sort <<<"$files")" != "$(LC_ALL=C sort <<<"$expected")" ]; then
  echo "debian-package.sh: the package holds" >&2
  echo "$listing" >&2
  diff <(LC_ALL=C sort <<<"$expected") <(LC_ALL=C sort <<<"$files") >&2 || true
  exit 1
fi
odd_dirs=$(awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" || $1 ~ /^d/ && $2 != "root/root"' <<<"$listing")
[ -z "$odd_dirs" ] || { echo "debian-package.sh: folders not 0755 root: $odd_dirs" >&2; exit 1; }

# The machine the packaged program is made for.
case $arch in
  amd64) machine="Advanced Micro Devices X86-64" ;;
  arm64) machine=AArch64 ;;
  armhf) machine=ARM ;;
  *) echo "debian-package.sh: no known architecture: '$arch'" >&2
     exit 1 ;;
esac
[ "$(dpkg-deb -f "$deb" Package Architecture | tr '\n' ' ')" = \
  "Package: pellmoray-daemon Architecture: $arch " ] ||
  { dpkg-deb -I "$deb" >&2; exit 1; }
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles | LC_ALL=C sort | tr '\n' ' ')" = \
  "/etc/logrotate.d/pellmoray /etc/pellmoray/pellmoray.ini " ] ||
  { echo "debian-package.sh: the settings and the rotation are not conffiles" >&2; exit 1; }

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
if readelf -S "$unpacked/opt/pellmoray/PellmorayD" | grep -qE '\.symtab|\.debug_'; then
  echo "debian-package.sh: the program is not stripped" >&2
  exit 1
fi
program_machine=$(readelf -h "$unpacked/opt/pellmoray/PellmorayD" | sed -n 's/^ *Machine: *//p')
[ "$program_machine" = "$machine" ] ||
  { echo "debian-package.sh: an $arch package holds a program for $program_machine" >&2; exit 1; }

# Errors fail; warnings and notes are shown. The overrides shipped in the package are used.
lintian --fail-on error "$deb" >&2
echo "$deb"
