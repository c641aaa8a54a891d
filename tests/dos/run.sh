#!/usr/bin/env bash
# The DOS suite: ZORNIK.EXE in DOSBox on partitioned FAT16 disk images,
# archives, logs and redirected output read back with mtools and compared
# byte for byte, and the Linux build run on the same fixtures laid out on
# the host. Usage: tests/dos/run.sh BUILD_DIR [CASE...], BUILD_DIR holding
# ZORNIK.EXE, the suite's helpers and zornik; without cases, all run.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
DOS_EXE=$build/ZORNIK.EXE
LINUX_EXE=$build/zornik
SCREEN_EXE=$build/SCREEN.COM
LAYER_EXE=$build/LAYER.COM
STACK_EXE=$build/ZSTACK.EXE
for tool in dosbox mcopy mmd mattrib sfdisk mkfs.fat timeout; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "$tool is missing: run tools/install-deps.sh" >&2; exit 1; }
done
if ! { [ -f "$DOS_EXE" ] && [ -f "$SCREEN_EXE" ] && [ -f "$LAYER_EXE" ] && [ -f "$STACK_EXE" ] && [ -x "$LINUX_EXE" ]; }; then
  echo "build $build first" >&2
  exit 1
fi
WORK=$(mktemp -d "${TMPDIR:-/tmp}/zornik-dos.XXXXXX")
# KEEP_WORK=1 keeps the images, sessions and logs for a look afterwards.
if [ -n "${KEEP_WORK:-}" ]; then
  echo "work folder: $WORK"
else
  trap 'chmod -R u+w "$WORK" 2>/dev/null; rm -rf "$WORK"' EXIT
fi
# shellcheck source=tests/dos/lib.sh
. "$here/lib.sh"

# The platform layer's own checks (tests/dos/layer.cpp), on the fixture
# they expect.
case_platform_layer() {
  new_image layer
  lay <<'EOF'
RO.TXT [r]
HS.TXT [hs]
README
RODIR/ [r]
DIR/
DIR/F.TXT
DIR/G.TXT
SEARCH/
SEARCH/A
SEARCH/B
SEARCH/C
EOF
  session '! d:\LAYER.COM d:\LAYER.TXT'
  expect_status 1 0
  if [ -f "$RUN/LAYER.TXT" ]; then
    local line
    while IFS= read -r line; do
      fail "LAYER.COM: ${line%$'\r'}"
    done < <(grep -v -e '^[0-9]* passed, 0 failed' -e '^NOTE: ' "$RUN/LAYER.TXT")
    grep '^NOTE: ' "$RUN/LAYER.TXT" | tr -d '\r' | sed 's/^/  /'
  else
    fail "LAYER.COM wrote no report"
  fi
  # Ctrl-C ends a program with exit status 1, its streams flushed and the
  # cursor shown again.
  session '! d:\LAYER.COM BREAK d:\BREAK.TXT' '! d:\SCREEN.COM d:\SCR2.TXT'
  expect_status 1 1
  same "the file written before Ctrl-C" "$RUN/BREAK.TXT" <<'EOF'
written before the break
EOF
  [ "$(tail -n 1 "$RUN/SCR2.TXT" | tr -d '\r' | sed 's/.* shape //')" = 607 ] ||
    fail "the cursor after Ctrl-C: $(tail -n 1 "$RUN/SCR2.TXT")"
  # So does a critical error that DOS allows no Fail for.
  session '! d:\LAYER.COM CRITICAL d:\CRIT.TXT' '! d:\SCREEN.COM d:\SCR2.TXT'
  expect_status 1 1
  same "the file written before the critical error" "$RUN/CRIT.TXT" <<'EOF'
written before the error
EOF
  [ "$(tail -n 1 "$RUN/SCR2.TXT" | tr -d '\r' | sed 's/.* shape //')" = 607 ] ||
    fail "the cursor after the critical error: $(tail -n 1 "$RUN/SCR2.TXT")"
}


# /C writes the 80 bytes of the example drive's archive; /R and /M then find
# the drive as recorded (their command tails in lower case and in either
# order).
case_example_drive() {
  new_image example
  example_drive
  session "C: /C" "c: /r" "/M C:"
  expect_status 1 0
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
  local size
  size=$(wc -c <"$WORK/got/ZORNIK._C_")
  [ "$size" -eq 80 ] || fail "the archive has $size bytes, not 80"
  expect_status 2 0
  expect_status 3 0
  # Root: CONFIG.SYS, DOS, ZORNIK._C_, ZORNIK.LOG; DOS: ".", "..", EDIT.COM.
  expect_out 2 <<'EOF'
In process ...<|></><-><\><|></><-> OK
File C:\ZORNIK.LOG created
EOF
  # One step per directory and per file line: ZORNIK.LOG, CONFIG.SYS,
  # ZORNIK._C_, EDIT.COM.
  expect_out 3 <<'EOF'
In process ...<|></><-><\><|></> OK
File C:\ZORNIK.LOG created
EOF
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
[EOF]
EOF
}

# A drive that holds nothing but its volume label: the search finds no
# entry, and the root is recorded all the same, as the Linux build records
# an empty folder.
case_empty_drive() {
  new_image empty
  session "C: /C" "C: /M"
  expect_status 1 0
  expect_status 2 0
  expect_out 1 <<'EOF'
In process ...<|> OK
File C:\ZORNIK._C_ created
EOF
  expect_root_file ZORNIK._C_ <<'EOF'
<F9>_DIR_<F9>
C:\<FE>
ZORNIK.LOG
ZORNIK._C_
EOF
  local host=$WORK/host-empty
  mkdir -p "$host"
  ZORNIK_DRIVE_C=$host "$LINUX_EXE" C: /C >/dev/null 2>&1 || fail "the Linux build's /C failed"
  same_bytes "archives of an empty drive" "$host/ZORNIK._C_" "$WORK/got/ZORNIK._C_"
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
[EOF]
EOF
}

# /R deletes every unlisted file and directory, read-only, hidden and system
# ones included, logs each, and keeps what the archive lists as it was.
# (DOSBox cannot enter a hidden or system directory of a disk image, which
# DOS can, so the fixture has no such directory.)
case_maintenance() {
  new_image maint
  lay <<'EOF'
CONFIG.SYS
DOS/
DOS/EDIT.COM
DOS/KEEP.RO [r]
IO.SYS [hs]
WORK/
WORK/NOTES.TXT
WORK/EMPTY/
EOF
  session "C: /C"
  expect_status 1 0
  local recorded
  recorded=$(tree_of)
  lay <<'EOF'
NEW.TXT
SECRET.TXT [h]
KERNEL.BIN [s]
RO.NEW [r]
RODIR/
RODIR/F
RODIR/ [r]
TREE/
TREE/A.TXT
TREE/SUB/
TREE/SUB/B.TXT [r]
TREE/SUB/DEEP/
TREE/SUB/DEEP/C.TXT
TREE/SUB2/
TREE/Z.TXT
DOS/NOTES.TXT
WORK/ADDED.TXT [hsr]
WORK/EMPTY/X.TMP
EOF
  session "C: /R"
  expect_status 1 0
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
  File deleted.......:  C:\\DOS\\NOTES.TXT
  File deleted.......:  C:\\WORK\\EMPTY\\X.TMP
  File deleted.......:  C:\\WORK\\ADDED.TXT
  File deleted.......:  C:\\NEW.TXT
  File deleted.......:  C:\\SECRET.TXT
  File deleted.......:  C:\\KERNEL.BIN
  File deleted.......:  C:\\RO.NEW
  File deleted.......:  C:\\RODIR\\F
  Directory deleted..:  C:\\RODIR
  File deleted.......:  C:\\TREE\\A.TXT
  File deleted.......:  C:\\TREE\\SUB\\B.TXT
  File deleted.......:  C:\\TREE\\SUB\\DEEP\\C.TXT
  Directory deleted..:  C:\\TREE\\SUB\\DEEP
  Directory deleted..:  C:\\TREE\\SUB
  Directory deleted..:  C:\\TREE\\SUB2
  File deleted.......:  C:\\TREE\\Z.TXT
  Directory deleted..:  C:\\TREE
[EOF]
EOF
  # What /C recorded, with its attributes, and the log beside it.
  expect_tree <<EOF
$recorded
             ::/ZORNIK.LOG
EOF
  # A second run finds nothing more to do.
  session "C: /R"
  expect_status 1 0
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
[EOF]
EOF
}

# /M logs every recorded directory and file that is gone, a directory
# before its files, and changes nothing.
case_missed_files() {
  new_image look
  lay <<'EOF'
CONFIG.SYS
NOTES.TXT
IO.SYS [hsr]
GAMES/
GAMES/PLAY.EXE
GAMES/SAVES/
GAMES/SAVES/SLOT1.SAV
GAMES/README
WORK/
WORK/NOTES.TXT
WORK/HIDDEN.TXT [h]
EOF
  session "C: /C"
  expect_status 1 0
  lay <<'EOF'
-NOTES.TXT
-GAMES/
-WORK/NOTES.TXT
ADDED.TXT
EOF
  local before
  before=$(tree_of)
  session "C: /M"
  expect_status 1 0
  expect_out 1 <<'EOF'
In process ...<|></><-><\><|></><-><\><|></><-><\><|></> OK
File C:\ZORNIK.LOG created
EOF
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
  Miss (file)........:  C:\\NOTES.TXT
  Miss (directory)...:  C:\\GAMES
  Miss (file)........:  C:\\GAMES\\PLAY.EXE
  Miss (file)........:  C:\\GAMES\\README
  Miss (directory)...:  C:\\GAMES\\SAVES
  Miss (file)........:  C:\\GAMES\\SAVES\\SLOT1.SAV
  Miss (file)........:  C:\\WORK\\NOTES.TXT
[EOF]
EOF
  # The new log may take the slot that a deleted entry freed.
  [ "$(tree_of | grep -v ZORNIK.LOG)" = "$before" ] || fail "/M changed the tree"
}

# No archive (error 3) and an archive that does not begin with a section
# marker line (error 4): the screen text with the line on standard error
# that says where it looked and what is wrong, exit status 1, and the log
# as each job leaves it: the earlier one out of force, the header alone.
case_archive_errors() {
  new_image errors
  lay <<'EOF'
A.TXT
ZORNIK.LOG=earlier log
EOF
  session "C: /R" "C: /M" "screen C: /R"
  expect_status 1 1
  expect_status 2 1
  expect_status 3 1
  local n
  for n in 1 2; do
    expect_out "$n" <<'EOF'

ERROR: Archive not found.
EOF
  done
  expect_screen 3 <<'EOF'

ZORNIK v1.00  Hard-disk contents guard
Archive, maintenance and missed-files report
zornik: cannot find C:\ZORNIK._C_: File not found
ERROR: Archive not found.
cursor 5,0 shape 607
EOF
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
EOF

  lay <<'EOF'
ZORNIK._C_=not a marker
EOF
  session "C: /M" "screen C: /M"
  expect_status 1 1
  expect_out 1 <<'EOF'
In process ...
ERROR: Archive incorrect.
EOF
  expect_screen 2 <<'EOF'

ZORNIK v1.00  Hard-disk contents guard
Archive, maintenance and missed-files report
In process ...
zornik: cannot read C:\ZORNIK._C_: its first line is not a section marker line
ERROR: Archive incorrect.
cursor 6,0 shape 607
EOF
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
EOF
  session "C: /R"
  expect_status 1 1
  expect_out 1 <<'EOF'
In process ...
ERROR: Archive incorrect.
EOF
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
EOF
  grep -q A.TXT <<<"$(tree_of)" || fail "A.TXT is gone"
}

# The sizes that the low-memory cases depend on: the program's image and
# near segment (from its MZ header, in bytes) and the conventional memory
# that DOSBox has free (in KiB, as its MEM says, asked once).
IMAGE_BYTES=$(($(stat -c %s "$DOS_EXE") - 32))
NEAR_BYTES=$(od -An -tu2 -j16 -N2 "$DOS_EXE" | tr -d ' ')
FREE_KB=""

# leave KIB: puts into HOLD the DOSBox command that holds all conventional
# memory but about KIB KiB (at least that, less than a KiB more).
leave() {
  if [ -z "$FREE_KB" ]; then
    new_image memory
    session "! mem > d:\\MEM.TXT"
    FREE_KB=$(tr -d '\r' <"$RUN/MEM.TXT" | awk '/free conventional memory/ { print $1 }')
  fi
  HOLD="! loadfix -$((FREE_KB - $1))"
}

# The store is all the memory DOS has free, upper memory included. With
# LOADFIX holding all conventional memory but 10 KiB beyond the program's
# near segment, 1,011 directories (24 KiB of records) still fit, in the
# upper memory block; 4,041 do not: /C ends with error 0 while it walks,
# leaving the archive it wrote before out of force, and /M while it reads
# an archive of as many sections.
case_store_exhausted() {
  leave $(((NEAR_BYTES + 1023) / 1024 + 10))
  local hold=$HOLD
  new_image store 130
  host_tree "$WORK/host-store" 10 100 1 50
  put_tree "$WORK/host-store"
  session "$hold" "C: /C" "C: /M" "! loadfix -f"
  expect_status 2 0
  expect_status 3 0
  get ZORNIK._C_ && cp "$WORK/got/ZORNIK._C_" "$WORK/recorded"
  local sections
  sections=$(grep -c $'^\xF9_DIR_\xF9\r$' "$WORK/recorded")
  [ "$sections" -eq 1011 ] || fail "the archive of 1,011 directories has $sections sections"
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
[EOF]
EOF

  host_tree "$WORK/host-store" 40 100 1 50
  put_tree "$WORK/host-store"
  session "$hold" "C: /C" "! loadfix -f"
  expect_status 2 1
  expect_out 2 <<'EOF'
In process ...
ERROR: Memory exhausted.
EOF
  get ZORNIK._C_
  # The earlier archive, out of force: its first line the placeholder.
  { printf '\371_NEW_\371\r\n'; tail -c +10 "$WORK/recorded"; } >"$WORK/voided"
  same_bytes "the archive before and after the failed /C" "$WORK/voided" "$WORK/got/ZORNIK._C_"

  {
    printf '<F9>_DIR_<F9>\nC:\\<FE>\nZORNIK.LOG\nZORNIK._C_\n'
    (cd "$WORK/host-store" && find . -mindepth 1 -type d | sed 's|^\./||') |
      while IFS= read -r d; do printf '<F9>_DIR_<F9>\nC:\\%s\\<FE>\n' "${d//\//\\}"; done
  } | dos_text >"$WORK/big-archive"
  mcopy -o -i "$(part)" "$WORK/big-archive" ::ZORNIK._C_
  session "$hold" "C: /M" "! loadfix -f"
  expect_status 2 1
  expect_out 2 <<'EOF'
In process ...
ERROR: Memory exhausted.
EOF
}

# The start refuses what it cannot run with, before it writes anything,
# and leaves DOS's memory as it was: DOS itself does not load the program
# when less is free than its header asks for (the near segment); a header
# that asks for less, as a loader might give less, meets the program's own
# check; DOS before 3.0 is told so.
case_start_refusals() {
  leave $((NEAR_BYTES / 1024 - 1))
  local short=$HOLD
  leave $(((IMAGE_BYTES + 272 + 1023) / 1024))
  local small=$HOLD
  new_image refusals
  example_drive
  session "$short" "! mem > d:\\MEM1.TXT" "C: /C" "! mem > d:\\MEM2.TXT" "! loadfix -f"
  [ -s "$RUN/OUT3.TXT" ] && fail "the program ran in less than its near segment: $(readable "$RUN/OUT3.TXT")"
  same_bytes "free memory before and after the refused start" "$RUN/MEM1.TXT" "$RUN/MEM2.TXT"
  get ZORNIK._C_ && fail "an archive was written"

  local patched=$WORK/SMALL.EXE
  cp "$DOS_EXE" "$patched"
  printf '\x10\x00' | dd of="$patched" bs=1 seek=10 conv=notrunc status=none  # minimum allocation
  DOS_EXE=$patched session "$small" "! mem > d:\\MEM1.TXT" "C: /C" "! mem > d:\\MEM2.TXT" "! loadfix -f"
  expect_status 3 1
  same "output of the start in a short block" "$RUN/OUT3.TXT" <<'EOF'
Not enough free memory to run ZORNIK.
EOF
  same_bytes "free memory before and after the short block" "$RUN/MEM1.TXT" "$RUN/MEM2.TXT"
  get ZORNIK._C_ && fail "an archive was written in a short block"

  session "! ver set 2 11" "C: /C"
  expect_status 2 1
  same "output under DOS 2.11" "$RUN/OUT2.TXT" <<'EOF'
ZORNIK needs DOS 3.0 or later.
EOF
  get ZORNIK._C_ && fail "an archive was written under DOS 2.11"
}

# A drive of 5,050 directories: /C records it as the Linux build records
# the same tree (in another order of entries, which FAT does not keep);
# /M then misses nothing and /R deletes nothing.
case_many_directories() {
  local host=$WORK/host-many
  host_tree "$host" 50 100 1 10
  new_image many 130
  put_tree "$host"
  session "C: /C" "C: /M" "! copy c:\\ZORNIK.LOG d:\\LOOK.LOG" "C: /R"
  local n
  for n in 1 2 4; do expect_status "$n" 0; done
  [ "$(tail -n 1 "$RUN/OUT1.TXT")" = $'File C:\\ZORNIK._C_ created\r' ] || fail "/C: $(tail -n 2 "$RUN/OUT1.TXT")"
  for n in 2 4; do
    [ "$(tail -n 1 "$RUN/OUT$n.TXT")" = $'File C:\\ZORNIK.LOG created\r' ] || fail "run $n: $(tail -n 2 "$RUN/OUT$n.TXT")"
  done
  same "the /M log" "$RUN/LOOK.LOG" <<EOF
$HEADER
[EOF]
EOF
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
[EOF]
EOF
  get ZORNIK._C_
  ZORNIK_DRIVE_C=$host "$LINUX_EXE" C: /C >/dev/null 2>&1 || fail "the Linux build's /C failed"
  sections "$host/ZORNIK._C_" >"$WORK/linux-sections"
  sections "$WORK/got/ZORNIK._C_" >"$WORK/dos-sections"
  [ "$(grep -c $'^\xF9_DIR_\xF9\r$' "$WORK/got/ZORNIK._C_")" -eq 5051 ] || fail "the archive has not 5,051 sections"
  same_bytes "sections of the two builds' archives" "$WORK/linux-sections" "$WORK/dos-sections"
  [ "$(mdir -i "$(part)" -/ -b :: | wc -l)" -eq $((5050 + 500 + 2)) ] || fail "the drive lost entries"
}

# One directory of 4,000 files through /R, which deletes the three that
# came after /C and keeps the others.
case_big_directory() {
  local host=$WORK/host-bigdir
  rm -rf "$host"
  mkdir -p "$host/BIG"
  (cd "$host/BIG" && seq -f 'F%04g.DAT' 1 4000 | xargs touch)
  touch "$host/KEEP.TXT"
  new_image bigdir
  put_tree "$host"
  session "C: /C"
  expect_status 1 0
  lay <<'EOF'
BIG/NEW1.TMP
BIG/NEW2.TMP
BIG/NEW3.TMP
EOF
  session "C: /R"
  expect_status 1 0
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
  File deleted.......:  C:\\BIG\\NEW1.TMP
  File deleted.......:  C:\\BIG\\NEW2.TMP
  File deleted.......:  C:\\BIG\\NEW3.TMP
[EOF]
EOF
  [ "$(mdir -i "$(part)" -b ::BIG | wc -l)" -eq 4000 ] || fail "BIG lost files"
}

# Ctrl-C and Ctrl-Break typed at the keyboard (put into its buffer by
# LAYER.COM) end the run at its first spinner step, as Ctrl-C inside DOS
# does: exit status 1, the log flushed with what was done, no "[EOF]", and
# on the console the cursor shown again.
case_keyboard_break() {
  new_image keyboard
  example_drive
  session "C: /C"
  lay <<'EOF'
NEW1.TXT
NEW2.TXT
NEW3.TXT
EOF
  session "! d:\\LAYER.COM KEY 2E03" "C: /R" "! d:\\LAYER.COM KEY 0000" "C: /M" \
    "! d:\\LAYER.COM KEY 2E03" "screen C: /M"
  expect_status 2 1
  expect_status 4 1
  expect_status 6 1
  local n
  for n in 2 4; do
    expect_out "$n" <<'EOF'
In process ...
<no end>
EOF
  done
  [ "$(tail -n 1 "$RUN/SCR6.TXT" | tr -d '\r' | sed 's/.* shape //')" = 607 ] ||
    fail "the cursor after Ctrl-C: $(tail -n 1 "$RUN/SCR6.TXT")"
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
EOF
  # /R stopped after judging one entry at most.
  [ "$(tree_of | grep -c NEW)" -ge 2 ] || fail "/R went on after Ctrl-C: $(tree_of)"
}

# /R refuses a drive whose short names may change, as those of DOSBox's
# host folders do, mounted as they are by default or with any size (whose
# clusters are then a power of two sectors, as a FAT drive's), before it
# writes or deletes anything; /C and /M run. A FAT12 floppy image is no
# such drive: /R keeps it as on a hard disk.
case_host_folder() {
  new_image host-folder
  local options
  for options in "" "-size 512,32,2000,1000" "-size 512,1,65535,30000"; do
    HOST_E=$WORK/host-e-refused
    HOST_E_OPTIONS=$options
    rm -rf "$HOST_E"
    mkdir -p "$HOST_E/DOS"
    printf 'x\r\n' >"$HOST_E/CONFIG.SYS"
    session "E: /C"
    expect_status 1 0
    printf 'x\r\n' >"$HOST_E/NEW.TXT"
    session "E: /R" "E: /M" "screen E: /R"
    expect_status 1 1
    expect_out 1 <<'EOF'

ERROR: Operating system error.
EOF
    grep -q "cannot maintain E:.: its short names may change (not a FAT drive)" "$RUN/SCR3.TXT" ||
      fail "mounted with '$options': the screen after /R: $(readable "$RUN/SCR3.TXT")"
    [ -f "$HOST_E/NEW.TXT" ] || fail "/R deleted NEW.TXT on a host folder mounted with '$options'"
    expect_status 2 0
  done
  unset HOST_E HOST_E_OPTIONS

  FLOPPY_E=$WORK/floppy.img
  rm -f "$FLOPPY_E"
  mkfs.fat -C -F 12 "$FLOPPY_E" 1440 >/dev/null
  mmd -i "$FLOPPY_E" ::DOS
  printf 'x\r\n' >"$WORK/content"
  mcopy -i "$FLOPPY_E" "$WORK/content" ::CONFIG.SYS
  session "E: /C"
  expect_status 1 0
  mcopy -i "$FLOPPY_E" "$WORK/content" ::DOS/NEW.TXT
  session "E: /R"
  expect_status 1 0
  [ "$(mtype -i "$FLOPPY_E" ::ZORNIK.LOG | tr -d '\r')" = "$(printf '\n[ZORNIK.LOG v1.00]\n  File deleted.......:  E:\\DOS\\NEW.TXT\n[EOF]')" ] ||
    fail "/R on a floppy image: $(mtype -i "$FLOPPY_E" ::ZORNIK.LOG)"
  unset FLOPPY_E
}

# A failure line gives DOS's reason for the call that failed, not that of
# a later call that succeeded: DOSBox cannot enter a hidden directory of
# a disk image, and /C says so, after it has asked DOS for the current
# directory to name it.
case_failure_reason() {
  new_image reason
  lay <<'EOF'
KEEP.TXT
HDIR/ [h]
EOF
  session "screen C: /C"
  expect_status 1 1
  expect_screen 1 <<'EOF'

ZORNIK v1.00  Hard-disk contents guard
Archive, maintenance and missed-files report
In process ...
zornik: cannot enter C:\HDIR: Path not found
ERROR: Operating system error.
cursor 6,0 shape 607
EOF
}

# A tree as deep as DOS allows (32 levels: the current directory C:\D\...\D
# holds 66 characters): the walks' recursion fits the stack; /R deletes
# such a tree whole, each directory's entries in the order its search gives
# them and each directory after its contents, then goes on with the junk
# after it, one step of the progress for every entry a search delivers,
# "." and ".." too; /C records such a tree as the Linux build does.
case_deep_tree() {
  new_image deep
  lay <<'EOF'
KEEP.TXT
EOF
  session "C: /C"
  local path="" deep="" i
  for i in $(seq 1 32); do
    path+="D"
    deep+="$path/"$'\n'"$path/F.TXT"$'\n'
    path+="/"
  done
  lay <<<"$deep"
  lay <<'EOF'
Z.TXT
ZDIR/
ZDIR/A.TXT [r]
EOF
  session "C: /R"
  expect_status 1 0
  local files=() dirs=() dir="C:"
  for i in $(seq 1 32); do
    dir+="\\D"
    files+=("$dir\\F.TXT")
    dirs=("$dir/" "${dirs[@]}")
  done
  expect_root_file ZORNIK.LOG < <(printf '\n[ZORNIK.LOG v1.00]\n'
    deleted_lines "${files[@]}" "${dirs[@]}" 'C:\Z.TXT' 'C:\ZDIR\A.TXT' 'C:\ZDIR/'
    echo '[EOF]')
  # The root's KEEP.TXT, ZORNIK._C_, D, Z.TXT, ZDIR and ZORNIK.LOG; ".", ".."
  # and two entries in each of 31 levels, ".", ".." and F.TXT in the 32nd;
  # ".", ".." and A.TXT in ZDIR.
  expect_out 1 <<EOF
In process ...$(spinner $((6 + 31 * 4 + 3 + 3))) OK
File C:\\ZORNIK.LOG created
EOF
  expect_tree <<'EOF'
             ::/
  A          ::/KEEP.TXT
             ::/ZORNIK._C_
             ::/ZORNIK.LOG
EOF
  lay <<<"$deep"
  session "C: /C" "C: /M"
  expect_status 1 0
  expect_status 2 0
  get ZORNIK._C_
  local deepest="C:\\"
  for i in $(seq 1 32); do deepest+="D\\"; done
  readable "$WORK/got/ZORNIK._C_" | tail -n 2 | diff - <(printf '%s<FE>\nF.TXT\n' "$deepest") >/dev/null ||
    fail "the archive does not end with the deepest directory's section"
  # The Linux build draws the same limit and writes the same sections below
  # the root (whose file lines come in another order there).
  local host=$WORK/host-deep
  mkdir -p "$host"
  lay_host "$host" <<<"$deep"
  ZORNIK_DRIVE_C=$host "$LINUX_EXE" C: /C >/dev/null 2>&1 || fail "the Linux build's /C failed"
  below_root "$host/ZORNIK._C_" >"$WORK/linux-deep"
  below_root "$WORK/got/ZORNIK._C_" >"$WORK/dos-deep"
  [ -s "$WORK/dos-deep" ] || fail "the archive has no sections below the root"
  same_bytes "sections of the deep tree" "$WORK/linux-deep" "$WORK/dos-deep"
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
[EOF]
EOF
}

# The same fixture on the FAT image (entries made in name order) and on a
# host folder: the DOS and the Linux build write the same archive and logs
# and the same progress output. FAT keeps creation order and gives a freed
# slot to the next new entry, the host layer sorts by name: every later
# addition sorts after its siblings or lands in the slot it sorts into.
case_differential() {
  new_image diff
  local host=$WORK/host-c
  rm -rf "$host"
  mkdir -p "$host"
  local tree='AUTOEXEC.BAT
CONFIG.SYS
DOS/
DOS/EDIT.COM
DOS/HELP.TXT
DOS/OLD/
DOS/OLD/A.BAK
EMPTY/
GAMES/
GAMES/PLAY.EXE
GAMES/RO.DAT [r]
GAMES/SAVES/
GAMES/SAVES/SLOT1.SAV
WORK/
WORK/NOTES.TXT'
  local missing='-DOS/HELP.TXT
-GAMES/SAVES/'
  local added='DOS/MORE.COM
DOS/OLD/NEW.BAK
EMPTY/X.TMP
GAMES/SCORES.DAT
WORK/RO.TXT [r]
ZZTOP/
ZZTOP/CACHE/
ZZTOP/CACHE/A.TMP
ZZTOP/SETUP.LOG'
  lay <<<"$tree"
  lay_host "$host" <<<"$tree" || fail "the fixture has no host form"
  local steps=("C: /C" "C: /M" "C: /R")
  local changes=("" "$missing" "$added")
  local files=(ZORNIK._C_ ZORNIK.LOG ZORNIK.LOG)
  local i linux_rc
  for i in 0 1 2; do
    if [ -n "${changes[$i]}" ]; then
      lay <<<"${changes[$i]}"
      lay_host "$host" <<<"${changes[$i]}"
    fi
    session "${steps[$i]}"
    # shellcheck disable=SC2086
    ZORNIK_DRIVE_C=$host "$LINUX_EXE" ${steps[$i]} >"$WORK/linux-out" 2>"$WORK/linux-err"
    linux_rc=$?
    [ "$linux_rc" -eq 0 ] || fail "${steps[$i]}: the Linux build ended with $linux_rc"
    expect_status 1 0
    tr -d '\r' <"$RUN/OUT1.TXT" >"$WORK/dos-out"
    same_bytes "${steps[$i]}: outputs (without carriage returns)" "$WORK/linux-out" "$WORK/dos-out"
    [ -s "$WORK/linux-err" ] && fail "${steps[$i]}: the Linux build warned: $(cat "$WORK/linux-err")"
    if get "${files[$i]}"; then
      same_bytes "${steps[$i]}: ${files[$i]} of the Linux and the DOS build" \
        "$host/${files[$i]}" "$WORK/got/${files[$i]}"
    else
      fail "${steps[$i]} wrote no ${files[$i]}"
    fi
  done
  # What /R left on each side: the recorded tree and the two files.
  local dos_left host_left
  dos_left=$(mdir -i "$(part)" -/ -b :: | sed 's|^::/||; s|/$||' | sort)
  host_left=$(cd "$host" && find . -mindepth 1 | sed 's|^\./||' | sort)
  [ "$dos_left" = "$host_left" ] ||
    fail "the two drives differ after /R: $(diff <(echo "$dos_left") <(echo "$host_left"))"
}

# Archives as a user might have edited them, each with its own tree, read
# by both builds: the same log, progress output, exit status and, for /R,
# the same tree afterwards. <1A> and <CR> stand for those bytes.
case_differential_archives() {
  local long
  long=$(printf 'N%.0s' $(seq 1 100))
  local tree='CONFIG.SYS
DOS/
DOS/EDIT.COM
GAMES/
GAMES/PLAY.EXE'
  local why=() jobs=() archives=()
  why+=("0x1A ends the archive: GAMES is not read")
  jobs+=("/R /M")
  archives+=('<F9>_DIR_<F9>
C:\<FE>
ZORNIK.LOG
CONFIG.SYS
ZORNIK._C_
<F9>_DIR_<F9>
C:\DOS\<FE>
EDIT.COM
<1A><F9>_DIR_<F9>
C:\GAMES\<FE>
PLAY.EXE')
  why+=("the last line has no line end; the last section lists a missing file")
  jobs+=("/R /M")
  archives+=('<F9>_DIR_<F9>
C:\<FE>
ZORNIK.LOG
ZORNIK._C_
<F9>_DIR_<F9>
C:\GAMES\<FE>
GONE.EXE
PLAY.EXE
<no end>')
  why+=("a line of 100 characters keeps its first 79, and the next line is read as it stands")
  jobs+=("/R /M")
  archives+=("<F9>_DIR_<F9>
C:\\<FE>
ZORNIK.LOG
CONFIG.SYS
$long
ZORNIK._C_
<F9>_DIR_<F9>
C:\\DOS\\<FE>
$long
EDIT.COM")
  why+=("carriage returns anywhere are dropped; a line end may be a line feed alone")
  jobs+=("/R /M")
  archives+=('<F9>_DIR_<F9>
C:\<FE>
ZORNIK.LOG
CON<CR>FIG.SYS<CR><CR>
ZORNIK._C_
<F9>_DIR_<F9>
C:\DOS\<FE>
EDIT.COM
<F9>_DIR_<F9>
C:\GAMES\<FE>
<no end>')
  why+=("an archive of nothing but the marker line")
  jobs+=("/R /M")
  archives+=('<F9>_DIR_<F9>')
  why+=("an empty archive")
  jobs+=("/R /M")
  archives+=('<no end>')
  why+=("a section repeated, and one whose path line lacks its backslash")
  jobs+=("/R /M")
  archives+=('<F9>_DIR_<F9>
C:\<FE>
ZORNIK.LOG
ZORNIK._C_
CONFIG.SYS
<F9>_DIR_<F9>
C:\GAMES<FE>
PLAY.EXE
<F9>_DIR_<F9>
C:\DOS\<FE>
<F9>_DIR_<F9>
C:\DOS\<FE>
EDIT.COM
GONE.COM')

  local host=$WORK/host-edited i job dos_left host_left linux_rc
  for i in "${!why[@]}"; do
    for job in ${jobs[$i]}; do
      new_image "edited$i"
      chmod -R u+w "$host" 2>/dev/null
      rm -rf "$host"
      mkdir -p "$host"
      lay <<<"$tree"
      lay_host "$host" <<<"$tree"
      dos_text <<<"${archives[$i]}" >"$host/ZORNIK._C_"
      printf 'earlier log\r\n' >"$host/ZORNIK.LOG"
      mcopy -o -i "$(part)" "$host/ZORNIK._C_" ::ZORNIK._C_
      mcopy -o -i "$(part)" "$host/ZORNIK.LOG" ::ZORNIK.LOG
      session "C: $job"
      ZORNIK_DRIVE_C=$host "$LINUX_EXE" C: "$job" >"$WORK/linux-out" 2>/dev/null
      linux_rc=$?
      [ "$linux_rc" -gt 1 ] && linux_rc=1
      expect_status 1 "$linux_rc"
      tr -d '\r' <"$RUN/OUT1.TXT" >"$WORK/dos-out"
      same_bytes "${why[$i]}, $job: outputs" "$WORK/linux-out" "$WORK/dos-out"
      get ZORNIK.LOG
      same_bytes "${why[$i]}, $job: logs" "$host/ZORNIK.LOG" "$WORK/got/ZORNIK.LOG"
      [ -n "${SHOW:-}" ] && { echo "--- ${why[$i]}, $job"; cat "$WORK/dos-out"; echo; readable "$WORK/got/ZORNIK.LOG"; }
      dos_left=$(mdir -i "$(part)" -/ -b :: | sed 's|^::/||; s|/$||' | sort)
      host_left=$(cd "$host" && find . -mindepth 1 | sed 's|^\./||' | sort)
      [ "$dos_left" = "$host_left" ] ||
        fail "${why[$i]}, $job: the drives differ: $(diff <(echo "$dos_left") <(echo "$host_left") | tr '\n' ' ')"
    done
  done
}

# A drive that lists "." and ".." in its root, as DOSBox's host folders do:
# the root is recorded all the same, and the archive holds what the Linux
# build records of the same folder (in another order, which such a drive
# does not keep).
case_dots_in_root() {
  new_image dots
  local tree='CONFIG.SYS
DOS/
DOS/EDIT.COM
EMPTY/
WORK/
WORK/NOTES.TXT'
  HOST_E=$WORK/host-e-dos
  mkdir -p "$HOST_E" "$WORK/host-e-linux"
  lay_host "$HOST_E" <<<"$tree"
  lay_host "$WORK/host-e-linux" <<<"$tree"
  session "E: /C" "E: /M"
  expect_status 1 0
  expect_status 2 0
  mkdir -p "$WORK/host-d"
  ZORNIK_DRIVE_D=$WORK/host-d ZORNIK_DRIVE_E=$WORK/host-e-linux "$LINUX_EXE" E: /C >/dev/null 2>&1 || fail "the Linux build's /C failed"
  sections "$HOST_E/ZORNIK._E_" >"$WORK/dos-sections"
  sections "$WORK/host-e-linux/ZORNIK._E_" >"$WORK/linux-sections"
  [ -s "$WORK/dos-sections" ] || fail "the DOS build wrote no archive of E:"
  same_bytes "sections of the E: archives" "$WORK/linux-sections" "$WORK/dos-sections"
  same "the /M log of E:" "$HOST_E/ZORNIK.LOG" <<EOF
$HEADER
[EOF]
EOF
  unset HOST_E
}

# On the console the spinner turns in place, an error message begins on
# the row below the progress line, and the cursor is back in its normal
# underline shape at the end, after an error too.
case_console() {
  new_image console
  example_drive
  session "screen C: /C" "screen C: /M"
  expect_status 1 0
  expect_status 2 0
  expect_screen 1 <<'EOF'

ZORNIK v1.00  Hard-disk contents guard
Archive, maintenance and missed-files report
In process  OK
File C:\ZORNIK._C_ created
cursor 5,0 shape 607
EOF
  # An unlisted directory that holds a listed one cannot be removed.
  new_image console-error
  lay <<'EOF'
X/
X/Y/
EOF
  printf '<F9>_DIR_<F9>\nC:\\<FE>\nZORNIK.LOG\nZORNIK._C_\n<F9>_DIR_<F9>\nC:\\X\\Y\\<FE>\n' |
    dos_text >"$WORK/edited"
  mcopy -o -i "$(part)" "$WORK/edited" ::ZORNIK._C_
  session "screen C: /R" "C: /R"
  expect_status 1 1
  expect_screen 1 <<'EOF'

ZORNIK v1.00  Hard-disk contents guard
Archive, maintenance and missed-files report
In process <|>
zornik: cannot remove C:\X: Access denied
ERROR: Operating system error.
cursor 6,0 shape 607
EOF
  expect_out 2 <<'EOF'
In process ...<|></><-><\><|>
ERROR: Operating system error.
EOF
}

# The release ZORNIK.ZIP as a DOS user gets it: four files in their DOS
# places, texts in DOS form, the suite's own ZORNIK.EXE; unpacked onto a FAT
# drive, BIN\ZORNIK.EXE records that drive and then keeps it, itself and its
# documents included, deleting only what came after.
case_release_zip() {
  local zip=$build/ZORNIK.ZIP unpacked=$WORK/release-files
  [ -f "$zip" ] || { fail "no $zip: build the target zornik_dos_zip"; return; }
  command -v unzip >/dev/null 2>&1 || { fail "unzip is missing: run tools/install-deps.sh"; return; }
  [ "$(unzip -Z1 "$zip" | tr '\n' ' ')" = "README.TXT APPINFO/ZORNIK.LSM BIN/ZORNIK.EXE DOC/ZORNIK/LICENSE.TXT DOC/ZORNIK/ZORNIK.TXT " ] ||
    fail "ZORNIK.ZIP holds: $(unzip -Z1 "$zip" | tr '\n' ' ')"
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  unzip -q "$zip" -d "$unpacked" || { fail "unzip could not unpack ZORNIK.ZIP"; return; }
  cmp -s "$unpacked/BIN/ZORNIK.EXE" "$DOS_EXE" || fail "BIN/ZORNIK.EXE is not the program built"
  local text bad
  for text in README.TXT APPINFO/ZORNIK.LSM DOC/ZORNIK/LICENSE.TXT DOC/ZORNIK/ZORNIK.TXT; do
    bad=$(LC_ALL=C awk '!/\r$/ { print NR ": no CR LF"; exit } { sub(/\r$/, "") }
      /[^ -~]/ { print NR ": not printable ASCII"; exit } length($0) > 79 { print NR ": " length($0) " columns"; exit }' \
      "$unpacked/$text")
    [ -z "$bad" ] || fail "$text, line $bad"
  done
  # The DOS user's guide: the AUTOEXEC lines, and nothing of Linux.
  grep -q '^     C:\\ZORNIK\\BIN\\ZORNIK.EXE C: /R'$'\r''$' "$unpacked/DOC/ZORNIK/ZORNIK.TXT" ||
    fail "ZORNIK.TXT gives no AUTOEXEC line"
  ! grep -qiE 'linux|ZORNIK_DRIVE|cron|/usr' "$unpacked/DOC/ZORNIK/ZORNIK.TXT" "$unpacked/README.TXT" ||
    fail "ZORNIK.TXT or README.TXT speaks of Linux"
  grep -q 'DOC\\ZORNIK\\ZORNIK.TXT' "$unpacked/README.TXT" || fail "README.TXT does not lead to ZORNIK.TXT"
  local field
  for field in Begin3 Title: 'Version: *1\.00' Entered-date: Description: Keywords: Author: Platforms: Copying-policy: End; do
    grep -q "^$field" "$unpacked/APPINFO/ZORNIK.LSM" || fail "ZORNIK.LSM has no line $field"
  done

  new_image release
  mcopy -s -i "$(part)" "$unpacked/README.TXT" "$unpacked/APPINFO" "$unpacked/BIN" "$unpacked/DOC" :: ||
    fail "mcopy could not lay the release out"
  session '! C:\BIN\ZORNIK.EXE C: /C > D:\OUT1.TXT'
  expect_status 1 0
  expect_out 1 <<'EOF'
In process ...<|></><-><\><|></><-><\><|></><-><\><|></><-><\><|></> OK
File C:\ZORNIK._C_ created
EOF
  # In CR LF form, as same() expects.
  get ZORNIK._C_ && sections "$WORK/got/ZORNIK._C_" | LC_ALL=C sed 's/$/\r/' >"$WORK/release-sections"
  same "sections of the release's archive" "$WORK/release-sections" <<'EOF'
C:\APPINFO\<FE>
C:\APPINFO\<FE>	ZORNIK.LSM
C:\BIN\<FE>
C:\BIN\<FE>	ZORNIK.EXE
C:\DOC\ZORNIK\<FE>
C:\DOC\ZORNIK\<FE>	LICENSE.TXT
C:\DOC\ZORNIK\<FE>	ZORNIK.TXT
C:\DOC\<FE>
C:\<FE>
C:\<FE>	README.TXT
C:\<FE>	ZORNIK.LOG
C:\<FE>	ZORNIK._C_
EOF
  lay <<'EOF'
BIN/OTHER.EXE
DOC/NEW/
DOC/NEW/README.TXT
EOF
  session '! C:\BIN\ZORNIK.EXE C: /R > D:\OUT1.TXT'
  expect_status 1 0
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
  File deleted.......:  C:\\BIN\\OTHER.EXE
  File deleted.......:  C:\\DOC\\NEW\\README.TXT
  Directory deleted..:  C:\\DOC\\NEW
[EOF]
EOF
  mkdir -p "$WORK/got"
  rm -f "$WORK/got/RELEASE.EXE"
  if ! mcopy -n -i "$(part)" ::BIN/ZORNIK.EXE "$WORK/got/RELEASE.EXE" 2>/dev/null ||
     ! cmp -s "$WORK/got/RELEASE.EXE" "$DOS_EXE"; then
    fail "BIN\\ZORNIK.EXE did not stay as it was"
  fi
}

# Exit statuses as IF ERRORLEVEL sees them: 2 after the usage text that
# the command line did not ask for, 0 after "/?"; of /R and /M together
# the report runs and nothing is deleted.
case_exit_status() {
  new_image status
  lay <<'EOF'
KEEP.TXT
GONE.TXT
EOF
  session "C: /C"
  lay <<'EOF'
-GONE.TXT
NEW.TXT
EOF
  session "C:" "/R" "X: /R" "/?" "C: /? /R" "C: /M /R" "/R C: /M"
  local n
  for n in 1 2 3; do expect_status "$n" 2; done
  for n in 4 5 6 7; do expect_status "$n" 0; done
  expect_out 1 <<'EOF'

Usage: ZORNIK.EXE  drive: /C|R|M|?

             drive:   Logical drive
             /C       Create archive
             /R       Maintenance
             /R /N    What maintenance would delete
             /M       Which files were missed ?
             /?       This help

EOF
  same_bytes "the usage text asked for and not" "$RUN/OUT1.TXT" "$RUN/OUT4.TXT"
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
  Miss (file)........:  C:\\GONE.TXT
[EOF]
EOF
  grep -q NEW.TXT <<<"$(tree_of)" || fail "NEW.TXT is gone: /R ran"
}

# Standard output redirected into a file of the drive that /R maintains:
# DOS cannot name that file, so /R deletes nothing and says why on the
# screen (error 2) before it opens its log, so the earlier log stays. /M
# may write there.
case_output_on_the_drive() {
  new_image output
  lay <<'EOF'
KEEP.TXT
EOF
  session "C: /C"
  lay <<'EOF'
NEW.TXT
ZORNIK.LOG=earlier log
EOF
  local before
  before=$(tree_of)
  session '! cls' '! d:\ZORNIK.EXE C: /R > C:\RUN.TXT' '! d:\SCREEN.COM d:\SCR3.TXT' \
    '! d:\ZORNIK.EXE C: /M > C:\RUN2.TXT'
  expect_status 2 1
  expect_status 4 0
  expect_screen 3 <<'EOF'
zornik: cannot maintain C:\: standard output is a file on this drive
cursor 1,0 shape 607
EOF
  if get RUN.TXT; then
    same "the output of /R" "$WORK/got/RUN.TXT" <<'EOF'

ZORNIK v1.00  Hard-disk contents guard
Archive, maintenance and missed-files report

ERROR: Operating system error.
EOF
  else
    fail "RUN.TXT is not in the image's root"
  fi
  [ "$(tree_of | grep -v -e RUN.TXT -e RUN2.TXT -e ZORNIK.LOG)" = "$(grep -v ZORNIK.LOG <<<"$before")" ] ||
    fail "/R changed the tree: $(tree_of)"
  get RUN2.TXT || fail "/M wrote no RUN2.TXT"
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
[EOF]
EOF
}

# A log that cannot be opened (a directory of its name): error 1, and on
# the screen which file and why. The reason is DOS's own (DOSBox answers
# "File not found" where DOS says "Access denied"), so it is not compared.
case_log_cannot_open() {
  new_image nolog
  example_drive
  session "C: /C"
  lay <<'EOF'
ZORNIK.LOG/
EOF
  session "screen C: /M"
  expect_status 1 1
  LC_ALL=C sed -i 's/^\(zornik: cannot open C:\\ZORNIK\.LOG: \)[^\r]*/\1<reason>/' "$RUN/SCR1.TXT"
  # The log is the first thing /M opens, before the archive.
  expect_screen 1 <<'EOF'

ZORNIK v1.00  Hard-disk contents guard
Archive, maintenance and missed-files report
zornik: cannot open C:\ZORNIK.LOG: <reason>
ERROR: Destination file did not create.
cursor 5,0 shape 607
EOF
}

# DOSBox ended during /C, as a power cut ends it, at moments spread over
# the run, on a drive that has changed since its earlier archive. Ended
# before /C began, it leaves the earlier archive as it was; ended later, an
# archive that /M and /R refuse with error 4, the earlier log out of force
# (its header alone) and nothing deleted, unless /C had sealed it.
case_killed_create() {
  new_image killed
  local host=$WORK/killed-tree d f
  rm -rf "$host"
  mkdir -p "$host"
  for d in $(seq 100 299); do
    mkdir "$host/D$d"
    for f in 1 2 3 4 5 6 7 8; do printf 'x\r\n' >"$host/D$d/F$f.DAT"; done
  done
  mcopy -s -i "$(part)" "$host"/* ::
  session "C: /C"
  expect_status 1 0
  get ZORNIK._C_ && cp "$WORK/got/ZORNIK._C_" "$WORK/earlier"
  lay <<'EOF'
NEW/
NEW/REPORT.DOC
D100/ADDED.TXT
ROOT.NEW
ZORNIK.LOG=earlier log
EOF
  cp "$IMG" "$WORK/killed-base.img"
  session_cut end "C: /C"
  expect_status 2 0
  get ZORNIK._C_ && cp "$WORK/got/ZORNIK._C_" "$WORK/full"
  cmp -s "$WORK/earlier" "$WORK/full" && fail "the undisturbed /C wrote the earlier archive"
  # Six moments spread over the run; should none of them fall while /C
  # wrote (DOSBox keeps no steady pace on a busy host), three more late ones.
  local took=$SESSION_TOOK kills=0 twelfth at walk=0 mid=0 sealed=0 before deleted=""
  for twelfth in 1 3 5 7 9 11 8 9 10; do
    [ $kills -ge 6 ] && [ "$mid" -gt 0 ] && break
    kills=$((kills + 1))
    at=$(awk -v t="$took" -v k="$twelfth" 'BEGIN { printf "%.3f", t * k / 12 }')
    cp "$WORK/killed-base.img" "$IMG"
    session_cut "$at" "C: /C"
    get ZORNIK._C_ || cp /dev/null "$WORK/got/ZORNIK._C_"
    if cmp -s "$WORK/got/ZORNIK._C_" "$WORK/full"; then
      sealed=$((sealed + 1))
    elif cmp -s "$WORK/got/ZORNIK._C_" "$WORK/earlier"; then
      # By the earlier archive, which counts as before, /R deletes the
      # entries added since (the first such kill shows how many).
      walk=$((walk + 1))
      if [ -z "$deleted" ]; then
        session "C: /R"
        get ZORNIK.LOG
        deleted=" $(grep -c deleted "$WORK/got/ZORNIK.LOG") entries after the first"
      fi
    else
      mid=$((mid + 1))
      before=$(tree_of | grep -v ZORNIK.LOG)
      session "C: /M" '! copy c:\ZORNIK.LOG d:\MLOG.TXT > nul' "C: /R"
      local n
      for n in 1 3; do
        expect_status $n 1
        expect_out $n <<'EOF'
In process ...
ERROR: Archive incorrect.
EOF
      done
      same "the log after /M" "$RUN/MLOG.TXT" <<EOF
$HEADER
EOF
      [ "$(tree_of | grep -v ZORNIK.LOG)" = "$before" ] || fail "/R changed the drive after a kill at ${at}s"
    fi
  done
  echo "  $kills kills in a /C of ${took}s: $walk before it began (/R then deleted${deleted:- nothing}), $mid in its walk or while it wrote (/M and /R refused each), $sealed after its seal"
  [ "$mid" -gt 0 ] || fail "no kill fell while /C wrote"
}

# /R /N shows the lines that /R would log, ends with its own line and exit
# status 0, and changes nothing: not the drive's image, not the earlier
# log. The /R that follows logs exactly those lines.
case_preview() {
  new_image preview
  example_drive
  session "C: /C"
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
  session "C: /R /N"
  expect_status 1 0
  local lines
  lines=$(deleted_lines 'C:\DOS\NEW.COM' 'C:\TEMP\SETUP.LOG' 'C:\TEMP\SUB\X.TMP' 'C:\TEMP\SUB/' 'C:\TEMP/' 'C:\RO.NEW')
  expect_out 1 <<EOF
$lines
Preview of C: ended: nothing deleted, C:\\ZORNIK.LOG unchanged
EOF
  cmp -s "$IMG" "$WORK/preview-before.img" || fail "the preview changed the drive's image"
  session "C: /R"
  expect_status 1 0
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
$lines
[EOF]
EOF
}

# /R in a listed tree as deep as DOS allows, with junk at its bottom: the
# walk goes down through all 32 listed levels within the 8 KiB stack (the
# judgement of an entry keeps its buffers off the way down).
case_deep_listed_tree() {
  new_image deep-listed
  local path="" deep="" i dir="C:"
  for i in $(seq 1 32); do
    path+="D"
    deep+="$path/"$'\n'"$path/F.TXT"$'\n'
    path+="/"
    dir+="\\D"
  done
  lay <<<"$deep"
  session "C: /C"
  expect_status 1 0
  lay <<<"${path}JUNK.TXT"$'\n'"D/D/JUNK2.TXT"
  session "C: /R"
  expect_status 1 0
  expect_root_file ZORNIK.LOG < <(printf '\n[ZORNIK.LOG v1.00]\n'
    deleted_lines "$dir\\JUNK.TXT" 'C:\D\D\JUNK2.TXT'
    echo '[EOF]')
}

# An unlisted tree deeper than DOS reaches (C:\DDDDDDD1\...\DDDDDDD8 would
# be a current directory of 74 characters, DOS keeps 66): /R deletes what
# it can reach, says on standard error which directory it cannot enter,
# keeps that directory and those above it, and goes on with the rest of
# the drive. The run then ends with the count of what stayed, "ERROR:
# Operating system error." and exit status 1, its log whole with "[EOF]".
# DOSBox itself would enter such a directory and then overfill the 64
# bytes that DOS fills with the current directory.
case_unreachable() {
  new_image unreachable
  lay <<'EOF'
KEEP.TXT
EOF
  session "C: /C"
  local path="" deep="" i files=() dir="C:" far=""
  for i in DDDDDDD1 DDDDDDD2 DDDDDDD3 DDDDDDD4 DDDDDDD5 DDDDDDD6 DDDDDDD7 DDDDDDD8 EEEEEEEE; do
    path+="$i"
    deep+="$path/"$'\n'"$path/F.TXT"$'\n'
    path+="/"
    dir+="\\$i"
    [ ${#dir} -le 66 ] && files+=("$dir\\F.TXT")
    [ ${#dir} -gt 66 ] && [ -z "$far" ] && far=$dir
  done
  lay <<<"$deep"
  lay <<'EOF'
AFTER.TXT
EOF
  session "screen C: /R" '! copy c:\ZORNIK.LOG d:\LOG1.TXT > nul' "C: /R"
  expect_status 1 1
  # The progress line starts again below the warning.
  LC_ALL=C sed -i 's/<[-|/\\]>/<x>/' "$RUN/SCR1.TXT"
  expect_screen 1 < <(printf '\n%s\n%s\n' 'ZORNIK v1.00  Hard-disk contents guard' 'Archive, maintenance and missed-files report'
    printf 'In process <x>\nzornik: cannot enter %s: Path not found\nIn process <x>\n' "$far" | fold -w 80
    printf '%s\n' 'zornik: 1 entry could not be deleted' 'ERROR: Operating system error.' 'cursor 9,0 shape 607')
  same "the log of the first run" "$RUN/LOG1.TXT" < <(printf '\n[ZORNIK.LOG v1.00]\n'
    deleted_lines "${files[@]}" 'C:\AFTER.TXT'
    echo '[EOF]')
  # The second run finds the same directory and nothing else: the root's
  # KEEP.TXT, ZORNIK._C_, DDDDDDD1 and ZORNIK.LOG, and ".", ".." and the
  # next directory in each of 7 levels.
  expect_status 3 1
  expect_out 3 <<EOF
In process ...$(spinner $((4 + 7 * 3)))
ERROR: Operating system error.
EOF
  expect_root_file ZORNIK.LOG <<EOF
$HEADER
[EOF]
EOF
  [ "$(mdir -i "$(part)" -/ -b :: | grep -c -e '^::/D.*/$' -e '/DDDDDDD8/.*F\.TXT$')" -eq 11 ] ||
    fail "the 9 levels and the two F.TXT out of reach did not stay: $(mdir -i "$(part)" -/ -b :: | tr '\n' ' ')"
}

# ---- the stack -------------------------------------------------------------------

# The stack on the deepest paths, measured by ZSTACK.EXE (this program,
# painting its stack at the start and counting at the end what nothing
# wrote): at least 2 KiB of its reserve stay unused in /C and /M of a tree
# as deep as DOS allows, in /R walking that tree to junk at its bottom, in
# /R deleting such a tree whole, in /C failing at a 33rd level and in /R
# saying that it cannot enter one.
case_stack_headroom() {
  new_image stack-listed
  deep_lines 32 | lay
  DOS_EXE=$STACK_EXE session "C: /C" "C: /M"
  expect_status 1 0
  expect_status 2 0
  expect_stack 1 "/C of 32 levels"
  expect_stack 2 "/M of 32 levels"
  lay <<<"$(deep_lines 32 | tail -n 1 | sed 's/F\.TXT$/JUNK.TXT/')"
  DOS_EXE=$STACK_EXE session "C: /R"
  expect_status 1 0
  expect_stack 1 "/R of 32 levels, junk at the bottom"
  get ZORNIK.LOG
  grep -q 'JUNK.TXT' "$WORK/got/ZORNIK.LOG" || fail "/R did not reach the junk: $(readable "$WORK/got/ZORNIK.LOG")"

  new_image stack-unlisted
  lay <<<"KEEP.TXT"
  session "C: /C"
  deep_lines 32 | lay
  DOS_EXE=$STACK_EXE session "C: /R"
  expect_status 1 0
  expect_stack 1 "/R deleting 32 levels"

  new_image stack-beyond
  lay <<<"KEEP.TXT"
  session "C: /C"
  deep_lines 33 | lay
  DOS_EXE=$STACK_EXE session "C: /R" "C: /C"
  expect_status 1 1
  expect_status 2 1
  expect_stack 1 "/R that cannot enter a 33rd level"
  expect_stack 2 "/C that cannot enter a 33rd level"
}

started=$(date +%s)
cases=("${@:2}")
[ ${#cases[@]} -gt 0 ] ||
  cases=(case_platform_layer case_example_drive case_empty_drive case_maintenance case_missed_files case_archive_errors
         case_store_exhausted case_start_refusals case_deep_tree case_deep_listed_tree case_unreachable case_stack_headroom
         case_preview
         case_differential case_differential_archives
         case_dots_in_root case_console case_many_directories case_big_directory case_keyboard_break
         case_host_folder case_failure_reason case_exit_status case_output_on_the_drive case_log_cannot_open case_release_zip
         case_killed_create)
for c in "${cases[@]}"; do
  run_case "$c"
done
echo "DOS suite took $(($(date +%s) - started)) s"
echo "DOS: $cases_passed passed, $cases_failed failed"
[ "$cases_failed" -eq 0 ]
