#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs them side by side for a bounded
# time, FUZZ_SECONDS each (default 50), from the seed corpus in the repo.
# New inputs stay in build-fuzz/corpus; a failing input is kept in
# build-fuzz/artifacts and ends the script with an error.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-50}
jobs=$(nproc 2>/dev/null || echo 2)
targets=(archive names parameters roundtrip)
# The preset chooses clang++, whichever version the machine has.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs" >/dev/null

# Each run lays out small trees; memory-backed temporary space makes that cheap.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
pids=()
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t" "build-fuzz/artifacts/$t"
  "build-fuzz/tests/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$t/" \
    "build-fuzz/corpus/$t" "tests/fuzz/corpus/$t" >"build-fuzz/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/$t.log")
    echo "fuzz $t: ${runs:-?} inputs in ${seconds}s, nothing found"
  else
    failed=1
    echo "fuzz $t: FAILED, input kept in build-fuzz/artifacts/$t/:"
    grep -v '^#' "build-fuzz/$t.log" | tail -40
  fi
done
exit $failed
