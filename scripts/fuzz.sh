#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs each for the given seconds from its seeds in
# fuzz/corpus/. Prints the executions of every target; exits non-zero on any finding, whose
# input is kept under <build>/fuzz-findings/ (replay: <build>/fuzz/<target> <input>).
# Usage: scripts/fuzz.sh [seconds per target, default 10]; FUZZ_BUILD_DIR picks the build.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds=${1:-10}
build=${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
targets=(fuzz_reply_fields fuzz_client_replies fuzz_ini_file fuzz_switches)
# Settings files get room for lines past the reader's 8192-byte cut.
declare -A longest=([fuzz_ini_file]=20000)

"$ROOT/scripts/install-deps.sh" --fuzz

cmake -S "$ROOT" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DPELLMORAY_WERROR=ON -DPELLMORAY_SANITIZE=ON -DPELLMORAY_FUZZ=ON -DPELLMORAY_TESTS=OFF \
      "${PORT_ARGS[@]}" >/dev/null
cmake --build "$build" -j "$JOBS" --target "${targets[@]}" >/dev/null

# New inputs go to a scratch corpus; the seeds in the repository stay as they are.
findings="$build/fuzz-findings"
mkdir -p "$findings"
failed=()
for t in "${targets[@]}"; do
  scratch="$build/fuzz-corpus/$t"
  mkdir -p "$scratch"
  log="$build/fuzz-$t.log"
  rc=0
  UBSAN_OPTIONS=print_stacktrace=1 "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len="${longest[$t]:-8192}" -print_final_stats=1 -artifact_prefix="$findings/$t-" \
    "$scratch" "$ROOT/fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if [ "$rc" -eq 0 ]; then
    printf '%-22s %10s executions, no finding\n' "$t" "${runs:-?}"
  else
    printf '%-22s %10s executions, FINDING (exit %s), see %s\n' "$t" "${runs:-?}" "$rc" "$log"
    grep -E '^(property broken|SUMMARY|==[0-9]+==ERROR)' "$log" | head -3 | sed 's/^/    /' || true
    failed+=("$t")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "Findings in: ${failed[*]} (inputs in $findings)" >&2; exit 1; }
