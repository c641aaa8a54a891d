#!/bin/sh
# The manual page: groff renders it without a single warning, it has the
# sections a reader looks for, and it carries the program's version.
# Usage: manual_test.sh GROFF PAGE VERSION
groff=$1 page=$2 version=$3
failed=0

warnings=$("$groff" -man -ww -z "$page" 2>&1) || { echo "groff failed on $page"; failed=1; }
if [ -n "$warnings" ]; then
  echo "groff warns on $page:"
  echo "$warnings"
  failed=1
fi

for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES 'EXIT STATUS' EXAMPLES SAFETY; do
  grep -qx ".SH $section" "$page" || { echo "$page has no section $section"; failed=1; }
done

grep -q "^\.TH ZORNIK 1 [0-9-]* \"ZORNIK $version\"" "$page" ||
  { echo "$page does not name version $version in .TH"; failed=1; }
exit $failed
