#!/usr/bin/env bash
# The tree's habits: every shell script passes shellcheck, and every C++
# file under src/ and tests/ reads as .clang-format formats it. Files are
# taken from git (tracked, and new ones not ignored), so a new script or
# source is never missed; a script is a *.sh file or one whose first line
# names sh, bash, dash or ksh. Usage: tools/lint.sh [--fix]; --fix formats
# the C++ files in place first. Any clang-format serves (CLANG_FORMAT names
# another one).
set -euo pipefail
cd "$(dirname "$0")/.."
fix=0
case "${1:-}" in
  "") ;;
  --fix) fix=1 ;;
  *) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac
clang_format=${CLANG_FORMAT:-clang-format}
for tool in shellcheck "$clang_format"; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "$tool is missing: run tools/install-deps.sh" >&2; exit 1; }
done

# The files come from git: outside a checkout there would be none to check.
git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  { echo "lint needs a git checkout (and git)" >&2; exit 1; }
scripts=()
sources=()
while IFS= read -r -d '' f; do
  [ -f "$f" ] || continue
  case "$f" in
    src/*.cpp | src/*.h | tests/*.cpp | tests/*.h) sources+=("$f"); continue ;;
    *.sh) scripts+=("$f"); continue ;;
  esac
  if head -n 1 "$f" | grep -Eq '^#! *(/[^ ]*/)?(env +)?(ba|da|k)?sh( |$)'; then
    scripts+=("$f")
  fi
done < <(git ls-files -z --cached --others --exclude-standard | sort -zu)
[ ${#sources[@]} -gt 0 ] || { echo "lint: git named no C++ files" >&2; exit 1; }
failed=0

# -x follows the files a script sources, as its "shellcheck source=" names
# them from the tree's root.
bad_scripts=()
for f in "${scripts[@]}"; do
  shellcheck -x "$f" || bad_scripts+=("$f")
done
if [ ${#bad_scripts[@]} -gt 0 ]; then
  echo "shellcheck failed on: ${bad_scripts[*]}" >&2
  failed=1
fi

if [ $fix -eq 1 ]; then
  "$clang_format" -i --style=file "${sources[@]}"
fi
# The formatted text compared with the file, rather than --dry-run, so that
# an older clang-format serves as well.
formatted=$(mktemp)
trap 'rm -f "$formatted"' EXIT
unformatted=()
for f in "${sources[@]}"; do
  if ! "$clang_format" --style=file "$f" >"$formatted"; then
    echo "$clang_format cannot format $f (see above)" >&2
    exit 1
  fi
  cmp -s "$f" "$formatted" || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  {
    echo "not formatted as .clang-format says (${#unformatted[@]} files):"
    printf '  %s\n' "${unformatted[@]}"
    echo "format them with: tools/lint.sh --fix"
  } >&2
  failed=1
fi

[ $failed -eq 0 ] && echo "lint: ${#scripts[@]} scripts and ${#sources[@]} C++ files are clean"
exit $failed
