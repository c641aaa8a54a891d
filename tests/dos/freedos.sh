#!/usr/bin/env bash
# The FreeDOS suite: ZORNIK.EXE under a real DOS kernel, the FreeDOS boot
# floppy booted headless in qemu, for what DOSBox's own DOS cannot show: a
# drive that fills up, refuses writes or fails, critical errors, Ctrl-C
# typed at the emulated keyboard, DOS's own chain of memory blocks (checked
# after every run) and a start in little memory. The cases run as the
# DOSBox suite's do, on FAT images laid out with mtools and read back
# byte for byte. Usage: tests/dos/freedos.sh BUILD_DIR [CASE...]; without
# the boot floppy (ZORNIK_FREEDOS_IMG, by default ../shared/freedos/boot.img
# beside the checkout) it says that it skipped, and passes.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
DOS_EXE=$build/ZORNIK.EXE
LINUX_EXE=$build/zornik
SCREEN_EXE=$build/SCREEN.COM
LAYER_EXE=$build/LAYER.COM
STACK_EXE=$build/ZSTACK.EXE
WORK=$(mktemp -d "${TMPDIR:-/tmp}/zornik-freedos.XXXXXX")
# KEEP_WORK=1 keeps the images, sessions and logs for a look afterwards.
if [ -n "${KEEP_WORK:-}" ]; then
  echo "work folder: $WORK"
else
  trap 'chmod -R u+w "$WORK" 2>/dev/null; rm -rf "$WORK"' EXIT
fi
# shellcheck source=tests/dos/lib.sh
. "$here/lib.sh"
if [ ! -f "$FREEDOS_BOOT" ]; then
  echo "FreeDOS suite skipped: no FreeDOS boot floppy at $FREEDOS_BOOT (set ZORNIK_FREEDOS_IMG)"
  exit 0
fi
for tool in qemu-system-i386 mcopy mmd mattrib sfdisk mkfs.fat timeout; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "$tool is missing: run tools/install-deps.sh" >&2; exit 1; }
done
for f in "$DOS_EXE" "$SCREEN_EXE" "$LAYER_EXE" "$STACK_EXE" "$LINUX_EXE"; do
  [ -f "$f" ] || { echo "build $build first" >&2; exit 1; }
done

# The example drive, as in DOSBox: /C writes the 80 bytes of its archive,
# /R and /M find the drive as recorded, and their outputs and the log are
# the same byte for byte.
case_example_drive() {
  new_image example
  example_drive
  fd_session "C: /C" "c: /r" "/M C:"
  local n
  for n in 1 2 3; do expect_status "$n" 0; done
  expect_out 1 <<'EOF'
In process ...<|></><-><\><|></> OK
File C:\ZORNIK._C_ created
EOF
  expect_root_file ZORNIK._C_ <<'EOF'
<F9>_DIR_<F9>
C:\<FE>
ZORNIK.LOG
CONFIG.SYS
ZORNIK._C_
<F9>_DIR_<F9>
C:\DOS\<FE>
EDIT.COM
EOF
  [ "$(wc -c <"$WORK/got/ZORNIK._C_")" -eq 80 ] || fail "the archive has $(wc -c <"$WORK/got/ZORNIK._C_") bytes, not 80"
  expect_out 2 <<'EOF'
In process ...<|></><-><\><|></><-> OK
File C:\ZORNIK.LOG created
EOF
  expect_out 3 <<'EOF'
In process ...<|></><-><\><|></> OK
File C:\ZORNIK.LOG created
EOF
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
[EOF]
EOF
}

# ERRORLEVEL 2 after a command line without drive or option, 0 after "/?"
# and after jobs that went well, 1 after one that failed (no archive yet).
case_exit_status() {
  new_image status
  lay <<<"KEEP.TXT"
  fd_session "C:" "/R" "/?" "C: /M" "C: /C" "C: /R"
  local n want=(2 2 0 1 0 0)
  for n in 1 2 3 4 5 6; do expect_status "$n" "${want[n - 1]}"; done
  expect_out 4 <<'EOF'

ERROR: Archive not found.
EOF
}

# free_bytes: what the image's drive has free, in bytes.
free_bytes() { mdir -i "$(part)" :: | awk '/bytes free/ { gsub(/[^0-9]/, ""); print }'; }

# fill_drive NAME: grows the root's file NAME to take every byte left free.
fill_drive() {
  head -c "$(($(free_bytes) + $(mdir -i "$(part)" "::$1" | awk -v n="${1%.*}" '$1 == n { print $3 }')))" \
    /dev/zero >"$WORK/fill"
  mcopy -o -i "$(part)" "$WORK/fill" "::$1"
  [ "$(free_bytes)" = 0 ] || fail "the drive still has $(free_bytes) bytes free"
}

# A drive filled to its last cluster by a listed file, with unlisted junk
# (under FreeDOS, since DOSBox's own DOS takes writes to a full disk without
# a word and loses them): /R deletes all of it, and the log, whose first
# writes find no room (no earlier log gives any back), names every deletion
# and ends with "[EOF]". Empty files free nothing, so their lines wait until
# a file with data gives clusters back; the log then fills the room freed,
# and the lines that follow wait again for the next. Where the deletions
# give no room back (empty files), the lines still wait when the run ends:
# it says that the log could not be written.
case_full_disk() {
  small_drive full
  local junk=$WORK/full-junk names=() i
  rm -rf "$junk"
  mkdir -p "$junk"
  for i in $(seq -w 1 99); do
    : >"$junk/E$i"
    names+=("E$i")
    [ "$i" = 40 ] && names+=(D1.DAT) && head -c 2048 /dev/zero >"$junk/D1.DAT"
  done
  for i in 1 2 3; do head -c 5000 /dev/zero >"$junk/F$i.DAT"; done
  head -c 3000 /dev/zero >"$junk/LAST.DAT"
  # One by one, in the order that FAT then keeps.
  (cd "$junk" && mcopy -i "$(part)" "${names[@]}" :: && mmd -i "$(part)" ::JUNK &&
    mcopy -i "$(part)" F1.DAT F2.DAT F3.DAT ::JUNK && mcopy -i "$(part)" LAST.DAT ::) ||
    fail "mtools could not lay the junk out"
  mdel -i "$(part)" ::ZORNIK.LOG 2>/dev/null
  fill_drive FILL.DAT
  local recorded
  recorded=$(tree_of | grep -v -e '::/E[0-9]' -e D1.DAT -e JUNK -e LAST.DAT)
  fd_session "C: /R"
  expect_status 1 0
  [ "$(tail -n 1 "$RUN/OUT1.TXT")" = $'File C:\\ZORNIK.LOG created\r' ] || fail "/R: $(tail -n 2 "$RUN/OUT1.TXT")"
  local paths=()
  for i in "${names[@]}"; do paths+=("C:\\$i"); done
  paths+=('C:\JUNK\F1.DAT' 'C:\JUNK\F2.DAT' 'C:\JUNK\F3.DAT' 'C:\JUNK/' 'C:\LAST.DAT')
  expect_root_file ZORNIK.LOG < <(printf '\n[ZORNIK.LOG v1.00]\n'; deleted_lines "${paths[@]}"; echo '[EOF]')
  [ "$(tree_of | grep -v ZORNIK.LOG)" = "$recorded" ] || fail "/R left: $(tree_of | tr '\n' ' ')"

  small_drive full-empty
  mcopy -i "$(part)" "$WORK/empty" ::E1 && mcopy -i "$(part)" "$WORK/empty" ::E2
  mdel -i "$(part)" ::ZORNIK.LOG 2>/dev/null
  fill_drive FILL.DAT
  fd_session "C: /R"
  expect_status 1 1
  [ "$(tail -n 1 "$RUN/OUT1.TXT")" = $'ERROR: Destination file did not create.\r' ] ||
    fail "/R with no room for its log: $(tail -n 2 "$RUN/OUT1.TXT")"
  tree_of | grep -q -e '::/E1' -e '::/E2' && fail "/R kept E1 or E2: $(tree_of | tr '\n' ' ')"
}

# small_drive NAME: a fresh drive NAME on a small FAT12 image holding
# KEEP.TXT and an empty FILL.DAT, recorded by /C under FreeDOS. (At every
# write that finds no room DOS reads the whole FAT, which on the emulated
# disk takes long for the thousands of clusters of a FAT16 drive.)
small_drive() {
  IMG=$WORK/$1.img
  IMG_CYLINDERS=3
  rm -f "$IMG"
  truncate -s $((IMG_CYLINDERS * 16 * 63 * 512)) "$IMG"
  echo 'start=63, type=1' | sfdisk -q "$IMG" >/dev/null
  mkfs.fat -F 12 -s 4 --offset 63 -h 63 -g 16/63 "$IMG" $(((IMG_CYLINDERS * 16 * 63 - 63) / 2)) >/dev/null
  lay <<'EOF'
KEEP.TXT
FILL.DAT
EOF
  : >"$WORK/empty"
  mcopy -o -i "$(part)" "$WORK/empty" ::FILL.DAT
  fd_session "C: /C"
  expect_status 1 0
}

# The sector of the image (counted from the image's start) where the
# directory DIR of the root keeps its entries: its first cluster's.
dir_sector() {
  local info cluster
  info=$(minfo -i "$(part)" ::)
  cluster=$(mshowfat -i "$(part)" "::$1" | sed 's/.*<\([0-9]*\).*/\1/')
  awk -v c="$cluster" -v off=$((PART_OFFSET / 512)) '
    /^reserved \(boot\) sectors:/ { r = $NF } /^fats:/ { f = $NF } /^sectors per fat:/ { s = $NF }
    /^max available root directory slots:/ { d = $NF } /^cluster size:/ { k = $3 }
    END { print off + r + f * s + d * 32 / 512 + (c - 2) * k }' <<<"$info"
}

# A disk that fails a write (qemu's block layer fails every write to the
# sector of JUNK's entries) while /R makes JUNK\RO.TXT writable: a failure of
# the disk, not of the entry, so the run ends there with the disk's reason
# and exit status 1, as every later change would meet the same disk; what
# went before is logged, nothing after it is touched. FreeDOS gives "access
# denied" for a service that its critical-error handler failed, which would
# count as one entry's refusal and let the run go on over a failing disk.
case_disk_failure() {
  new_image failing
  lay <<'EOF'
KEEP.TXT
EOF
  session "C: /C"
  expect_status 1 0
  lay <<'EOF'
A.TXT
JUNK/
JUNK/RO.TXT [r]
Z.TXT
EOF
  printf '[inject-error]\nevent = "pwritev"\niotype = "write"\nerrno = "5"\nsector = "%s"\n' \
    "$(dir_sector JUNK)" >"$WORK/faults.conf"
  local before
  before=$(tree_of | grep -v A.TXT)
  FAULTS=$WORK/faults.conf fd_session "screen C: /R"
  expect_status 1 1
  LC_ALL=C sed -i 's/^In process <.>/In process <x>/' "$RUN/SCR1.TXT"
  expect_screen 1 <<'EOF'

ZORNIK v1.00  Hard-disk contents guard
Archive, maintenance and missed-files report
In process <x>
zornik: cannot make writable C:\JUNK\RO.TXT: Sector not found
ERROR: Operating system error.
cursor 6,0 shape 607
EOF
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
  File deleted.......:  C:\\A.TXT
EOF
  [ "$(tree_of | grep -v ZORNIK.LOG)" = "$before" ] || fail "/R left: $(tree_of | tr '\n' ' ')"
}


# The preview changes nothing under a real DOS either, attributes included,
# which DOSBox takes without keeping: the drive's image stays as it was.
case_preview() {
  new_image preview
  example_drive
  fd_session "C: /C"
  expect_status 1 0
  lay <<'EOF'
TEMP/
TEMP/SETUP.LOG
TEMP/SUB/
TEMP/SUB/X.TMP [r]
TEMP/SUB/ [r]
DOS/NEW.COM [hs]
RO.NEW [r]
ZORNIK.LOG=earlier log
EOF
  cp "$IMG" "$WORK/preview-before.img"
  fd_session "C: /R /N"
  expect_status 1 0
  cmp -s "$IMG" "$WORK/preview-before.img" || fail "the preview changed the drive's image"
  expect_out 1 < <(deleted_lines 'C:\DOS\NEW.COM' 'C:\TEMP\SETUP.LOG' 'C:\TEMP\SUB\X.TMP' 'C:\TEMP\SUB/' 'C:\TEMP/' 'C:\RO.NEW'
    echo 'Preview of C: ended: nothing deleted, C:\ZORNIK.LOG unchanged')
}
# banner_screen: the screen's first lines after a run on a cleared console.
banner_screen() {
  printf '\n%s\n%s\n' 'ZORNIK v1.00  Hard-disk contents guard' 'Archive, maintenance and missed-files report'
}

# floppy NAME: a FAT12 floppy image FLOPPY_B with CONFIG.SYS and
# DOS\EDIT.COM, recorded by /C through E:, a substitute of drive B:, where
# ZORNIK.EXE reaches it (it takes drives from C: on).
floppy() {
  FLOPPY_B=$WORK/$1-floppy.img
  rm -f "$FLOPPY_B"
  mkfs.fat -C -F 12 "$FLOPPY_B" 1440 >/dev/null
  printf 'x\r\n' >"$WORK/content"
  mmd -i "$FLOPPY_B" ::DOS
  mcopy -i "$FLOPPY_B" "$WORK/content" ::CONFIG.SYS
  mcopy -i "$FLOPPY_B" "$WORK/content" ::DOS/EDIT.COM
  new_image "$1"
  fd_session '! d:\LAYER.COM SUBST E B' "E: /C"
  expect_status 2 0
}

# A drive that refuses writes (a write-protected floppy, reached through a
# substitute drive): DOS raises a critical error, the program answers Fail
# for the service, and each job ends through its own fatal error with the
# disk's reason, never an "Abort, Retry, Fail?" left waiting; nothing on the
# floppy changes.
case_write_protected() {
  floppy protected
  mcopy -i "$FLOPPY_B" "$WORK/content" ::NEW.TXT
  cp "$FLOPPY_B" "$WORK/protected-before.img"
  FLOPPY_B_READONLY=1 fd_session '! d:\LAYER.COM SUBST E B' "screen E: /R" "screen E: /M" "screen E: /C"
  # /R and /M put the earlier log out of force first, before "In process".
  local n what=("" "" "open E:\ZORNIK.LOG" "open E:\ZORNIK.LOG" "write E:\ZORNIK._E_")
  for n in 2 3 4; do
    expect_status "$n" 1
    expect_screen "$n" < <(banner_screen
      if [ "$n" -eq 4 ]; then printf 'In process ...\n'; fi
      printf 'zornik: cannot %s: Write-protected\n' "${what[n]}"
      printf 'ERROR: Destination file did not create.\ncursor %d,0 shape 607\n' $((n == 4 ? 6 : 5)))
  done
  cmp -s "$FLOPPY_B" "$WORK/protected-before.img" || fail "the write-protected floppy changed"
  unset FLOPPY_B
}

# A drive without a disk in it: every job ends through its fatal error with
# the reason that DOS gives for it (this kernel: a general failure), and no
# prompt waits.
case_no_disk() {
  new_image no-disk
  FLOPPY_B=empty fd_session '! d:\LAYER.COM SUBST E B' "screen E: /C" "screen E: /R" "screen E: /M"
  # /C enters the root first; /R and /M first put the earlier log out of
  # force.
  local n
  for n in 2 3 4; do
    expect_status "$n" 1
    expect_screen "$n" < <(banner_screen
      if [ "$n" -eq 2 ]; then
        printf 'zornik: cannot enter E:\\: General failure\nERROR: Operating system error.\n'
      else
        printf 'zornik: cannot open E:\\ZORNIK.LOG: General failure\nERROR: Destination file did not create.\n'
      fi
      printf 'cursor 5,0 shape 607\n')
  done
}

# log_lines < LISTING: the log's lines for mdir's "-/ -b" listing of
# deleted entries (a directory ends with "/").
log_lines() {
  sed -e 's|^::/|C:\\|' -e 's|/|\\|g' -e 's|^\(.*\)\\$|  Directory deleted..:  \1|' \
    -e '/^  Directory/!s|^|  File deleted.......:  |'
}

# Ctrl-C and Ctrl-Break typed at the emulated keyboard (through qemu's
# monitor) while /R deletes junk: the run ends with exit status 1, its log
# names exactly the entries that are gone, without "[EOF]", and what it did
# not reach stays. The keys come 0.7 s after /R starts, long before it
# could end.
case_keyboard() {
  local key junk=$WORK/key-junk d f
  rm -rf "$junk"
  for d in $(seq -w 1 8); do
    mkdir -p "$junk/J$d"
    for f in $(seq -w 1 120); do printf 'x\r\n' >"$junk/J$d/F$f.TXT"; done
  done
  for key in ctrl-c ctrl-pause; do
    new_image "key-$key"
    lay <<<"KEEP.TXT"
    session "C: /C"
    put_tree "$junk"
    mdir -i "$(part)" -/ -b :: | sort >"$WORK/before"
    KEY="0.7 $key" fd_session "go C: /R"
    expect_status 1 1
    mdir -i "$(part)" -/ -b :: | grep -v ZORNIK.LOG | sort >"$WORK/after"
    local gone left
    gone=$(comm -23 "$WORK/before" "$WORK/after" | log_lines | sort)
    left=$(grep -c '^::/J' "$WORK/after")
    get ZORNIK.LOG
    [ "$(head -c 21 "$WORK/got/ZORNIK.LOG" | tr -d '\r')" = "$(printf '\n[ZORNIK.LOG v1.00]')" ] ||
      fail "$key: the log does not begin with its header"
    tail -n 1 "$WORK/got/ZORNIK.LOG" | grep -q 'EOF' && fail "$key: the log of a stopped run ends with [EOF]"
    [ "$(tail -n +3 "$WORK/got/ZORNIK.LOG" | tr -d '\r' | sort)" = "$gone" ] ||
      fail "$key: the log and the entries gone differ: $(diff <(tail -n +3 "$WORK/got/ZORNIK.LOG" | tr -d '\r' | sort) <(echo "$gone") | head -5)"
    echo "  $key: $(grep -c . <<<"$gone") entries deleted, $left left"
    if [ -z "$gone" ] || [ "$left" -eq 0 ]; then
      fail "$key: the key did not fall while /R deleted"
    fi
  done
}

# A start in little memory: a resident program of the suite's own (KEEP.COM,
# which keeps all of DOS's free memory but the near segment and 1.6 KiB)
# leaves the program too small a store for the drive's 200 directories:
# /R and /M end with "Memory exhausted." and exit status 1 before they
# change anything, /R with nothing deleted and only the log's first line
# written, and DOS's memory is as the resident program left it.
case_low_memory() {
  new_image low-memory
  host_tree "$WORK/host-low" 2 100 0 1
  put_tree "$WORK/host-low"
  session "C: /C"
  expect_status 1 0
  lay <<<"D01/JUNK.TXT"
  local before near leave
  before=$(tree_of)
  near=$(od -An -tu2 -j16 -N2 "$DOS_EXE" | tr -d ' ')
  leave=$(((near + 15) / 16 + 100))
  # mov ax,[2]; mov bx,cs; sub ax,bx; sub ax,LEAVE; mov dx,ax; mov ax,3100h; int 21h
  local low high
  low=$(printf '\\x%02X' $((leave & 255)))
  high=$(printf '\\x%02X' $((leave >> 8)))
  printf '%b' "\xA1\x02\x00\x8C\xCB\x29\xD8\x2D$low$high\x89\xC2\xB8\x00\x31\xCD\x21" >"$WORK/KEEP.COM"
  FD_FILES=$WORK/KEEP.COM fd_session '! d:\KEEP.COM' "C: /R" "C: /M"
  local n
  for n in 2 3; do
    expect_status "$n" 1
    expect_out "$n" <<'EOF'
In process ...
ERROR: Memory exhausted.
EOF
  done
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
EOF
  [ "$(tree_of | grep -v ZORNIK.LOG)" = "$before" ] || fail "/R changed the drive: $(diff <(echo "$before") <(tree_of))"
}

# empty_files DIR N: N empty files E001... in the host folder DIR.
empty_files() {
  rm -rf "$1"
  mkdir -p "$1"
  (cd "$1" && seq -f 'E%03g' 1 "$2" | xargs touch)
}

# /C on a full drive: the new archive, longer than the earlier one, finds
# no room. The run ends with exit status 1 and says why, and the earlier
# archive is out of force: /R and /M refuse it, and /R deletes nothing.
case_full_drive_create() {
  small_drive full-create
  empty_files "$WORK/full-create-junk" 700
  mmd -i "$(part)" ::JUNK
  mcopy -i "$(part)" "$WORK/full-create-junk"/* ::JUNK/
  fill_drive FILL.DAT
  fd_session "screen C: /C" "C: /R" "C: /M"
  expect_status 1 1
  LC_ALL=C sed -i 's/^In process <.>/In process <x>/' "$RUN/SCR1.TXT"
  expect_screen 1 < <(banner_screen
    printf '%s\n' 'In process <x>' 'zornik: cannot write C:\ZORNIK._C_: Disk full' \
      'ERROR: Destination file did not create.' 'cursor 6,0 shape 607')
  local n
  for n in 2 3; do
    expect_status "$n" 1
    expect_out "$n" <<'EOF'
In process ...
ERROR: Archive incorrect.
EOF
  done
  [ "$(mdir -i "$(part)" -b ::JUNK | wc -l)" -eq 700 ] || fail "/R deleted junk by a refused archive"
}

# /M on a full drive whose log has more lines than room: they wait in
# memory while the run goes on, and the run ends saying that the log could
# not be written, with exit status 1; nothing else on the drive changes.
case_full_drive_look() {
  small_drive full-look-setup
  empty_files "$WORK/full-look-files" 150
  mcopy -i "$(part)" "$WORK/full-look-files"/* ::
  fd_session "C: /C"
  expect_status 1 0
  mdel -i "$(part)" '::E*'
  fill_drive FILL.DAT
  local before
  before=$(tree_of)
  fd_session "screen C: /M"
  expect_status 1 1
  LC_ALL=C sed -i 's/^In process <.>/In process <x>/' "$RUN/SCR1.TXT"
  expect_screen 1 < <(banner_screen
    printf '%s\n' 'In process <x>' 'zornik: cannot write C:\ZORNIK.LOG: Disk full' \
      'ERROR: Destination file did not create.' 'cursor 6,0 shape 607')
  [ "$(tree_of | grep -v ZORNIK.LOG)" = "$before" ] || fail "/M changed the drive"
}

# A drive of 3,030 directories under a real DOS, whose store is DOS's own
# chain of memory blocks: /C records it as the Linux build records the same
# tree (as sets of sections: FAT keeps no order of names), /M misses
# nothing and /R deletes nothing.
case_many_directories() {
  local host=$WORK/host-many
  host_tree "$host" 30 100 0 1
  new_image many 130
  put_tree "$host"
  # The emulated disk is slow for a tree this size: more of DOS's buffers
  # save a quarter of the time.
  FD_BUFFERS=99 SESSION_TIMEOUT=600 fd_session "C: /C" "C: /M" "C: /R"
  local n
  for n in 1 2 3; do expect_status "$n" 0; done
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
[EOF]
EOF
  get ZORNIK._C_
  ZORNIK_DRIVE_C=$host "$LINUX_EXE" C: /C >/dev/null 2>&1 || fail "the Linux build's /C failed"
  [ "$(grep -c $'^\xF9_DIR_\xF9\r$' "$WORK/got/ZORNIK._C_")" -eq 3031 ] || fail "the archive has not 3,031 sections"
  sections "$host/ZORNIK._C_" >"$WORK/linux-sections"
  sections "$WORK/got/ZORNIK._C_" >"$WORK/dos-sections"
  same_bytes "sections of the two builds' archives" "$WORK/linux-sections" "$WORK/dos-sections"
  [ "$(mdir -i "$(part)" -/ -b :: | grep -c '/$')" -eq 3030 ] || fail "the drive lost directories"
}

# The stack under a real DOS and BIOS, whose interrupts use the program's
# stack too, measured by ZSTACK.EXE: at least 2 KiB of the reserve stay
# unused in /C and /M of a tree as deep as DOS allows, in /R failing at its
# bottom (the disk fails the write that deletes junk there: the error
# path at the deepest level) and in /R saying that it cannot enter a 33rd
# level.
case_stack_headroom() {
  new_image stack
  deep_lines 32 | lay
  DOS_EXE=$STACK_EXE fd_session "C: /C" "C: /M"
  expect_status 1 0
  expect_status 2 0
  expect_stack 1 "/C of 32 levels"
  expect_stack 2 "/M of 32 levels"
  local deepest
  deepest=$(deep_lines 32 | tail -n 2 | head -n 1)
  lay <<<"${deepest}JUNK.TXT"
  printf '[inject-error]\nevent = "pwritev"\niotype = "write"\nerrno = "5"\nsector = "%s"\n' \
    "$(dir_sector "${deepest%/}")" >"$WORK/stack-faults.conf"
  DOS_EXE=$STACK_EXE FAULTS=$WORK/stack-faults.conf fd_session "C: /R"
  expect_status 1 1
  grep -q '^ERROR: Operating system error' "$RUN/OUT1.TXT" || fail "/R at the failing bottom: $(readable "$RUN/OUT1.TXT")"
  expect_stack 1 "/R failing at the bottom of 32 levels"
  new_image stack-beyond
  lay <<<"KEEP.TXT"
  fd_session "C: /C"
  deep_lines 33 | lay
  DOS_EXE=$STACK_EXE fd_session "C: /R"
  expect_status 1 1
  expect_stack 1 "/R that cannot enter a 33rd level"
}

started=$(date +%s)
cases=("${@:2}")
[ ${#cases[@]} -gt 0 ] ||
  cases=(case_example_drive case_exit_status case_full_disk case_disk_failure case_write_protected case_no_disk
         case_full_drive_create case_full_drive_look case_keyboard case_low_memory case_preview
         case_stack_headroom case_many_directories)
for c in "${cases[@]}"; do
  run_case "$c"
done
echo "FreeDOS suite took $(($(date +%s) - started)) s"
echo "FreeDOS: $cases_passed passed, $cases_failed failed"
[ "$cases_failed" -eq 0 ]
