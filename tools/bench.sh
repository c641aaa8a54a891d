#!/usr/bin/env bash
# Benchmark, not a test (CI does not run it): generates big trees and times
# zornik's jobs beside a bare directory walk (find) and mtree on the same
# tree. Prints medians, ratios to the walk, peak memory and the growth from
# a tree to its doubled twin. Standard output of every timed job goes to
# /dev/null, so the spinner never meets a terminal.
#
#   tools/bench.sh [-n REPS] [-t "T1 T2 T2p ..."] [-T SECONDS] [-c DIR] [-b BINARY]
#
# Trees: T1   5,000 directories of 40 files (200,000 files)
#        T1d  10,000 directories of 40 files (T1 with the directory count doubled)
#        T2   one directory of 50,000 files beside 100 directories of 10 files
#        T2p  T2 with 100,000 files in the big directory ("T2'")
#        T3   one directory of 20,000 files;  T3p  one of 40,000
#        S    a small tree to try the script on
# Default: -n 3 -t "T1 T2 T2p T3 T3p T1d". Trees are kept in build/bench (-c)
# and made again only when missing; a run puts back what it changed. A job
# past the time limit (-T, default 600 s) is stopped and shown as ">T".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

reps=3
trees="T1 T2 T2p T3 T3p T1d"
limit=600
cache=$root/build/bench
bin=""
while getopts "n:t:T:c:b:h" opt; do
  case $opt in
    n) reps=$OPTARG ;;
    t) trees=$OPTARG ;;
    T) limit=$OPTARG ;;
    c) cache=$OPTARG ;;
    b) bin=$OPTARG ;;
    *) sed -n '2,19p' "$0"; exit 2 ;;
  esac
done

# ---- what the benchmark needs: mtree and GNU time, a Release build --------
need=()
command -v mtree >/dev/null 2>&1 || need+=(mtree-netbsd)
[ -x /usr/bin/time ] || need+=(time)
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
echo "Trees in $cache; $(df -h "$cache" | awk 'NR==2 {print $4}') free; $reps repetitions; $(nproc) cores"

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
label() { [ "$1" = T2p ] && echo "T2'" || echo "$1"; }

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
# run PREP CMD...: runs PREP (untimed), then CMD under GNU time, reps times.
# Sets secs (median wall time) and rss (peak resident set, KiB, the largest
# of all repetitions). A run past the limit ends the repetitions, and one
# that takes longer than 10 s is not repeated.
run() {
  local prep=$1
  shift
  local times=() peak=0 i t0 t1 m rc
  for ((i = 0; i < reps; i++)); do
    $prep
    t0=$EPOCHREALTIME
    rc=0
    /usr/bin/time -f '%M' -o "$scratch/time.out" timeout "$limit" "$@" >/dev/null 2>"$scratch/stderr" || rc=$?
    t1=$EPOCHREALTIME
    if [ $rc -eq 124 ]; then
      secs=">$limit"
      rss=""
      return
    fi
    # mtree reports extra and missing entries with a nonzero status.
    if [ $rc -ne 0 ] && [ "$1" != mtree ] && [ "$1" != sh ]; then
      echo "  !! exit status $rc: $*" >&2
      head -n 5 "$scratch/stderr" >&2
    fi
    m=$(tail -n 1 "$scratch/time.out")
    ((m > peak)) && peak=$m
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
    awk -v t="${times[-1]}" 'BEGIN { exit !(t > 10) }' && break
  done
  secs=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  rss=$peak
}

none() { :; }

# The log's entry lines, to see that a job did its whole work.
log_entries() { grep -c -a -e 'deleted' -e 'Miss' "$tree/ZORNIK.LOG" || true; }
check() {
  local want=$1 got=$2 what=$3
  if [ "$secs" != ">$limit" ] && [ "$got" != "$want" ]; then
    echo "  !! $what: $got, expected $want" >&2
  fi
}

declare -A T R
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a ~ />/ || b ~ />/ || b == 0) print "-"; else printf "%.2f", a / b }'; }
mib() { [ -n "$1" ] && awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }' || echo "-"; }

bench_tree() {
  local name=$1 base
  generate "$name"
  zornik=(env "ZORNIK_DRIVE_C=$tree" "$bin" C:)
  walk=(find "$tree" -printf '%y %m %s %p\n')
  echo
  echo "== $(label "$name"): $ndirs directories, $nfiles files"
  "${walk[@]}" >/dev/null  # warm the cache
  run none "${walk[@]}"
  base=$secs
  T[$name,walk]=$secs R[$name,walk]=$rss

  run none "${zornik[@]}" /C
  T[$name,create]=$secs R[$name,create]=$rss
  "${zornik[@]}" /R >/dev/null  # the log, so that mtree's record lists it as well
  run none sh -c "mtree -c -k type -p '$tree' >'$record'"
  T[$name,m_create]=$secs R[$name,m_create]=$rss

  run none "${zornik[@]}" /R
  T[$name,maint]=$secs R[$name,maint]=$rss
  check 0 "$(log_entries)" "/R on an unchanged tree"
  run none mtree -r -f "$record" -p "$tree"
  T[$name,m_maint]=$secs R[$name,m_maint]=$rss

  run add_extras "${zornik[@]}" /R
  T[$name,maint_new]=$secs R[$name,maint_new]=$rss
  check $(($(wc -l <"$lists/new.txt") + $(wc -l <"$lists/newdirs.txt"))) "$(log_entries)" "/R deletions"
  run add_extras mtree -r -f "$record" -p "$tree"
  T[$name,m_maint_new]=$secs R[$name,m_maint_new]=$rss

  run none "${zornik[@]}" /M
  T[$name,look]=$secs R[$name,look]=$rss
  check 0 "$(log_entries)" "/M on an unchanged tree"
  run none mtree -f "$record" -p "$tree"
  T[$name,m_look]=$secs R[$name,m_look]=$rss

  run remove_some "${zornik[@]}" /M
  T[$name,look_gone]=$secs R[$name,look_gone]=$rss
  check "$(wc -l <"$lists/removed.txt")" "$(log_entries)" "/M misses"
  run remove_some mtree -f "$record" -p "$tree"
  T[$name,m_look_gone]=$secs R[$name,m_look_gone]=$rss
  restore_removed

  printf '%-34s %9s %6s %8s   %9s %6s %8s\n' "job" "zornik s" "ratio" "MiB" "mtree s" "ratio" "MiB"
  printf '%-34s %9s %6s %8s\n' "walk: find -printf '%y %m %s %p'" "$base" "1.00" "$(mib "${R[$name,walk]}")"
  local job text
  for job in create maint maint_new look look_gone; do
    case $job in
      create) text="/C  (mtree -c -k type)" ;;
      maint) text="/R  nothing to delete (mtree -r)" ;;
      maint_new) text="/R  $(wc -l <"$lists/new.txt") new files, $(wc -l <"$lists/newdirs.txt") dirs" ;;
      look) text="/M  nothing missing (mtree -f)" ;;
      look_gone) text="/M  $(wc -l <"$lists/removed.txt") files removed" ;;
    esac
    printf '%-34s %9s %6s %8s   %9s %6s %8s\n' "$text" \
      "${T[$name,$job]}" "$(ratio "${T[$name,$job]}" "$base")" "$(mib "${R[$name,$job]}")" \
      "${T[$name,m_$job]}" "$(ratio "${T[$name,m_$job]}" "$base")" "$(mib "${R[$name,m_$job]}")"
  done
}

for t in $trees; do
  bench_tree "$t"
done

# Growth: each job's time on the bigger tree over its time on the smaller.
growth() {
  local small=$1 big=$2 job
  [[ " $trees " == *" $small "* && " $trees " == *" $big "* ]] || return 0
  echo
  echo "== growth $(label "$big") / $(label "$small") (zornik; mtree)"
  for job in walk create maint maint_new look look_gone; do
    printf '%-12s %6s' "$job" "$(ratio "${T[$big,$job]}" "${T[$small,$job]}")"
    [ "$job" = walk ] || printf ' %6s' "$(ratio "${T[$big,m_$job]}" "${T[$small,m_$job]}")"
    echo
  done
}
growth T2 T2p
growth T1 T1d
growth T3 T3p
