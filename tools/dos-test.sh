#!/usr/bin/env bash
# Builds ZORNIK.EXE for DOS and the Linux program in build-dos/ and runs the
# DOS suites side by side: tests/dos/run.sh (DOSBox on FAT16 disk images,
# and the Linux build on the same fixtures) and tests/dos/freedos.sh (a
# FreeDOS kernel in qemu, skipped with a line when its boot floppy is not
# there). Needs what tools/install-deps.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset dos >/dev/null
cmake --build --preset dos-suite -j"$((jobs < 8 ? jobs : 8))" >/dev/null
freedos_log=$(mktemp "${TMPDIR:-/tmp}/zornik-freedos-log.XXXXXX")
trap 'rm -f "$freedos_log"' EXIT
tests/dos/freedos.sh build-dos >"$freedos_log" 2>&1 &
freedos=$!
status=0
tests/dos/run.sh build-dos || status=1
wait "$freedos" || status=1
cat "$freedos_log"
exit "$status"
