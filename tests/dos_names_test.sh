#!/bin/sh
# tools/dos-names.sh on a folder of host names whose DOS names are known:
# each line gives the DOS name that zornik gives the entry, beside its host
# name, hidden entries and directories included.
# Usage: dos_names_test.sh SCRIPT ZORNIK
script=$1 zornik=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/zornik-names-test.XXXXXX")
trap 'rm -rf "$dir"' EXIT
for f in 'Long File Name.txt' .bashrc x.tar.gz nul.txt notes.txt zornik._c_; do
  : >"$dir/$f"
done
mkdir "$dir/Old Stuff"
got=$(ZORNIK=$zornik bash "$script" "$dir" | LC_ALL=C sort)
want=$(LC_ALL=C sort <<'EOF'
B~0YOH6G      .bashrc
L~O104ZC.TXT  Long File Name.txt
N~WGQ0QE.TXT  nul.txt
NOTES.TXT     notes.txt
O~TGKI4C      Old Stuff
X~O93EK9.GZ   x.tar.gz
ZORNIK._C_    zornik._c_
EOF
)
[ "$got" = "$want" ] && exit 0
echo "tools/dos-names.sh printed:"
echo "$got"
echo "instead of:"
echo "$want"
exit 1
