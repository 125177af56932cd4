#!/usr/bin/env bash
# Builds the Windows installer PellmorayD-<version>-windows-x64.msi from a Windows build folder
# with wixl (packaging/windows/PellmorayD.wxs): the program, the sample settings with Windows
# line ends, the service and its event log sources. Prints the installer's path.
#
#   scripts/windows-msi.sh [--version MAJOR.MINOR.PATCH.BUILD] BUILD_DIR [OUTDIR]
#
# The version is the build's project version, the one of the version resource; --version
# overrides it (the upgrade test builds a higher one from the same program). The same build
# gives the same bytes: file times and the package's own times are SOURCE_DATE_EPOCH (else
# the time of the last commit), and the codes are derived from the version and the contents.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
UPGRADE_CODE=8d2c6a4e-3f71-4b0a-9e15-7c4b2d9a6f30  # the same as in the .wxs

die() { echo "windows-msi.sh: $*" >&2; exit 1; }

version=""
if [ "${1:-}" = --version ]; then
  version=${2:?}
  shift 2
fi
[ $# -ge 1 ] && [ $# -le 2 ] || die "usage: windows-msi.sh [--version A.B.C.D] BUILD_DIR [OUTDIR]"
build=$(cd "$1" && pwd)
out=${2:-$build}
mkdir -p "$out"
cache="$build/CMakeCache.txt"
[ -f "$cache" ] || die "$build is no build folder"
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }

cmake --build "$build" --target PellmorayD PellmorayMsiActions -j 2 >/dev/null
[ -n "$version" ] || version=$(cache_value CMAKE_PROJECT_VERSION)
[[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || die "version $version is not A.B.C.D"
major=${BASH_REMATCH[1]} minor=${BASH_REMATCH[2]} patch=${BASH_REMATCH[3]} number=${BASH_REMATCH[4]}
# Windows Installer compares only the first three fields of a product version. The build
# number is what grows from one release to the next, so it takes the third place; a patch
# field would be lost there, so it must be 0 (the project's versions keep it so).
[ "$patch" -eq 0 ] || die "version $version: the installer has no place for patch $patch"
[ "$major" -le 255 ] && [ "$minor" -le 255 ] && [ "$number" -le 65535 ] ||
  die "version $version exceeds the installer's 255.255.65535"
msi_version="$major.$minor.$number"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || echo 315532800)}
# Stripped as the zip's program is; strip stamps the file with SOURCE_DATE_EPOCH.
strip=$(cache_value CMAKE_STRIP)
SOURCE_DATE_EPOCH=$epoch "$strip" -o "$stage/PellmorayD.exe" "$build/PellmorayD.exe"
SOURCE_DATE_EPOCH=$epoch "$strip" -o "$stage/PellmorayMsiActions.dll" \
  "$build/PellmorayMsiActions.dll"
cp "$build/package/pellmoray.ini" "$stage/pellmoray.ini"
touch -d "@$epoch" "$stage"/*

# The product code changes with every version; the package code with every different package.
read -r product_code package_code < <(python3 - "$UPGRADE_CODE" "$version" "$stage" \
    "$ROOT/packaging/windows/PellmorayD.wxs" <<'PY'
import hashlib, sys, uuid
from pathlib import Path
base, version, stage, wxs = uuid.UUID(sys.argv[1]), sys.argv[2], Path(sys.argv[3]), Path(sys.argv[4])
digest = hashlib.sha256(version.encode())
for path in sorted(stage.iterdir()) + [wxs]:
    digest.update(path.name.encode() + b"\0" + path.read_bytes())
print(str(uuid.uuid5(base, "ProductCode " + version)).upper(),
      str(uuid.uuid5(base, "PackageCode " + digest.hexdigest())).upper())
PY
)

msi="$stage/PellmorayD.msi"
(cd "$stage" && wixl -a x64 -D Version="$msi_version" -D ProductCode="$product_code" \
                      -o "$msi" "$ROOT/packaging/windows/PellmorayD.wxs")
# What wixl cannot say in its source:
# - 64-bit components, and the settings file kept once there: never overwritten by a later
#   install, never removed (Permanent 16, NeverOverwrite 128, 64-bit 256);
# - the event sources' message file as REG_EXPAND_SZ, as the program writes it (#% prefix);
# - the old version removed before the new one is installed (right after InstallInitialize),
#   so that the service and its registry values are made afresh.
msibuild "$msi" \
  -q "UPDATE \`Component\` SET \`Attributes\` = 256 WHERE \`Component\` = 'Program'" \
  -q "UPDATE \`Component\` SET \`Attributes\` = 400 WHERE \`Component\` = 'Settings'" \
  -q "UPDATE \`Registry\` SET \`Value\` = '#%[#PellmorayD.exe]' WHERE \`Name\` = 'EventMessageFile'" \
  -q "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 1501 WHERE \`Action\` = 'RemoveExistingProducts'"
# The package's own times and code, which wixl takes from the clock and at random, and its
# language, the product's (wixl writes 1033 whatever the product says).
stamp=$(TZ=UTC date -d "@$epoch" '+%Y/%m/%d %H:%M:%S')
printf 'PropertyId\tValue\ni2\tl255\n_SummaryInformation\tPropertyId\n7\tx64;1031\n9\t{%s}\n12\t%s\n13\t%s\n' \
  "$package_code" "$stamp" "$stamp" >"$stage/_SummaryInformation.idt"
(cd "$stage" && TZ=UTC msibuild "$msi" -i _SummaryInformation.idt)

target="$out/PellmorayD-$version-windows-x64.msi"
mv "$msi" "$target"
echo "$target"
