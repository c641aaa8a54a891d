#!/usr/bin/env bash
# Lists the entries of a host directory by the DOS names that zornik gives
# them, each beside its host name: the names that archives and logs use.
# zornik itself names each entry, recorded alone on a scratch drive, so the
# list keeps whatever rules the installed program keeps. ZORNIK names the
# program to ask (default: zornik on PATH).
set -euo pipefail
zornik=${ZORNIK:-zornik}
dir=${1:?usage: tools/dos-names.sh DIRECTORY}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zornik-names.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
for path in "$dir"/* "$dir"/.[!.]* "$dir"/..?*; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  name=${path##*/}
  drive=$(mktemp -d "$scratch/drive.XXXXXX")
  : >"$drive/$name"
  if ZORNIK_DRIVE_C=$drive "$zornik" C: /C >/dev/null; then
    # The root's section: the marker line, the path line, ZORNIK.LOG, then
    # the files in DOS-name order, the archive among them. An entry whose
    # DOS name is the archive's was written over as the archive.
    archive=$(find "$drive" -maxdepth 1 -iname ZORNIK._C_ -print -quit)
    dos=$(tr -d '\r' <"$archive" | sed 1,3d | grep -vx ZORNIK._C_ || true)
    printf '%-12s  %s\n' "${dos:-ZORNIK._C_}" "$name"
  else
    printf '%-12s  %s\n' '?' "$name"
  fi
done
