#!/usr/bin/env bash
# Benchmark, not a test (CI does not run it): generates big trees and times
# zornik's jobs beside a bare directory walk (find) and mtree on the same
# tree, on one CPU, on two and on all the CPUs this process may use
# (taskset), with the reader threads as the program sizes them ("auto"),
# switched off ("off") and, where the program starts none, forced on
# ("2"). Prints medians of wall and CPU time (user + system, every thread),
# their ratios to find's in the same block, the peak resident memory, and
# the growth from a tree to its doubled twin. Standard output of every
# timed job goes to /dev/null, so the spinner never meets a terminal.
#
#   tools/bench.sh [-n REPS] [-t "T1 T2 T3 ..."] [-p "1 2 all"] [-T SECONDS] [-c DIR] [-b BINARY]
#
# Trees: T1   5,000 directories of 40 files (200,000 files)
#        T1d  10,000 directories of 40 files (T1 with the directory count doubled)
#        T2   one directory of 50,000 files beside 100 directories of 10 files
#        T2p  T2 with 100,000 files in the big directory ("T2'")
#        T3   20,000 directories of 50 files (1,000,000 files)
#        T4   one directory of 20,000 files;  T4p  one of 40,000
#        S    a small tree to try the script on
# Default: -n 3 -t "T1 T2 T3" -p "1 2 all". Trees are kept in build/bench
# (-c) and made again only when missing; a run puts back what it changed. A
# job past the time limit (-T, default 600 s) is stopped and shown as ">T".
# mtree runs in the block of all CPUs only (it has one thread).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

reps=3
trees="T1 T2 T3"
cpu_sets="1 2 all"
limit=600
cache=$root/build/bench
bin=""
while getopts "n:t:p:T:c:b:h" opt; do
  case $opt in
    n) reps=$OPTARG ;;
    t) trees=$OPTARG ;;
    p) cpu_sets=$OPTARG ;;
    T) limit=$OPTARG ;;
    c) cache=$OPTARG ;;
    b) bin=$OPTARG ;;
    *) sed -n '2,24p' "$0"; exit 2 ;;
  esac
done

# ---- what the benchmark needs: mtree, GNU time, taskset, a Release build ---
need=()
command -v mtree >/dev/null 2>&1 || need+=(mtree-netbsd)
[ -x /usr/bin/time ] || need+=(time)
command -v taskset >/dev/null 2>&1 || need+=(util-linux)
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
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "Trees in $cache; $(df -h "$cache" | awk 'NR==2 {print $4}') free; $reps repetitions;" \
  "${#cpus[@]} CPUs usable; load $(load); $(date -u '+%Y-%m-%d %H:%M UTC'); $(git rev-parse --short HEAD 2>/dev/null || echo '?')"

# ---- trees ---------------------------------------------------------------
# shape NAME -> "DIRS FILES_PER_DIR BIG": DIRS directories, 100 to a
# top-level directory, FILES_PER_DIR files in each, and BIG files in one
# more directory of the root.
shape() {
  case $1 in
    T1) echo "5000 40 0" ;;
    T1d) echo "10000 40 0" ;;
    T2) echo "100 10 50000" ;;
    T2p) echo "100 10 100000" ;;
    T3) echo "20000 50 0" ;;
    T4) echo "0 0 20000" ;;
    T4p) echo "0 0 40000" ;;
    S) echo "200 10 2000" ;;
    *) echo "unknown tree $1" >&2; exit 2 ;;
  esac
}
label() { case $1 in T2p) echo "T2'" ;; T4p) echo "T4'" ;; *) echo "$1" ;; esac; }

# A quarter of the names are long host names, which the drive layer shows
# under an alias; the big directory has 8.3 names only, since among so many
# aliases two would meet.
# The tree of NAME lives in $cache/NAME, its entry lists in $cache/NAME.lists
# (dirs.txt, files.txt; removed.txt: every (files / 10,000)th file, which
# /M's run removes; new.txt: a new file beside each of those, newdirs.txt: a
# new empty directory beside every 100th, which /R's run adds).
generate() {
  local dirs files big
  read -r dirs files big <<<"$(shape "$1")"
  tree=$cache/$1
  lists=$cache/$1.lists
  if [ -f "$cache/$1.ok" ] && [ "$(cat "$cache/$1.ok")" = "$dirs $files $big" ]; then
    repair
  else
    rm -f "$cache/$1.ok"
    chmod -R u+w "$tree" 2>/dev/null || true
    rm -rf "$tree" "$lists"
    mkdir -p "$tree" "$lists"
    awk -v dirs="$dirs" -v files="$files" -v big="$big" -v d="$lists/dirs.txt" -v f="$lists/files.txt" '
      BEGIN {
        split("alpha bravo charlie delta echo foxtrot golf hotel india juliet", w, " ")
        printf "" > d; printf "" > f
        n = 0
        for (t = 0; t * 100 < dirs; t++) {
          top = sprintf("d%03d", t); print top > d; dir[n++] = top
          for (s = 1; s < 100 && t * 100 + s < dirs; s++) {
            sub_ = sprintf("%s/s%02d", top, s); print sub_ > d; dir[n++] = sub_
          }
        }
        for (i = 0; i < n; i++)
          for (j = 0; j < files; j++)
            if (j % 4 == 3) printf "%s/%s report %d.text\n", dir[i], w[j % 10 + 1], j > f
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
    echo "$dirs $files $big" >"$cache/$1.ok"
  fi
  nfiles=$(wc -l <"$lists/files.txt")
  ndirs=$(wc -l <"$lists/dirs.txt")
}

# Undoes what an interrupted run may have left: extras, removed files.
repair() {
  (cd "$tree" && xargs -r -d '\n' rm -f <"$lists/new.txt" && xargs -r -d '\n' rmdir --ignore-fail-on-non-empty <"$lists/newdirs.txt" 2>/dev/null) || true
  restore_removed
}

add_extras() { (cd "$tree" && xargs -r -d '\n' touch <"$lists/new.txt" && xargs -r -d '\n' mkdir -p <"$lists/newdirs.txt"); }
remove_some() { (cd "$tree" && xargs -r -d '\n' rm -f <"$lists/removed.txt"); }
restore_removed() { (cd "$tree" && xargs -r -d '\n' touch <"$lists/removed.txt"); }

# ---- timing --------------------------------------------------------------
# run PREP CMD...: runs PREP (untimed), then CMD under GNU time, reps times,
# pinned to the block's CPUs. Sets secs and cpu (medians of wall time and of
# user + system time) and rss (peak resident set, KiB, the largest of all
# repetitions). A run past the limit ends the repetitions, and one that
# takes longer than 10 s is not repeated.
run() {
  local prep=$1
  shift
  local walls=() cpus_=() peak=0 i t0 t1 rc u s m
  for ((i = 0; i < reps; i++)); do
    $prep
    t0=$EPOCHREALTIME
    rc=0
    "${pin[@]}" /usr/bin/time -f '%U %S %M' -o "$scratch/time.out" timeout "$limit" "$@" >/dev/null 2>"$scratch/stderr" || rc=$?
    t1=$EPOCHREALTIME
    if [ $rc -eq 124 ]; then
      secs=">$limit" cpu="-" rss=""
      return
    fi
    # mtree reports extra and missing entries with a nonzero status.
    if [ $rc -ne 0 ] && [ "$1" != mtree ] && [ "$1" != sh ]; then
      echo "  !! exit status $rc: $*" >&2
      head -n 5 "$scratch/stderr" >&2
    fi
    read -r u s m < <(tail -n 1 "$scratch/time.out")
    ((m > peak)) && peak=$m
    walls+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
    cpus_+=("$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')")
    awk -v t="${walls[-1]}" 'BEGIN { exit !(t > 10) }' && break
  done
  secs=$(median "${walls[@]}")
  cpu=$(median "${cpus_[@]}")
  rss=$peak
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
none() { :; }

# The log's entry lines, to see that a job did its whole work.
log_entries() { grep -c -a -e 'deleted' -e 'Miss' "$tree/ZORNIK.LOG" || true; }
check() {
  local want=$1 got=$2 what=$3
  if [ "$secs" != ">$limit" ] && [ "$got" != "$want" ]; then
    echo "  !! $what: $got, expected $want" >&2
  fi
}

declare -A T
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a ~ /[>-]/ || b ~ /[>-]/ || b == 0) print "-"; else printf "%.2f", a / b }'; }
mib() { [ -n "$1" ] && awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }' || echo "-"; }

# row TEXT READERS: keeps the last run's figures for the block's table.
rows=()
row() { rows+=("$1|$2|$secs|$cpu|$rss"); }

# The walk again, once between each job's runs: its median over the whole
# block is the base, so that a change of the machine's load meets both.
walks=() walk_cpus=()
walk_again() {
  run none "${walk[@]}"
  walks+=("$secs") walk_cpus+=("$cpu")
}

print_block() {
  local r text readers s c m
  base=$(median "${walks[@]}") base_cpu=$(median "${walk_cpus[@]}")
  T[$name,$set,walk]=$base
  printf '%-34s %-8s %8s %6s %8s %6s %7s\n' "job" "readers" "wall s" "ratio" "cpu s" "ratio" "MiB"
  printf '%-34s %-8s %8s %6s %8s %6s %7s\n' "walk: find -printf '%y %m %s %p'" "-" "$base" "1.00" \
    "$base_cpu" "1.00" "$(mib "$walk_rss")"
  for r in "${rows[@]}"; do
    IFS='|' read -r text readers s c m <<<"$r"
    printf '%-34s %-8s %8s %6s %8s %6s %7s\n' "$text" "$readers" "$s" "$(ratio "$s" "$base")" \
      "$c" "$(ratio "$c" "$base_cpu")" "$(mib "$m")"
  done
}

job_text() {
  case $1 in
    create) echo "/C" ;;
    maint) echo "/R  nothing to delete" ;;
    maint_new) echo "/R  $(wc -l <"$lists/new.txt") new files, $(wc -l <"$lists/newdirs.txt") dirs" ;;
    look) echo "/M  nothing missing" ;;
    look_gone) echo "/M  $(wc -l <"$lists/removed.txt") files removed" ;;
  esac
}

# One zornik job with ZORNIK_READERS as given ("" for the program's own
# sizing), checked.
zornik_job() {
  local job=$1 readers=$2 env_=(env "ZORNIK_DRIVE_C=$tree")
  [ -n "$readers" ] && env_+=("ZORNIK_READERS=$readers")
  case $job in
    create) run none "${env_[@]}" "$bin" C: /C ;;
    maint) run none "${env_[@]}" "$bin" C: /R; check 0 "$(log_entries)" "/R on an unchanged tree" ;;
    maint_new)
      run add_extras "${env_[@]}" "$bin" C: /R
      check $(($(wc -l <"$lists/new.txt") + $(wc -l <"$lists/newdirs.txt"))) "$(log_entries)" "/R deletions" ;;
    look) run none "${env_[@]}" "$bin" C: /M; check 0 "$(log_entries)" "/M on an unchanged tree" ;;
    look_gone)
      run remove_some "${env_[@]}" "$bin" C: /M
      check "$(wc -l <"$lists/removed.txt")" "$(log_entries)" "/M misses"
      restore_removed ;;
  esac
  T[$name,$set,$job,${readers:-auto}]=$secs
}

mtree_job() {
  case $1 in
    create) run none sh -c "mtree -c -k type -p '$tree' >'$record'" ;;
    maint) run none mtree -r -f "$record" -p "$tree" ;;
    maint_new) run add_extras mtree -r -f "$record" -p "$tree" ;;
    look) run none mtree -f "$record" -p "$tree" ;;
    look_gone) run remove_some mtree -f "$record" -p "$tree"; restore_removed ;;
  esac
  T[$name,$set,$1,mtree]=$secs
}

# One block: the tree's jobs pinned to the last n usable CPUs (the first
# take more of the machine's interrupts), or with "all" to none.
bench_block() {
  local set=$1 n job readers list
  if [ "$set" = all ]; then
    pin=()
    n=${#cpus[@]}
  else
    n=$set
    list=$(printf '%s\n' "${cpus[@]: -n}" | paste -sd,)
    pin=(taskset -c "$list")
  fi
  echo
  echo "== $(label "$name"): $ndirs directories, $nfiles files; $n CPUs ($set); load $(load)"
  walk=(find "$tree" -printf '%y %m %s %p\n')
  "${walk[@]}" >/dev/null  # warm the cache
  rows=() walks=() walk_cpus=()
  walk_again
  walk_rss=$rss
  # The drive's log, so that mtree's record lists it as well.
  env "ZORNIK_DRIVE_C=$tree" "$bin" C: /C >/dev/null
  env "ZORNIK_DRIVE_C=$tree" "$bin" C: /R >/dev/null
  for job in create maint maint_new look look_gone; do
    local settings=("" 0)
    ((n < 2)) && settings+=(2)
    for readers in "${settings[@]}"; do
      zornik_job "$job" "$readers"
      row "$(job_text "$job")" "${readers:-auto}"
    done
    if [ "$set" = all ]; then
      mtree_job "$job"
      row "   mtree" "-"
    fi
    walk_again
  done
  print_block
}

for name in $trees; do
  generate "$name"
  for set in $cpu_sets; do
    bench_block "$set"
  done
done
echo
echo "Load at the end: $(load)"

# Growth: each job's time on the bigger tree over its time on the smaller,
# with all CPUs.
growth() {
  local small=$1 big=$2 job
  [[ " $trees " == *" $small "* && " $trees " == *" $big "* && " $cpu_sets " == *" all "* ]] || return 0
  echo
  echo "== growth $(label "$big") / $(label "$small") (zornik; mtree), all CPUs"
  printf '%-12s %6s\n' walk "$(ratio "${T[$big,all,walk]}" "${T[$small,all,walk]}")"
  for job in create maint maint_new look look_gone; do
    printf '%-12s %6s %6s\n' "$job" "$(ratio "${T[$big,all,$job,auto]}" "${T[$small,all,$job,auto]}")" \
      "$(ratio "${T[$big,all,$job,mtree]}" "${T[$small,all,$job,mtree]}")"
  done
}
growth T2 T2p
growth T1 T1d
growth T4 T4p
