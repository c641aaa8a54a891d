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
#   tools/dos-bench.sh [-n REPS] [-t "D300 D6000 ..."] [-b ZORNIK.EXE] [-j "/C /R /M"]
#
# Drives: D300    3 directories of 100 subdirectories with 20 files each:
#                 303 directories, 6,000 files
#         D6000   60 directories of 100 subdirectories with 5 files each:
#                 6,060 directories, 30,000 files
#         L8000   8,000 directories of 65-character paths, below a chain
#                 of 13 directories of long names: 8,013 directories
#         L7800   the same with 7,800: 7,813 directories
#         S20000  200 directories of 100 subdirectories: 20,200 directories
#         F4000   one directory of 4,000 files
#         F17000  one directory of 17,000 files
#         F4000L  F4000 with LOADFIX holding all conventional memory but
#                 100 KiB (the upper memory block stays free)
# Without -t, all but D300 and D6000. A job that does not end within
# SESSION_TIMEOUT seconds (1800 unless set) shows as such. -b times that
# ZORNIK.EXE instead of this build's (the archive the jobs read is always
# this build's). Needs what tools/install-deps.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."

reps=3
trees="L8000 L7800 S20000 F4000 F17000 F4000L"
exe=""
jobs=""
while getopts "n:t:b:j:h" opt; do
  case $opt in
    n) reps=$OPTARG ;;
    t) trees=$OPTARG ;;
    b) exe=$(cd "$(dirname "$OPTARG")" && pwd)/$(basename "$OPTARG") ;;
    j) jobs=$OPTARG ;;
    *) sed -n '2,27p' "$0"; exit 2 ;;
  esac
done

cmake -S . -B build-dos -DZORNIK_DOS=ON -DZORNIK_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
jobs_cpu=$(nproc 2>/dev/null || echo 2)
cmake --build build-dos -j"$((jobs_cpu < 8 ? jobs_cpu : 8))" >/dev/null
build=$PWD/build-dos
DOS_EXE=$build/ZORNIK.EXE
SCREEN_EXE=$build/SCREEN.COM
LAYER_EXE=$build/LAYER.COM
WORK=$(mktemp -d "${TMPDIR:-/tmp}/zornik-dos-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
CYCLES="fixed 20000"
SESSION_TIMEOUT=${SESSION_TIMEOUT:-1800}
# shellcheck source=tests/dos/lib.sh
. tests/dos/lib.sh
timed=${exe:-$DOS_EXE}

# long_tree DIR N: 13 directories of long names, a chain of 3 and 10 in
# its last, and N / 10 in each of these 10, whose paths
# C:\AAAAAAAA.AAA\BBBBBBBB.BBB\CCCCCCCC.CC\D01XXXXX.XXX\S001XXXX.XX have 65
# characters.
long_tree() {
  local dir=$1/AAAAAAAA.AAA/BBBBBBBB.BBB/CCCCCCCC.CC
  rm -rf "$1"
  mkdir -p "$dir"
  (cd "$dir" && awk -v n="$(($2 / 10))" 'BEGIN { for (i = 1; i <= 10; i++) for (j = 1; j <= n; j++)
      printf "D%02dXXXXX.XXX/S%03dXXXX.XX\n", i, j }' | xargs mkdir -p)
}

# big_dir DIR N: a folder BIG of N empty files.
big_dir() {
  rm -rf "$1"
  mkdir -p "$1/BIG"
  (cd "$1/BIG" && seq -f 'F%05g.DAT' 1 "$2" | xargs touch)
}

# DOSBox's free conventional memory in KiB, as its MEM says.
free_kb() {
  session "! mem > d:\\MEM.TXT"
  tr -d '\r' <"$RUN/MEM.TXT" | awk '/free conventional memory/ { print $1 }'
}

# drive NAME: the host folder and the image of the drive, with this build's
# archive of it; HOLD and FREE, the DOS commands that hold memory for the
# drive's jobs and give it back (or nothing).
drive() {
  local host=$WORK/host-$1
  HOLD=()
  FREE=()
  case $1 in
    D300) host_tree "$host" 3 100 20 1 ;;
    D6000) host_tree "$host" 60 100 5 1 ;;
    L8000) long_tree "$host" 8000 ;;
    L7800) long_tree "$host" 7800 ;;
    S20000) host_tree "$host" 200 100 0 1 ;;
    F4000) big_dir "$host" 4000 ;;
    F17000) big_dir "$host" 17000 ;;
    F4000L) big_dir "$host" 4000 ;;
    *) echo "unknown drive $1" >&2; exit 2 ;;
  esac
  new_image "$1" 130
  put_tree "$host"
  session "C: /C"
  [ "$(status 1)" = 0 ] || { echo "this build's /C failed on $1" >&2; exit 1; }
  if [ "$1" = F4000L ]; then
    HOLD=("! loadfix -$(($(free_kb) - 100))")
    FREE=('! loadfix -f')
  fi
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
  checks_failed_in_case=0
  wall "${HOLD[@]}" "${clocks[@]}" "${args[@]}" "${clocks_end[@]}" "${FREE[@]}" >/dev/null
  w=$WALL
  if [ "$checks_failed_in_case" -ne 0 ]; then
    echo "not ended within ${SESSION_TIMEOUT} s"
    return
  fi
  local first=$((${#HOLD[@]} + 2))
  for ((i = first; i < first + reps; i++)); do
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
  wall "${HOLD[@]}" "${clocks[@]}" "${clocks_end[@]}" "${FREE[@]}" >/dev/null
  empty=$WALL
  want=${jobs:-"/C /R /M"}
  for j in $want; do
    printf '%-7s %-4s %s\n' "$t" "$j" "$(time_job "$j")"
  done
done
