#!/usr/bin/env bash
# Benchmark of ZORNIK.EXE in DOSBox, not a test (CI does not run it): /C,
# /R (nothing to delete) and /M (nothing missing) on FAT16 drives, with
# DOSBox at cycles=fixed 20000, so that the emulated machine's time repeats
# from run to run. Each job runs REPS times in a row between two readings
# of the BIOS's clock (LAYER.COM CLOCK, 18.2 ticks a second), less the time
# between two readings with nothing in between, and the script prints the
# seconds per run; a job that fails shows its error message instead.
# DOSBox carries out DOS's own services in the host's code, which takes
# none of the emulated machine's time, so the script also prints the wall
# time per run (the session's, less that of a session without the jobs),
# which holds what those services cost, and the host's noise.
#
#   tools/dos-bench.sh [-n REPS] [-t "D300 D6000 F4000"] [-b ZORNIK.EXE] [-j "/C /R /M"]
#
# Drives: D300   3 directories of 100 subdirectories with 20 files each:
#                303 directories, 6,000 files
#         D6000  60 directories of 100 subdirectories with 5 files each:
#                6,060 directories, 30,000 files
#         F4000  one directory of 4,000 files (only /R unless -j says more)
# -b times that ZORNIK.EXE instead of this build's (the archive the jobs
# read is always this build's). Needs what tools/install-deps.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."

reps=3
trees="D300 D6000 F4000"
exe=""
jobs=""
while getopts "n:t:b:j:h" opt; do
  case $opt in
    n) reps=$OPTARG ;;
    t) trees=$OPTARG ;;
    b) exe=$(cd "$(dirname "$OPTARG")" && pwd)/$(basename "$OPTARG") ;;
    j) jobs=$OPTARG ;;
    *) sed -n '2,19p' "$0"; exit 2 ;;
  esac
done

cmake -S . -B build-dos -DZORNIK_DOS=ON -DZORNIK_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-dos -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
build=$PWD/build-dos
DOS_EXE=$build/ZORNIK.EXE
SCREEN_EXE=$build/SCREEN.COM
LAYER_EXE=$build/LAYER.COM
WORK=$(mktemp -d "${TMPDIR:-/tmp}/zornik-dos-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
CYCLES="fixed 20000"
SESSION_TIMEOUT=${SESSION_TIMEOUT:-7200}
# shellcheck source=tests/dos/lib.sh
. tests/dos/lib.sh
timed=${exe:-$DOS_EXE}

# drive NAME: the host folder and the image of the drive, with this build's
# archive of it.
drive() {
  local host=$WORK/host-$1
  case $1 in
    D300) host_tree "$host" 3 100 20 1 ;;
    D6000) host_tree "$host" 60 100 5 1 ;;
    F4000) rm -rf "$host"; mkdir -p "$host/BIG"; (cd "$host/BIG" && seq -f 'F%04g.DAT' 1 4000 | xargs touch) ;;
    *) echo "unknown drive $1" >&2; exit 2 ;;
  esac
  new_image "$1" 130
  put_tree "$host"
  session "C: /C"
  [ "$(status 1)" = 0 ] || { echo "this build's /C failed on $1" >&2; exit 1; }
}

ticks() { tr -d '\r\n ' <"$RUN/$1.TXT"; }

clocks=('! d:\LAYER.COM CLOCK d:\T0.TXT')
clocks_end=('! d:\LAYER.COM CLOCK d:\T1.TXT' '! d:\LAYER.COM CLOCK d:\T2.TXT')

# wall ARGS...: a session; its wall time, in seconds, goes to WALL.
wall() {
  local t0=$EPOCHREALTIME
  DOS_EXE=$timed session "$@"
  WALL=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
}

# time_job JOB: seconds per run of JOB on the current image, by the
# emulated clock and by the wall clock, or its error.
time_job() {
  local args=() i w
  for ((i = 0; i < reps; i++)); do args+=("C: $1"); done
  wall "${clocks[@]}" "${args[@]}" "${clocks_end[@]}"
  w=$WALL
  for ((i = 2; i <= reps + 1; i++)); do
    if [ "$(status "$i")" != 0 ]; then
      grep -a 'ERROR' "$RUN/OUT$i.TXT" | tr -d '\r' || echo "exit status $(status "$i")"
      return
    fi
  done
  local t0 t1 t2
  t0=$(ticks T0) t1=$(ticks T1) t2=$(ticks T2)
  awk -v a="$t0" -v b="$t1" -v c="$t2" -v n="$reps" -v w="$w" -v e="$empty" 'BEGIN {
    day = 1573040; if (b < a) b += day; if (c < b) c += day
    printf "%10.2f %10.2f\n", ((b - a) - (c - b)) / 18.2065 / n, (w - e) / n }'
}

echo "ZORNIK.EXE: $timed ($(wc -c <"$timed") bytes); $reps runs per job; DOSBox cycles=fixed 20000"
printf '%-7s %-4s %10s %10s\n' drive job "emulated s" "wall s"
for t in $trees; do
  drive "$t"
  wall "${clocks[@]}" "${clocks_end[@]}"
  empty=$WALL
  want=${jobs:-"/C /R /M"}
  [ "$t" = F4000 ] && [ -z "$jobs" ] && want="/R"
  for j in $want; do
    printf '%-7s %-4s %s\n' "$t" "$j" "$(time_job "$j")"
  done
done
