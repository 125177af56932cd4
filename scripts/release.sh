#!/usr/bin/env bash
# Builds every deliverable from the provider's values (the release presets of
# CMakePresets.json) and writes them with their checksums to OUTDIR (default dist/):
#   pellmoray-daemon_<version>_{amd64,arm64,armhf}.deb
#   PellmorayD-<version>-windows-x64.zip, PellmorayD-<version>-windows-x64.msi
#   SHA256SUMS
# Times inside the artifacts come from the last commit (SOURCE_DATE_EPOCH), so the same
# commit gives the same bytes wherever it is built.
#
#   scripts/release.sh [--allow-dirty] [OUTDIR]
#   scripts/release.sh --verify     two clones in two folders, the same SHA256SUMS
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)
PRESETS=(release release-arm64 release-armhf release-windows)

usage() { echo "usage: scripts/release.sh [--allow-dirty] [OUTDIR] | --verify" >&2; exit 2; }

allow_dirty=0
verify=0
out=""
for arg in "$@"; do
  case $arg in
    --allow-dirty) allow_dirty=1 ;;
    --verify) verify=1 ;;
    -*) usage ;;
    *) [ -z "$out" ] || usage; out=$arg ;;
  esac
done

stage() {  # name, command...
  local name=$1 start=$SECONDS; shift
  "$@"
  echo "release: $name took $((SECONDS - start)) s" >&2
}

require_clean_tree() {
  git -C "$ROOT" rev-parse --git-dir >/dev/null 2>&1 ||
    { echo "release.sh: $ROOT is not a git checkout; a release is built from a commit" >&2; exit 1; }
  local changes
  changes=$(git -C "$ROOT" status --porcelain --untracked-files=normal)
  if [ -n "$changes" ] && [ $allow_dirty -eq 0 ]; then
    echo "release.sh: the tree has uncommitted changes, so this release could not be built" >&2
    echo "again from its commit. Commit them, or pass --allow-dirty for a build to try out:" >&2
    echo "$changes" >&2
    exit 1
  fi
}

# Each release preset in its own build folder, from scratch: nothing of an earlier
# configuration (a test build's loopback servers) can leak into a deliverable.
build_preset() {  # preset
  local dir="$ROOT/build-$1"
  rm -rf "$dir"
  cmake --preset "$1" -S "$ROOT" -DPELLMORAY_WERROR=ON >/dev/null
  cmake --build "$dir" -j "$JOBS" --target PellmorayD >/dev/null
}

package_linux() {  # preset
  local dir="$ROOT/build-$1"
  (cd "$dir" && cpack -G DEB >/dev/null)
  cp "$dir"/pellmoray-daemon_*.deb "$out/"
}

package_windows() {
  local dir="$ROOT/build-release-windows"
  (cd "$dir" && cpack -G ZIP >/dev/null)
  cp "$dir"/PellmorayD-*-windows-x64.zip "$out/"
  "$ROOT/scripts/windows-msi.sh" "$dir" "$out" >/dev/null
}

write_checksums() {
  (cd "$out" && rm -f SHA256SUMS && LC_ALL=C sha256sum -- *.deb *.zip *.msi > SHA256SUMS)
}

# Two clones of HEAD in two different folders must give the same checksums.
verify_reproducible() {
  require_clean_tree
  # Global, so that the exit trap still knows the folder after this function has returned.
  work=$(mktemp -d /tmp/pellmoray-release.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  for clone in one second-clone; do
    git clone -q "$ROOT" "$work/$clone"
    # The Windows build takes GoogleTest and the Asio headers from a folder of the clone.
    "$work/$clone/scripts/release.sh" "$work/$clone/dist"
  done
  if diff -u "$work/one/dist/SHA256SUMS" "$work/second-clone/dist/SHA256SUMS"; then
    echo "release.sh: two clones gave the same artifacts:"
    cat "$work/one/dist/SHA256SUMS"
  else
    echo "release.sh: the artifacts differ between two clones" >&2
    exit 1
  fi
}

if [ $verify -eq 1 ]; then
  [ -z "$out" ] && [ $allow_dirty -eq 0 ] || usage
  "$ROOT/scripts/install-deps.sh" --windows --cross
  verify_reproducible
  exit 0
fi

require_clean_tree
out=$(mkdir -p "${out:-$ROOT/dist}" && cd "${out:-$ROOT/dist}" && pwd)
rm -f "$out"/*.deb "$out"/*.zip "$out"/*.msi "$out"/SHA256SUMS
stage "packages" "$ROOT/scripts/install-deps.sh" --windows --cross
stage "Windows dependencies" "$ROOT/scripts/windows-deps.sh"
SOURCE_DATE_EPOCH=$(git -C "$ROOT" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
for preset in "${PRESETS[@]}"; do
  stage "$preset build" build_preset "$preset"
done
for preset in release release-arm64 release-armhf; do
  stage "$preset package" package_linux "$preset"
done
stage "Windows zip and MSI" package_windows
write_checksums
echo "release: $out" >&2
cat "$out/SHA256SUMS"
