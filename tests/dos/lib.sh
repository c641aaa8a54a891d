# shellcheck shell=bash
# Helpers of the DOS suite: FAT16 disk images filled with mtools, DOSBox
# sessions that run ZORNIK.EXE from a second, host-folder drive, and byte
# for byte checks. Sourced by tests/dos/run.sh and tools/dos-demo.sh, which
# set WORK and the programs: DOS_EXE, SCREEN_EXE, LAYER_EXE (and LINUX_EXE).

export MTOOLS_SKIP_CHECK=1
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

# Geometry of every image: CYLINDERS x 16 heads x 63 sectors of 512 bytes
# (20 unless new_image is given another count), one FAT16 partition from
# sector 63 to the end, with a volume label, which no search of the program
# may return.
CYLINDERS=20
PART_OFFSET=$((63 * 512))
# Every DOSBox session ends within SESSION_TIMEOUT seconds: timeout sends
# SIGTERM, and SIGKILL 10 s later to a DOSBox that ignores it.
SESSION_TIMEOUT=${SESSION_TIMEOUT:-60}
# The emulated processor's speed: "max" for the suite, "fixed 20000" for
# repeatable timings.
CYCLES=${CYCLES:-max}

checks_failed_in_case=0
cases_passed=0
cases_failed=0

fail() {
  echo "  FAIL: $*"
  checks_failed_in_case=$((checks_failed_in_case + 1))
}

# Runs one case (a function) and counts it.
run_case() {
  local name=$1
  checks_failed_in_case=0
  echo "[ RUN  ] $name"
  "$name"
  if [ "$checks_failed_in_case" -eq 0 ]; then
    echo "[  OK  ] $name"
    cases_passed=$((cases_passed + 1))
  else
    echo "[FAILED] $name"
    cases_failed=$((cases_failed + 1))
  fi
}

# ---- images -----------------------------------------------------------------

# blank_image CYLINDERS: an empty image of that size, made once.
blank_image() {
  local cyl=$1 img=$WORK/blank-$1.img type=4
  [ -f "$img" ] && return
  truncate -s $((cyl * 16 * 63 * 512)) "$img"
  # FAT16 of 32 MiB and more is partition type 6.
  [ "$cyl" -ge 66 ] && type=6
  echo "start=63, type=$type, bootable" | sfdisk -q "$img" >/dev/null
  mkfs.fat -F 16 --offset 63 -h 63 -g 16/63 -n ZORNIK "$img" \
    $(((cyl * 16 * 63 - 63) / 2)) >/dev/null
}

# new_image NAME [CYLINDERS]: a fresh, empty image $WORK/NAME.img; its path
# goes to IMG and its size to IMG_CYLINDERS.
new_image() {
  IMG_CYLINDERS=${2:-$CYLINDERS}
  blank_image "$IMG_CYLINDERS"
  IMG=$WORK/$1.img
  cp --sparse=always "$WORK/blank-$IMG_CYLINDERS.img" "$IMG"
}

# put_tree DIR: copies the host folder DIR's contents into the image's root,
# over what is there.
put_tree() { mcopy -s -D o -i "$(part)" "$1"/* :: || fail "mcopy could not copy $1 to the image"; }

# The image's partition as mtools names it.
part() { echo "$IMG@@$PART_OFFSET"; }

# to_dos PATH: A/B.TXT -> ::A/B.TXT
to_dos() { echo "::$1"; }

# lay < LIST: creates the entries of a tree description on the image, one
# per line, in the order given (FAT keeps creation order):
#   DIR/            a directory
#   PATH            a file holding its own name
#   PATH=TEXT       a file holding TEXT
#   ENTRY [rhs]     then gives the entry the read-only, hidden, system bits
#   -PATH, -DIR/    deletes a file, or a directory with its contents
lay() {
  local line path text flags p
  while IFS= read -r line; do
    [ -z "$line" ] && continue
    flags=""
    if [[ $line =~ ^(.*)\ \[([rhs]+)\]$ ]]; then
      line=${BASH_REMATCH[1]}
      flags=${BASH_REMATCH[2]}
    fi
    case $line in
    -*/) mdeltree -i "$(part)" "$(to_dos "${line:1:-1}")" ;;
    -*) mattrib -i "$(part)" -r -h -s "$(to_dos "${line:1}")"
        mdel -i "$(part)" "$(to_dos "${line:1}")" ;;
    */) path=${line%/}
        mattrib -i "$(part)" "$(to_dos "$path")" >/dev/null 2>&1 ||
          mmd -i "$(part)" "$(to_dos "$path")" ;;
    *) path=${line%%=*}
       text=${line#*=}
       [ "$text" = "$line" ] && text=$path
       printf '%s\r\n' "$text" >"$WORK/content"
       mcopy -o -i "$(part)" "$WORK/content" "$(to_dos "$path")" ;;
    esac
    [ -z "$flags" ] && continue
    p=${line%%=*}
    p=${p%/}
    local set=()
    [[ $flags == *r* ]] && set+=(+r)
    [[ $flags == *h* ]] && set+=(+h)
    [[ $flags == *s* ]] && set+=(+s)
    mattrib -i "$(part)" "${set[@]}" "$(to_dos "$p")"
  done
}

# lay_host DIR < LIST: the same description on a host folder; only the
# read-only bit has a host form.
lay_host() {
  local root=$1 line path text flags
  while IFS= read -r line; do
    [ -z "$line" ] && continue
    flags=""
    if [[ $line =~ ^(.*)\ \[([rhs]+)\]$ ]]; then
      line=${BASH_REMATCH[1]}
      flags=${BASH_REMATCH[2]}
    fi
    case $line in
    -*) chmod -R u+w "$root/${line:1}"; rm -rf "${root:?}/${line:1}" ;;
    */) mkdir -p "$root/$line" ;;
    *) path=${line%%=*}
       text=${line#*=}
       [ "$text" = "$line" ] && text=$path
       printf '%s\r\n' "$text" >"$root/$path" ;;
    esac
    [[ $flags == *r* ]] && chmod a-w "$root/${line%%=*}"
    [[ $flags == *[hs]* ]] && { echo "lay_host: no host form for [$flags]" >&2; return 1; }
  done
  return 0
}

# host_tree DIR TOPS SUBS FILES EVERY: a host folder of TOPS directories
# D01... of SUBS subdirectories S001... each, with FILES empty files
# F001.TXT... in every EVERYth subdirectory.
host_tree() {
  local dir=$1 tops=$2 subs=$3 files=$4 every=$5
  rm -rf "$dir"
  mkdir -p "$dir"
  (cd "$dir" &&
    awk -v t="$tops" -v s="$subs" 'BEGIN { for (i = 1; i <= t; i++) for (j = 1; j <= s; j++) printf "D%02d/S%03d\n", i, j }' |
      xargs mkdir -p &&
    awk -v t="$tops" -v s="$subs" -v f="$files" -v e="$every" 'BEGIN {
        for (i = 1; i <= t; i++) for (j = 1; j <= s; j += e) for (k = 1; k <= f; k++)
          printf "D%02d/S%03d/F%03d.TXT\n", i, j, k }' |
      xargs -r touch)
}

# get NAME: copies a file of the image's root to $WORK/got/NAME; false when
# it is not there.
get() {
  mkdir -p "$WORK/got"
  rm -f "$WORK/got/$1"
  mcopy -n -i "$(part)" "::$1" "$WORK/got/$1" 2>/dev/null
}

# The image's tree with attributes, in directory order.
tree_of() { mattrib -i "$(part)" -/ :: | sed 's/ *$//'; }

# ---- DOSBox sessions --------------------------------------------------------

# session ARGS...: one DOSBox session on IMG. Each argument is one command
# line for ZORNIK.EXE; run n writes its redirected output to $RUN/OUTn.TXT
# and its exit status (0, 1, or 2 for 2 and above) to $RUN/RCn.TXT. A line
# that begins with "screen " runs on a cleared console instead, and what
# the screen shows afterwards goes to $RUN/SCRn.TXT; one that begins with
# "! " is a DOS command line of its own. When HOST_E names a host folder,
# DOSBox mounts it as E:, with the options HOST_E_OPTIONS (-size, say);
# when FLOPPY_E names a floppy image, as E: instead. The start
# drive is C:, the image; ZORNIK.EXE lies on D:, a host folder.
session() {
  session_prepare "$@"
  # HOME in the run folder: DOSBox writes a configuration file of its own there.
  if ! HOME=$RUN timeout -k 10 "$SESSION_TIMEOUT" dosbox -conf "$RUN/dosbox.conf" \
      >"$RUN/dosbox.log" 2>&1; then
    fail "DOSBox did not end within ${SESSION_TIMEOUT}s or failed (see $RUN/dosbox.log)"
  fi
  [ -f "$RUN/DONE.TXT" ] || fail "the session's batch file did not finish (see $RUN/dosbox.log)"
}

# session_prepare ARGS...: the run folder, batch file and configuration of
# a session, for session or for a DOSBox that a case starts itself.
session_prepare() {
  RUN=$WORK/run.$$.$RANDOM
  rm -rf "$RUN"
  mkdir -p "$RUN"
  cp "$DOS_EXE" "$RUN/ZORNIK.EXE"
  cp "$SCREEN_EXE" "$RUN/SCREEN.COM"
  cp "$LAYER_EXE" "$RUN/LAYER.COM"
  local bat=$RUN/RUN.BAT n=0
  {
    printf '@echo off\r\n'
    [ -n "${MCB_CHECK:-}" ] && printf 'd:\\LAYER.COM MCB d:\\MCB0.TXT\r\n'
    for args in "$@"; do
      n=$((n + 1))
      printf 'c:\r\n'
      if [[ $args == go\ * ]]; then
        printf 'd:\\GO.COM\r\n'
        args=${args#go }
      fi
      if [[ $args == !\ * ]]; then
        printf '%s\r\n' "${args#! }"
      elif [[ $args == screen\ * ]]; then
        printf 'cls\r\n'
        printf 'd:\\ZORNIK.EXE %s\r\n' "${args#screen }"
      else
        printf 'd:\\ZORNIK.EXE %s > d:\\OUT%d.TXT\r\n' "$args" "$n"
      fi
      printf 'if errorlevel 2 goto usage%d\r\n' "$n"
      printf 'if errorlevel 1 goto fail%d\r\n' "$n"
      printf 'echo 0> d:\\RC%d.TXT\r\n' "$n"
      printf 'goto next%d\r\n' "$n"
      printf ':usage%d\r\n' "$n"
      printf 'echo 2> d:\\RC%d.TXT\r\n' "$n"
      printf 'goto next%d\r\n' "$n"
      printf ':fail%d\r\n' "$n"
      printf 'echo 1> d:\\RC%d.TXT\r\n' "$n"
      printf ':next%d\r\n' "$n"
      [[ $args == screen\ * ]] && printf 'd:\\SCREEN.COM d:\\SCR%d.TXT\r\n' "$n"
      [ -n "${MCB_CHECK:-}" ] && printf 'd:\\LAYER.COM MCB d:\\MCB%d.TXT\r\n' "$n"
    done
    printf 'echo done> d:\\DONE.TXT\r\n'
  } >"$bat"
  cat >"$RUN/dosbox.conf" <<EOF
[sdl]
output=surface
[dosbox]
machine=svga_s3
memsize=4
[cpu]
core=normal
cycles=$CYCLES
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount d "$RUN"
imgmount c "$IMG" -t hdd -fs fat -size 512,63,16,${IMG_CYLINDERS:-$CYLINDERS}
${HOST_E:+mount e "$HOST_E" ${HOST_E_OPTIONS:-}}
${FLOPPY_E:+imgmount e "$FLOPPY_E" -t floppy}
call d:\\RUN.BAT
exit
EOF
}

# session_cut SECONDS ARGS...: as session, but DOSBox is killed, as a power
# cut ends it, SECONDS after the batch file begins (its first line, run 1,
# writes d:\GO.TXT, so the runs of ARGS count from 2). With "end" for
# SECONDS it runs to its end, and SESSION_TOOK holds the seconds from that
# beginning to the end.
session_cut() {
  local after=$1
  shift
  session_prepare '! echo go> d:\GO.TXT' "$@"
  HOME=$RUN dosbox -conf "$RUN/dosbox.conf" >"$RUN/dosbox.log" 2>&1 &
  local pid=$! waits=0 began dog
  # Bounded as every session is; DOSBox itself is killed (not a wrapper),
  # as the cut below must reach it.
  (sleep "$SESSION_TIMEOUT"; kill -KILL "$pid" 2>/dev/null) &
  dog=$!
  while [ ! -f "$RUN/GO.TXT" ] && kill -0 "$pid" 2>/dev/null && [ $waits -lt 6000 ]; do
    sleep 0.01
    waits=$((waits + 1))
  done
  began=$(date +%s.%N)
  if [ "$after" = end ]; then
    wait "$pid"
    # shellcheck disable=SC2034  # read by the caller after the session
    SESSION_TOOK=$(awk -v a="$began" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')
    [ -f "$RUN/DONE.TXT" ] || fail "the session's batch file did not finish (see $RUN/dosbox.log)"
  else
    sleep "$after"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  kill "$dog" 2>/dev/null
  wait "$dog" 2>/dev/null
}

# ---- FreeDOS sessions ---------------------------------------------------------

# A real DOS kernel for what DOSBox's own DOS does not show (a disk that
# fills up or fails, critical errors, DOS's own memory blocks, the keyboard
# as a person types): the FreeDOS boot floppy ZORNIK_FREEDOS_IMG (or
# FREEDOS_BOOT; by default ../shared/freedos/boot.img beside the checkout),
# booted headless in qemu, which ends when the batch file's last program
# writes to its exit port.
FREEDOS_BOOT=${ZORNIK_FREEDOS_IMG:-${FREEDOS_BOOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/../shared/freedos/boot.img}}

# freedos: true when FreeDOS sessions can run; otherwise says that they are
# skipped (no boot floppy) or fails the case (no qemu).
freedos() {
  if [ ! -f "$FREEDOS_BOOT" ]; then
    echo "  SKIPPED: no FreeDOS boot floppy at $FREEDOS_BOOT (set ZORNIK_FREEDOS_IMG)"
    return 1
  fi
  if ! command -v qemu-system-i386 >/dev/null 2>&1; then
    fail "qemu-system-i386 is missing: run tools/install-deps.sh"
    return 1
  fi
  return 0
}

# fd_session ARGS...: as session, but under FreeDOS: C: is IMG, D: a FAT
# image of the run folder, whose files come back to the run folder
# afterwards. After every run of ZORNIK.EXE, LAYER.COM writes DOS's chain
# of memory blocks to MCBn.TXT (MCB0.TXT before the first run), and the
# chain must be as the run found it, whole. A run written "go ARGS" first
# tells the host, through qemu's debug port, that it starts: KEY, "SECONDS
# KEYS", has qemu's monitor type KEYS (sendkey's names) that long after.
# FAULTS names qemu blkdebug rules for C:'s image; FLOPPY_B an image for
# the floppy drive B:, read-only with FLOPPY_B_READONLY=1, "empty" for a
# drive without a disk; FD_FILES more files for D:; FD_BUFFERS the disk
# buffers of CONFIG.SYS (the floppy's own 20 unless set).
fd_session() {
  MCB_CHECK=1 session_prepare "$@"
  local boot=$RUN/A.img tools=$RUN/D.img disk="file=$IMG,format=raw,if=ide,index=0" rc
  [ -n "${FAULTS:-}" ] && disk="file=blkdebug:$FAULTS:$IMG,format=raw,if=ide,index=0"
  local floppy=()
  if [ "${FLOPPY_B:-}" = empty ]; then
    floppy=(-drive "if=floppy,index=1")
  elif [ -n "${FLOPPY_B:-}" ]; then
    floppy=(-drive "file=$FLOPPY_B,format=raw,if=floppy,index=1${FLOPPY_B_READONLY:+,readonly=on}")
  fi
  cp "$FREEDOS_BOOT" "$boot"
  chmod u+w "$boot"  # the shared floppy is read-only; mcopy writes this copy
  printf '@echo off\r\ncall d:\\RUN.BAT\r\na:\\QUIT.COM\r\n' >"$RUN/AUTOEXEC.BAT"
  # mov dx,0F4h; mov al,0; out dx,al; int 20h
  printf '\xBA\xF4\x00\xB0\x00\xEE\xCD\x20' >"$RUN/QUIT.COM"
  # mov al,'g'; out 0E9h,al; int 20h
  printf '\xB0\x67\xE6\xE9\xCD\x20' >"$RUN/GO.COM"
  mcopy -o -i "$boot" "$RUN/AUTOEXEC.BAT" "$RUN/QUIT.COM" ::
  if [ -n "${FD_BUFFERS:-}" ]; then
    mtype -i "$boot" ::CONFIG.SYS | sed "s/^BUFFERS=.*/BUFFERS=$FD_BUFFERS\r/" >"$RUN/CONFIG.SYS"
    mcopy -o -i "$boot" "$RUN/CONFIG.SYS" ::
  fi
  blank_image "$CYLINDERS"
  cp --sparse=always "$WORK/blank-$CYLINDERS.img" "$tools"
  mcopy -i "$tools@@$PART_OFFSET" "$RUN/RUN.BAT" "$RUN/ZORNIK.EXE" "$RUN/SCREEN.COM" "$RUN/LAYER.COM" \
    "$RUN/GO.COM" ::
  local extra
  for extra in ${FD_FILES:-}; do
    mcopy -i "$tools@@$PART_OFFSET" "$extra" :: || fail "mcopy could not put $extra on D:"
  done
  # shellcheck disable=SC2054  # the commas are qemu's
  local qemu=(qemu-system-i386 -display none -m 16
    -drive "file=$boot,format=raw,if=floppy" "${floppy[@]}" -drive "$disk"
    -drive "file=$tools,format=raw,if=ide,index=1" -boot a
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 -serial none -debugcon "file:$RUN/debug.txt")
  if [ -n "${KEY:-}" ]; then
    mkfifo "$RUN/monitor"
    timeout -k 10 "$SESSION_TIMEOUT" "${qemu[@]}" -monitor stdio <"$RUN/monitor" >"$RUN/qemu.log" 2>&1 &
    local pid=$! waits=0
    exec {monitor}>"$RUN/monitor"
    while [ ! -s "$RUN/debug.txt" ] && kill -0 "$pid" 2>/dev/null && [ $waits -lt $((SESSION_TIMEOUT * 50)) ]; do
      sleep 0.02
      waits=$((waits + 1))
    done
    sleep "${KEY%% *}"
    echo "sendkey ${KEY#* }" >&"$monitor"
    wait "$pid"
    rc=$?
    exec {monitor}>&-
  else
    timeout -k 10 "$SESSION_TIMEOUT" "${qemu[@]}" -monitor none >"$RUN/qemu.log" 2>&1
    rc=$?
  fi
  # The exit port's byte 0 ends qemu with status 1.
  [ "$rc" -eq 1 ] || fail "FreeDOS did not end within ${SESSION_TIMEOUT}s or failed (status $rc, see $RUN/qemu.log)"
  mcopy -n -i "$tools@@$PART_OFFSET" '::*.TXT' "$RUN/" 2>/dev/null
  if [ ! -f "$RUN/DONE.TXT" ]; then
    fail "the session's batch file did not finish under FreeDOS"
    return
  fi
  local n=0 args
  for args in "$@"; do
    n=$((n + 1))
    [[ $args == !\ * ]] && continue
    if ! cmp -s "$RUN/MCB$((n - 1)).TXT" "$RUN/MCB$n.TXT"; then
      fail "run $n left DOS's memory chain changed or broken:"
      diff "$RUN/MCB$((n - 1)).TXT" "$RUN/MCB$n.TXT" | sed 's/^/    /'
    fi
  done
}

# status N: exit status of run N of the last session.
status() { tr -d '\r\n ' <"$RUN/RC$1.TXT" 2>/dev/null || echo none; }

# ---- fixtures and texts shared by the suites ----------------------------------------

# shellcheck disable=SC2034  # the suites' log header
HEADER=$'\n[ZORNIK.LOG v1.00]'

# The example drive: CONFIG.SYS and the directory DOS in the root, EDIT.COM
# in DOS, made in this order, the order in which DOS then lists them.
example_drive() {
  lay <<'EOF'
CONFIG.SYS
DOS/
DOS/EDIT.COM
EOF
}

# spinner N: the redirected progress of N steps.
spinner() {
  local glyphs="|/-\\" i out=""
  for ((i = 0; i < $1; i++)); do out+="<${glyphs:i % 4:1}>"; done
  printf '%s' "$out"
}

# deleted_lines PATH...: the log lines "  File deleted.......:  PATH", and
# "  Directory deleted..:  DIR" for a path DIR/.
deleted_lines() {
  local path
  for path in "$@"; do
    if [[ $path == */ ]]; then
      printf '  Directory deleted..:  %s\n' "${path%/}"
    else
      printf '  File deleted.......:  %s\n' "$path"
    fi
  done
}

# deep_lines LEVELS: a tree description of directories D\D\... LEVELS deep,
# with F.TXT in each.
deep_lines() {
  local path="" i
  for i in $(seq 1 "$1"); do
    path+="D"
    printf '%s/\n%s/F.TXT\n' "$path" "$path"
    path+="/"
  done
}

# expect_stack N WHAT: run N of the last session (of ZSTACK.EXE) left at
# least 2 KiB of the stack's reserve unused, as its last line says.
expect_stack() {
  local line unused
  line=$(tail -n 1 "$RUN/OUT$1.TXT" 2>/dev/null | tr -d '\r')
  unused=$(sed -n 's/^stack: \([0-9]*\) of [0-9]* bytes unused$/\1/p' <<<"$line")
  if [ -z "$unused" ]; then
    fail "$2: no stack report (the output ends: $line)"
  elif [ "$unused" -lt 2048 ]; then
    fail "$2: only $unused bytes of the stack unused"
  else
    echo "  $2: ${line#stack: }"
  fi
}

# sections ARCHIVE: every section as "path" and "path<TAB>file" lines,
# sorted, for archives whose entries come in no particular order.
sections() {
  LC_ALL=C awk 'BEGIN { RS = "\r\n" } /^\xF9_DIR_\xF9$/ { want = 1; next }
    want { path = $0; print path; want = 0; next } { print path "\t" $0 }' "$1" | LC_ALL=C sort
}

# ---- checks -------------------------------------------------------------------

# dos_text < LINES: DOS text from readable lines: every line ends in
# 0x0D 0x0A, <F9>, <FE>, <1A> and <CR> stand for those bytes, and a last line
# "<no end>" drops the line end before it.
dos_text() {
  local out
  out=$(LC_ALL=C sed -e 's/$/\r/' -e 's/<F9>/\xF9/g' -e 's/<FE>/\xFE/g' -e 's/<1A>/\x1A/g' \
        -e 's/<CR>/\r/g'; echo x)
  out=${out%x}
  if [ "$out" = $'<no end>\r\n' ]; then
    out=""
  elif [[ $out == *$'<no end>\r\n' ]]; then
    out=${out%$'\r\n<no end>\r\n'}
  fi
  printf '%s' "$out"
}

# readable FILE: the inverse of dos_text, for messages.
readable() { LC_ALL=C sed -e 's/\xF9/<F9>/g' -e 's/\xFE/<FE>/g' -e 's/\r$//' "$1"; }

# below_root ARCHIVE: the archive from its second section on.
below_root() {
  LC_ALL=C awk 'BEGIN { RS = "\r\n"; ORS = "\r\n" } /^\xF9_DIR_\xF9$/ { n++ } n >= 2' "$1"
}

# same WHAT ACTUAL_FILE < EXPECTED_LINES
same() {
  local what=$1 actual=$2
  dos_text >"$WORK/expected"
  if [ ! -f "$actual" ]; then
    fail "$what: no such file"
  elif ! cmp -s "$WORK/expected" "$actual"; then
    fail "$what differs (expected, then actual):"
    diff <(readable "$WORK/expected"; echo "<end: $(wc -c <"$WORK/expected") bytes>") \
         <(readable "$actual"; echo "<end: $(wc -c <"$actual") bytes>") | sed 's/^/    /'
  fi
}

# same_bytes WHAT EXPECTED_FILE ACTUAL_FILE
same_bytes() {
  if ! cmp -s "$2" "$3"; then
    fail "$1 differ:"
    diff <(readable "$2") <(readable "$3") | sed 's/^/    /'
  fi
}

expect_status() {
  local got
  got=$(status "$1")
  [ "$got" = "$2" ] || fail "run $1: exit status $got, expected $2"
}

# expect_out N < LINES: run N's redirected output, the banner first. (Not
# through a pipe: a check in a pipe's subshell would count its failure
# there, and the case would pass.)
expect_out() {
  local n=$1
  { printf '\nZORNIK v1.00  Hard-disk contents guard\nArchive, maintenance and missed-files report\n'; cat; } \
    >"$WORK/expected-out"
  same "output of run $n" "$RUN/OUT$n.TXT" <"$WORK/expected-out"
}

# expect_screen N < LINES: the screen after run N, then its cursor line.
expect_screen() { same "screen after run $1" "$RUN/SCR$1.TXT"; }

# expect_root_file NAME < LINES
expect_root_file() {
  if get "$1"; then
    same "$1" "$WORK/got/$1"
  else
    fail "$1 is not in the image's root"
  fi
}

expect_tree() {
  local expected actual
  expected=$(cat)
  actual=$(tree_of)
  if [ "$expected" != "$actual" ]; then
    fail "the image's tree differs (expected, then actual):"
    diff <(echo "$expected") <(echo "$actual") | sed 's/^/    /'
  fi
}
