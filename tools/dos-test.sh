#!/usr/bin/env bash
# Builds ZORNIK.EXE for DOS and the Linux program in build-dos/ and runs the
# DOS suite: DOSBox on FAT16 disk images, and the Linux build on the same
# fixtures. Needs what tools/install-deps.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset dos >/dev/null
cmake --build --preset dos-suite -j"$jobs" >/dev/null
tests/dos/run.sh build-dos
