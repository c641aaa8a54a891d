#!/usr/bin/env bash
# Benchmark, not a test (CI does not run it): generates big trees and times
# zornik's jobs beside two bare directory walks of the same tree: `find DIR`
# (names and types from the listings alone) and `find DIR -printf '%y %m %s
# %p\n'` (a status of every entry). Both bases always run on one CPU (an
# unpinned find is often slower, and would flatter every ratio); the jobs run
# on one CPU, on two and on all the CPUs this process may use (taskset).
#
# Fair by construction: in each round every job and both bases run once,
# in an order rotated from round to round, and each ratio is taken within
# its round, so a change of the machine's load meets base and job alike.
# Prints medians of wall time, of CPU time (user + system, every thread)
# and of the per-round ratios to each base, and the peak resident memory.
# Standard output of every timed job goes to /dev/null, so the spinner
# never meets a terminal. Then the status calls (statx, fstatat, fstat) and
# directory reads (getdents64) per entry of each job, counted by strace on
# one tree (-s), and the growth from a tree to its doubled twin.
#
#   tools/bench.sh [-n REPS] [-t "T1 T1L T3 D X ..."] [-p "1 2 all"] [-r "auto 0"]
#                  [-s TREE] [-T SECONDS] [-c DIR] [-b BINARY] [-m]
#
# Trees: T1   5,000 directories of 40 files (200,000 files)
#        T1L  T1 with long mixed-case names (every name an alias)
#        T1d  10,000 directories of 40 files (T1 with the directory count doubled)
#        T2   one directory of 50,000 files beside 100 directories of 10 files
#        T2p  T2 with 100,000 files in the big directory ("T2'")
#        T3   20,000 directories of 50 files (1,000,000 files)
#        D    200 chains of directories 30 deep, 20 files in each (120,000 files)
#        T4   one directory of 20,000 files;  T4p  one of 40,000
#        S    a small tree to try the script on
#        X    deletion: /R on T1 with 2,000 new directories of 50 files
#             (100,000 files) beside rm -rf of them, on one CPU
# Default: -n 3 -t "T1 T1L T3 D X" -p "1 2 all" -r auto -s T1. -r gives the
# settings of ZORNIK_READERS to time ("auto": unset), for an older build
# that read it (this one decides its threads alone); -s "" counts no
# calls; -m adds mtree's equivalents in the block of all CPUs. Trees are
# kept in build/bench (-c) and made again
# only when missing; a run puts back what it changed. A job past the time
# limit (-T, default 600 s) is stopped and shown as ">T".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

reps=3
trees="T1 T1L T3 D X"
cpu_sets="1 2 all"
readers_settings="auto"
strace_tree=T1
limit=600
cache=$root/build/bench
bin=""
with_mtree=0
while getopts "n:t:p:r:s:T:c:b:mh" opt; do
  case $opt in
    n) reps=$OPTARG ;;
    t) trees=$OPTARG ;;
    p) cpu_sets=$OPTARG ;;
    r) readers_settings=$OPTARG ;;
    s) strace_tree=$OPTARG ;;
    T) limit=$OPTARG ;;
    c) cache=$OPTARG ;;
    b) bin=$OPTARG ;;
    m) with_mtree=1 ;;
    *) sed -n '2,40p' "$0"; exit 2 ;;
  esac
done

# ---- what the benchmark needs: GNU time, taskset, strace, a Release build -
need=()
[ -x /usr/bin/time ] || need+=(time)
command -v taskset >/dev/null 2>&1 || need+=(util-linux)
if [ -n "$strace_tree" ] && ! command -v strace >/dev/null 2>&1; then need+=(strace); fi
if [ $with_mtree -eq 1 ] && ! command -v mtree >/dev/null 2>&1; then need+=(mtree-netbsd); fi
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q -o DPkg::Lock::Timeout=300 \
    --no-install-recommends "${need[@]}" >/dev/null
fi
if [ -z "$bin" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
  bin=$root/build/zornik
fi

mkdir -p "$cache"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zornik-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM
record=$scratch/mtree.record

# The CPUs this process may use, one number a line.
allowed_cpus() {
  local part a b
  for part in $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' ' '); do
    a=${part%-*} b=${part#*-}
    seq "$a" "$b"
  done
}
mapfile -t cpus < <(allowed_cpus)
# The bases' CPU: the last one, which takes the fewest interrupts.
base_pin=(taskset -c "${cpus[-1]}")
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "Trees in $cache; $(df -h "$cache" | awk 'NR==2 {print $4}') free; $reps rounds;" \
  "${#cpus[@]} CPUs usable; load $(load); $(date -u '+%Y-%m-%d %H:%M UTC');" \
  "$(basename "$bin") $(git rev-parse --short HEAD 2>/dev/null || echo '?')"

# ---- trees ---------------------------------------------------------------
# shape NAME -> "KIND DIRS FILES_PER_DIR BIG": for KIND wide, DIRS
# directories, 100 to a top-level directory, FILES_PER_DIR files in each,
# and BIG files in one more directory of the root; for KIND deep, DIRS
# chains of 30 directories.
shape() {
  case $1 in
    T1 | X) echo "wide 5000 40 0" ;;
    T1L) echo "long 5000 40 0" ;;
    T1d) echo "wide 10000 40 0" ;;
    T2) echo "wide 100 10 50000" ;;
    T2p) echo "wide 100 10 100000" ;;
    T3) echo "wide 20000 50 0" ;;
    D) echo "deep 200 20 0" ;;
    T4) echo "wide 0 0 20000" ;;
    T4p) echo "wide 0 0 40000" ;;
    S) echo "wide 200 10 2000" ;;
    *) echo "unknown tree $1" >&2; exit 2 ;;
  esac
}
label() { case $1 in T2p) echo "T2'" ;; T4p) echo "T4'" ;; *) echo "$1" ;; esac; }
tree_dir() { case $1 in X) echo T1 ;; *) echo "$1" ;; esac; }

# A quarter of the names of a wide tree are long host names, which the
# drive layer shows under an alias, and every name of T1L is one, in mixed
# case; the big directory has 8.3 names only, since among so many aliases
# two would meet. A deep tree's paths stay within DOS's 66 characters.
# The tree of NAME lives in $cache/NAME, its entry lists in $cache/NAME.lists
# (dirs.txt, files.txt; removed.txt: every (files / 10,000)th file, which
# /M's run removes; new.txt: a new file beside each of those, newdirs.txt: a
# new empty directory beside every 100th, which /R's run adds; junk.txt: a
# new directory in each of 2,000 directories, to be filled with 50 files).
generate() {
  local kind dirs files big name
  name=$(tree_dir "$1")
  read -r kind dirs files big <<<"$(shape "$name")"
  tree=$cache/$name
  lists=$cache/$name.lists
  if [ -f "$cache/$name.ok" ] && [ "$(cat "$cache/$name.ok")" = "$kind $dirs $files $big" ]; then
    repair
  else
    rm -f "$cache/$name.ok"
    chmod -R u+w "$tree" 2>/dev/null || true
    rm -rf "$tree" "$lists"
    mkdir -p "$tree" "$lists"
    awk -v kind="$kind" -v dirs="$dirs" -v files="$files" -v big="$big" \
      -v d="$lists/dirs.txt" -v f="$lists/files.txt" '
      BEGIN {
        split("alpha bravo charlie delta echo foxtrot golf hotel india juliet", w, " ")
        split("Alpha Bravo Charlie Delta Echo Foxtrot Golf Hotel India Juliet", W, " ")
        printf "" > d; printf "" > f
        n = 0
        if (kind == "deep") {
          for (c = 0; c < dirs; c++) {
            path = sprintf("C%03d", c); print path > d; dir[n++] = path
            for (l = 1; l < 30; l++) { path = path "/A"; print path > d; dir[n++] = path }
          }
        } else {
          for (t = 0; t * 100 < dirs; t++) {
            top = kind == "long" ? sprintf("Project Folder %03d", t) : sprintf("d%03d", t)
            print top > d; dir[n++] = top
            for (s = 1; s < 100 && t * 100 + s < dirs; s++) {
              sub_ = kind == "long" ? sprintf("%s/Working Set %02d", top, s) : sprintf("%s/s%02d", top, s)
              print sub_ > d; dir[n++] = sub_
            }
          }
        }
        for (i = 0; i < n; i++)
          for (j = 0; j < files; j++)
            if (kind == "long") printf "%s/%s Quarterly Report %04d.Text\n", dir[i], W[j % 10 + 1], j > f
            else if (kind == "wide" && j % 4 == 3) printf "%s/%s report %d.text\n", dir[i], w[j % 10 + 1], j > f
            else printf "%s/file%04d.dat\n", dir[i], j > f
        if (big > 0) {
          print "big" > d
          for (j = 0; j < big; j++) printf "big/f%06d.dat\n", j > f
        }
        close(d); close(f)
      }'
    (cd "$tree" && xargs -r -d '\n' mkdir -p <"$lists/dirs.txt" && xargs -r -d '\n' touch <"$lists/files.txt")
    local n
    n=$(wc -l <"$lists/files.txt")
    awk -v n="$n" 'BEGIN { step = n / 10000 } n <= 10000 || (NR == int(k * step) + 1 && k < 10000) { print; k++ }' \
      "$lists/files.txt" >"$lists/removed.txt"
    awk '{ d = $0; sub(/\/[^\/]*$/, "", d); print d "/new" NR ".tmp" }' "$lists/removed.txt" >"$lists/new.txt"
    awk 'NR % 100 == 0 { d = $0; sub(/\/[^\/]*$/, "", d); print d "/newdir" NR }' "$lists/removed.txt" >"$lists/newdirs.txt"
    awk -v n="$(wc -l <"$lists/dirs.txt")" 'BEGIN { step = n / 2000 }
      NR == int(k * step) + 1 && k < 2000 { print $0 "/junk"; k++ }' "$lists/dirs.txt" >"$lists/junk.txt"
    awk '{ for (j = 0; j < 50; j++) printf "%s/junk%02d.tmp\n", $0, j }' "$lists/junk.txt" >"$lists/junkfiles.txt"
    echo "$kind $dirs $files $big" >"$cache/$name.ok"
  fi
  nfiles=$(wc -l <"$lists/files.txt")
  ndirs=$(wc -l <"$lists/dirs.txt")
}

# Undoes what an interrupted run may have left: extras, junk, removed files.
repair() {
  (cd "$tree" && xargs -r -d '\n' rm -f <"$lists/new.txt" && xargs -r -d '\n' rmdir --ignore-fail-on-non-empty <"$lists/newdirs.txt" 2>/dev/null) || true
  [ -f "$lists/junk.txt" ] && (cd "$tree" && xargs -r -d '\n' rm -rf <"$lists/junk.txt")
  restore_removed
}

add_extras() { (cd "$tree" && xargs -r -d '\n' touch <"$lists/new.txt" && xargs -r -d '\n' mkdir -p <"$lists/newdirs.txt"); }
remove_some() { (cd "$tree" && xargs -r -d '\n' rm -f <"$lists/removed.txt"); }
restore_removed() { (cd "$tree" && xargs -r -d '\n' touch <"$lists/removed.txt"); }
# The junk's creation is written out before the timed deletion, which would
# otherwise share the disk with it.
add_junk() { (cd "$tree" && xargs -r -d '\n' mkdir <"$lists/junk.txt" && xargs -r -d '\n' touch <"$lists/junkfiles.txt") && sync; }

# ---- timing --------------------------------------------------------------
# once PREP PIN... -- CMD...: runs PREP (untimed), then CMD under GNU time,
# pinned as PIN says. Sets wall, cpu (user + system) and rss (KiB), or
# wall ">limit" when it was stopped.
once() {
  local prep=$1 t0 t1 rc u s m
  shift
  local pin_=()
  while [ "$1" != -- ]; do pin_+=("$1"); shift; done
  shift
  $prep
  t0=$EPOCHREALTIME
  rc=0
  "${pin_[@]}" /usr/bin/time -f '%U %S %M' -o "$scratch/time.out" timeout "$limit" "$@" >/dev/null 2>"$scratch/stderr" || rc=$?
  t1=$EPOCHREALTIME
  if [ $rc -eq 124 ]; then
    wall=">$limit" cpu="-" rss=""
    return
  fi
  # mtree reports extra and missing entries with a nonzero status.
  if [ $rc -ne 0 ] && [ "$1" != mtree ] && [ "$1" != sh ]; then
    echo "  !! exit status $rc: $*" >&2
    head -n 5 "$scratch/stderr" >&2
  fi
  read -r u s m < <(tail -n 1 "$scratch/time.out")
  wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  cpu=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
  rss=$m
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a ~ /[>-]/ || b ~ /[>-]/ || b == 0) print "-"; else printf "%.2f", a / b }'; }
mib() { [ -n "$1" ] && awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }' || echo "-"; }
none() { :; }

# The log's entry lines, to see that a job did its whole work.
log_entries() { grep -c -a -e 'deleted' -e 'Miss' "$tree/ZORNIK.LOG" || true; }
check() {
  local want=$1 got=$2 what=$3
  if [ "$wall" != ">$limit" ] && [ "$got" != "$want" ]; then
    echo "  !! $what: $got, expected $want" >&2
  fi
}

job_text() {
  case $1 in
    names) echo "base: find DIR" ;;
    printf) echo "base: find -printf '%y %m %s %p'" ;;
    create) echo "/C" ;;
    maint) echo "/R  nothing to delete" ;;
    maint_new) echo "/R  $(wc -l <"$lists/new.txt") new files, $(wc -l <"$lists/newdirs.txt") dirs" ;;
    junk) echo "/R  $(wc -l <"$lists/junk.txt") new dirs, $(wc -l <"$lists/junkfiles.txt") files" ;;
    rmrf) echo "base: rm -rf of them" ;;
    look) echo "/M  nothing missing" ;;
    look_gone) echo "/M  $(wc -l <"$lists/removed.txt") files removed" ;;
    m_*) echo "   mtree ${1#m_}" ;;
  esac
}

# run_one RUNNER: one timed run of a base, a zornik job ("job:readers") or
# mtree's equivalent, checked.
run_one() {
  local what=$1 job readers env_=(env "ZORNIK_DRIVE_C=$tree")
  job=${what%%:*}
  readers=${what#*:}
  [ "$readers" != auto ] && [ "$readers" != "$what" ] && env_+=("ZORNIK_READERS=$readers")
  case $job in
    names) once none "${base_pin[@]}" -- find "$tree" ;;
    printf) once none "${base_pin[@]}" -- find "$tree" -printf '%y %m %s %p\n' ;;
    rmrf) once add_junk "${pin[@]}" -- sh -c "cd '$tree' && xargs -r -d '\n' rm -rf <'$lists/junk.txt'" ;;
    create) once none "${pin[@]}" -- "${env_[@]}" "$bin" C: /C ;;
    maint) once none "${pin[@]}" -- "${env_[@]}" "$bin" C: /R; check 0 "$(log_entries)" "/R on an unchanged tree" ;;
    maint_new)
      once add_extras "${pin[@]}" -- "${env_[@]}" "$bin" C: /R
      check $(($(wc -l <"$lists/new.txt") + $(wc -l <"$lists/newdirs.txt"))) "$(log_entries)" "/R deletions" ;;
    junk)
      once add_junk "${pin[@]}" -- "${env_[@]}" "$bin" C: /R
      check $(($(wc -l <"$lists/junk.txt") + $(wc -l <"$lists/junkfiles.txt"))) "$(log_entries)" "/R deletions" ;;
    look) once none "${pin[@]}" -- "${env_[@]}" "$bin" C: /M; check 0 "$(log_entries)" "/M on an unchanged tree" ;;
    look_gone)
      once remove_some "${pin[@]}" -- "${env_[@]}" "$bin" C: /M
      check "$(wc -l <"$lists/removed.txt")" "$(log_entries)" "/M misses"
      restore_removed ;;
    m_create) once none "${pin[@]}" -- sh -c "mtree -c -k type -p '$tree' >'$record'" ;;
    m_maint) once none "${pin[@]}" -- mtree -r -f "$record" -p "$tree" ;;
    m_look) once none "${pin[@]}" -- mtree -f "$record" -p "$tree" ;;
  esac
}

declare -A W C R T
# One block: each runner once per round, the order rotated; the jobs pinned
# to the last n usable CPUs (the first take more of the machine's
# interrupts), or with "all" to none.
bench_block() {
  local set=$1 n list r i k runners=() order=() bases=()
  if [ "$set" = all ]; then
    pin=()
    n=${#cpus[@]}
  else
    n=$set
    list=$(printf '%s\n' "${cpus[@]: -n}" | paste -sd,)
    pin=(taskset -c "$list")
  fi
  echo
  if [ "$name" = X ]; then
    echo "== deletion in T1: $(wc -l <"$lists/junk.txt") new directories," \
      "$(wc -l <"$lists/junkfiles.txt") files; $n CPUs ($set); load $(load)"
    bases=(rmrf)
    runners=(rmrf)
    for readers in $readers_settings; do runners+=("junk:$readers"); done
  else
    echo "== $(label "$name"): $ndirs directories, $nfiles files; $n CPUs ($set); load $(load)"
    bases=(printf names)
    runners=(printf names)
    for job in create maint maint_new look look_gone; do
      for readers in $readers_settings; do runners+=("$job:$readers"); done
    done
    if [ "$set" = all ] && [ $with_mtree -eq 1 ]; then runners+=(m_create m_maint m_look); fi
  fi
  find "$tree" -printf '%y %m %s %p\n' >/dev/null # warm the cache
  # The drive's log and archive, so that /R and /M find both.
  env "ZORNIK_DRIVE_C=$tree" "$bin" C: /C >/dev/null
  env "ZORNIK_DRIVE_C=$tree" "$bin" C: /R >/dev/null
  for ((r = 0; r < reps; r++)); do
    order=()
    for ((i = 0; i < ${#runners[@]}; i++)); do order+=("${runners[(i + r) % ${#runners[@]}]}"); done
    for k in "${order[@]}"; do
      run_one "$k"
      W[$k,$r]=$wall C[$k,$r]=$cpu
      if [ -z "${R[$k]:-}" ] || { [ -n "$rss" ] && ((rss > R[$k])); }; then R[$k]=${rss:-0}; fi
    done
  done
  # The table: medians, and the medians of the ratios of each round.
  local walls cpus_ rw rc head
  head=$(printf '%-44s %8s %6s %6s %7s %6s %6s %6s' "job" "wall s" "/${bases[0]}" "/${bases[1]:-}" "cpu s" \
    "/${bases[0]}" "/${bases[1]:-}" "MiB")
  echo "$head"
  for k in "${runners[@]}"; do
    walls=() cpus_=()
    local ratios=()
    for ((r = 0; r < reps; r++)); do walls+=("${W[$k,$r]}"); cpus_+=("${C[$k,$r]}"); done
    local cols=()
    for b in "${bases[@]}"; do
      rw=() rc=()
      for ((r = 0; r < reps; r++)); do
        rw+=("$(ratio "${W[$k,$r]}" "${W[$b,$r]}")")
        rc+=("$(ratio "${C[$k,$r]}" "${C[$b,$r]}")")
      done
      ratios+=("$(median "${rw[@]}")" "$(median "${rc[@]}")")
    done
    local text readers_=${k#*:}
    text=$(job_text "${k%%:*}")
    [ "$readers_" != "$k" ] && [ "$(wc -w <<<"$readers_settings")" -gt 1 ] && text="$text (readers $readers_)"
    if [ ${#bases[@]} -eq 2 ]; then
      cols=("$(median "${walls[@]}")" "${ratios[0]}" "${ratios[2]}" "$(median "${cpus_[@]}")" "${ratios[1]}" "${ratios[3]}")
    else
      cols=("$(median "${walls[@]}")" "${ratios[0]}" "" "$(median "${cpus_[@]}")" "${ratios[1]}" "")
    fi
    printf '%-44s %8s %6s %6s %7s %6s %6s %6s\n' "$text" "${cols[@]}" "$(mib "${R[$k]}")"
    T[$name,$set,$k]=${cols[0]}
  done
  unset W C R
  declare -gA W C R
}

for name in $trees; do
  generate "$name"
  for set in $cpu_sets; do
    [ "$name" = X ] && [ "$set" != 1 ] && continue
    bench_block "$set"
  done
done
echo
echo "Load at the end: $(load)"

# ---- system calls per entry -------------------------------------------------
# strace -c -f of each job once on one tree: the status calls (statx,
# newfstatat, fstat and the older forms) and the directory reads, per entry.
if [ -n "$strace_tree" ]; then
  name=$strace_tree
  generate "$name"
  entries=$((nfiles + ndirs + 1))
  echo
  echo "== system calls per entry on $(label "$name") ($entries entries), strace -c -f"
  printf '%-44s %9s %9s %9s %9s\n' "job" "status" "/entry" "getdents" "/entry"
  env "ZORNIK_DRIVE_C=$tree" "$bin" C: /C >/dev/null
  env "ZORNIK_DRIVE_C=$tree" "$bin" C: /R >/dev/null
  for k in names printf create maint look; do
    out=$scratch/strace.out
    case $k in
      names) cmd=(find "$tree") ;;
      printf) cmd=(find "$tree" -printf '%y %m %s %p\n') ;;
      create) cmd=(env "ZORNIK_DRIVE_C=$tree" "$bin" C: /C) ;;
      maint) cmd=(env "ZORNIK_DRIVE_C=$tree" "$bin" C: /R) ;;
      look) cmd=(env "ZORNIK_DRIVE_C=$tree" "$bin" C: /M) ;;
    esac
    strace -c -f -o "$out" -e trace=statx,newfstatat,fstat,stat,lstat,getdents64 "${cmd[@]}" >/dev/null 2>&1
    read -r st gd < <(awk '$NF ~ /^(statx|newfstatat|fstat|stat|lstat)$/ { s += $4 }
      $NF == "getdents64" { g += $4 } END { print s + 0, g + 0 }' "$out")
    printf '%-44s %9d %9.4f %9d %9.4f\n' "$(job_text "$k")" "$st" "$(awk -v a="$st" -v n="$entries" 'BEGIN { print a / n }')" \
      "$gd" "$(awk -v a="$gd" -v n="$entries" 'BEGIN { print a / n }')"
  done
fi

# Growth: each job's time on the bigger tree over its time on the smaller,
# with all CPUs.
growth() {
  local small=$1 big=$2 job
  [[ " $trees " == *" $small "* && " $trees " == *" $big "* && " $cpu_sets " == *" all "* ]] || return 0
  echo
  echo "== growth $(label "$big") / $(label "$small") (zornik), all CPUs"
  for job in names printf create:auto maint:auto maint_new:auto look:auto look_gone:auto; do
    printf '%-16s %6s\n' "$job" "$(ratio "${T[$big,all,$job]:--}" "${T[$small,all,$job]:--}")"
  done
}
growth T2 T2p
growth T1 T1d
growth T4 T4p
