#!/usr/bin/env bash
# Builds zornik and shows its three jobs on a small example drive that this
# script lays out afresh under build/example-drive.
set -euo pipefail
cd "$(dirname "$0")/.."
# The Release program, as the benchmark builds it.
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(nproc 2>/dev/null || echo 2)" >/dev/null

drive=$PWD/build/example-drive
chmod -R u+w "$drive" 2>/dev/null || true
rm -rf "$drive"
mkdir -p "$drive"/DOS "$drive"/GAMES/SAVES "$drive"/WORK
printf 'FILES=30\r\n' >"$drive/CONFIG.SYS"
printf '@ECHO OFF\r\n' >"$drive/AUTOEXEC.BAT"
printf 'edit\r\n' >"$drive/DOS/EDIT.COM"
printf 'help\r\n' >"$drive/DOS/HELP.TXT"
printf 'game\r\n' >"$drive/GAMES/PLAY.EXE"
printf 'save\r\n' >"$drive/GAMES/SAVES/SLOT1.SAV"
printf 'notes\r\n' >"$drive/WORK/NOTES.TXT"
printf 'Long host names get an alias\n' >"$drive/WORK/Meeting notes.txt"

# Shows a DOS text file with its two special bytes spelled out.
show() { LC_ALL=C sed -e 's/\xF9/<F9>/g' -e 's/\xFE/<FE>/g' -e 's/\r$//' "$1"; }
zornik() {
  echo "\$ zornik $*"
  local rc=0
  ZORNIK_DRIVE_C="$drive" build/zornik "$@" || rc=$?
  echo
  echo "(exit status $rc)"
}

echo "=== The example drive C: is $drive"
(cd "$drive" && find . -mindepth 1 | sort | sed 's|^\./|    |')
echo
echo "=== 1. /C records every directory and file name in C:\\ZORNIK._C_"
zornik C: /C
show "$drive/ZORNIK._C_"
echo
echo "=== 2. New entries appear: TEMP\\ with files, a read-only file, a file in WORK"
mkdir -p "$drive/TEMP/CACHE"
printf 'x' >"$drive/TEMP/SETUP.LOG"
printf 'x' >"$drive/TEMP/CACHE/A.TMP"
printf 'x' >"$drive/README.1ST" && chmod a-w "$drive/README.1ST"
printf 'x' >"$drive/WORK/draft (2).doc"
echo "    /R deletes everything the archive does not list and logs it:"
zornik C: /R
show "$drive/ZORNIK.LOG"
echo
echo "=== 3. Entries go missing: DOS\\HELP.TXT and the whole of GAMES\\"
rm "$drive/DOS/HELP.TXT"
rm -r "$drive/GAMES"
echo "    /M reports every recorded directory and file that is gone:"
zornik C: /M
show "$drive/ZORNIK.LOG"
