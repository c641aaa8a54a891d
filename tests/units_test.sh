#!/bin/sh
# The systemd units as cmake --install writes them into a scratch prefix:
# systemd-analyze verify finds nothing to say of either (the program that
# the service starts and the manual page it names included), and the
# service's exposure, as systemd-analyze security rates it offline, stays
# low. Both run on the unit files alone: no systemd need be running.
# Usage: units_test.sh SYSTEMD_ANALYZE BUILD PREFIX
analyze=$1 build=$2 prefix=$3
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "cmake --install failed"; exit 1; }
trap 'rm -rf "$prefix"' EXIT
units=$prefix/lib/systemd/system
failed=0
for unit in zornik@.service zornik@.timer; do
  [ -f "$units/$unit" ] || { echo "no $units/$unit"; exit 1; }
done
grep -qx "ExecStart=$prefix/bin/zornik C: /R" "$units/zornik@.service" ||
  { echo "the service does not start $prefix/bin/zornik:"; grep ExecStart "$units/zornik@.service"; failed=1; }

said=$(MANPATH=$prefix/share/man "$analyze" verify "$units/zornik@.service" "$units/zornik@.timer" 2>&1) ||
  { echo "systemd-analyze verify failed:"; failed=1; }
if [ -n "$said" ]; then
  echo "systemd-analyze verify says:"
  echo "$said"
  failed=1
fi

# 1.5 of 10: what a tool that deletes in one folder, as root, needs.
rated=$("$analyze" security --offline=true --threshold=15 "$units/zornik@.service" 2>&1) ||
  { echo "systemd-analyze security rates the service above 1.5:"; echo "$rated" | grep -v '✓'; failed=1; }
exit $failed
