#!/usr/bin/env bash
# Builds ZORNIK.EXE and shows its three jobs in DOSBox on an example FAT16
# hard-disk image, build-dos/example.img, laid out afresh with mtools.
# Needs what tools/install-deps.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dos >/dev/null
cmake --build --preset dos-suite -j"$(nproc 2>/dev/null || echo 2)" >/dev/null

DOS_EXE=$PWD/build-dos/ZORNIK.EXE
SCREEN_EXE=$PWD/build-dos/SCREEN.COM
LAYER_EXE=$PWD/build-dos/LAYER.COM
WORK=$(mktemp -d "${TMPDIR:-/tmp}/zornik-demo.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
. tests/dos/lib.sh

new_image example
lay <<'LIST'
AUTOEXEC.BAT=@ECHO OFF
CONFIG.SYS=FILES=30
DOS/
DOS/EDIT.COM=edit
DOS/HELP.TXT=help
GAMES/
GAMES/PLAY.EXE=game
GAMES/SAVES/
GAMES/SAVES/SLOT1.SAV=save
WORK/
WORK/NOTES.TXT=notes
LIST

show() { echo "--- $1"; readable "$WORK/got/$1"; }
zornik() {
  echo "\$ ZORNIK.EXE $1"
  session "$1"
  tr -d '\r' <"$RUN/OUT1.TXT"
  echo
  echo "(exit status $(status 1))"
}

echo "=== The example drive C: (DOSBox mounts build-dos/example.img)"
mdir -i "$(part)" -/ -b :: | sed 's|^::/|    |'
echo
echo "=== 1. /C records every directory and file name in C:\\ZORNIK._C_"
zornik "C: /C"
get ZORNIK._C_ && show ZORNIK._C_
echo
echo "=== 2. New entries appear: TEMP\\ with files, a read-only and a hidden file"
lay <<'LIST'
TEMP/
TEMP/SETUP.LOG
TEMP/CACHE/
TEMP/CACHE/A.TMP
README.1ST [r]
WORK/DRAFT.DOC [h]
LIST
echo "    /R deletes everything the archive does not list and logs it:"
zornik "C: /R"
get ZORNIK.LOG && show ZORNIK.LOG
echo
echo "=== 3. Entries go missing: DOS\\HELP.TXT and the whole of GAMES\\"
lay <<'LIST'
-DOS/HELP.TXT
-GAMES/
LIST
echo "    /M reports every recorded directory and file that is gone:"
zornik "C: /M"
get ZORNIK.LOG && show ZORNIK.LOG
cp "$IMG" build-dos/example.img
echo
echo "=== To try it by hand:"
echo "    dosbox -c 'imgmount c build-dos/example.img -t hdd -fs fat -size 512,63,16,$CYLINDERS' -c 'mount d build-dos' -c 'c:'"
echo "    then, at the DOS prompt: D:\\ZORNIK.EXE C: /C"
