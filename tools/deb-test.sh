#!/usr/bin/env bash
# Builds the Debian package (cpack -G DEB in build-package/), has lintian
# check it (any error or warning fails), installs it with dpkg into a
# scratch root, and runs what a user runs first: `zornik --version` and
# `zornik /?` from PATH, `man -w zornik`, and looks at the units and the
# documents. Needs what tools/install-deps.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset package >/dev/null
cmake --build --preset package -j"$jobs" >/dev/null
cpack --preset package >build-package/cpack.log 2>&1 || { cat build-package/cpack.log; exit 1; }
version_wanted=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-package/CMakeCache.txt)
deb=build-package/zornik_${version_wanted}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "no $deb" >&2; exit 1; }

failed=0
fail() { echo "FAIL: $*"; failed=1; }

# What the package holds, whatever dpkg's configuration lets through.
contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for f in ./usr/bin/zornik ./usr/share/man/man1/zornik.1.gz ./usr/share/doc/zornik/copyright \
         ./usr/share/doc/zornik/changelog.gz ./usr/share/doc/zornik/README.md \
         ./usr/share/doc/zornik/docs/command-line.md ./usr/share/doc/zornik/docs/examples/zornik.cron \
         ./usr/lib/systemd/system/zornik@.service ./usr/lib/systemd/system/zornik@.timer; do
  grep -qx -- "$f" <<<"$contents" || fail "the package lacks $f"
done

# Errors and warnings fail; what lintian only notes (I:) does not. It
# tells when it runs as root, which CI does.
lintian --fail-on error,warning "$deb" >build-package/lintian.out 2>&1 ||
  { cat build-package/lintian.out; fail "lintian found errors or warnings"; }

# A scratch root with an empty package database. The package's dependencies
# (the C and C++ run-time libraries) are the host's, so they are not checked
# there. Minimal Debian images tell dpkg not to install manual pages and
# documentation (path-exclude lines in /etc/dpkg/dpkg.cfg.d/), which would
# leave man -w with nothing to find. Path filters are read in order, the
# configuration's before the command line's, and the last one that matches
# a path wins, so the includes below bring the page back. They must not be
# narrower than the directories they pass through (dpkg keeps an excluded
# directory only for an include whose fixed part ends inside it). The two
# excludes before them make this machine try the same case.
root=$(mktemp -d "${TMPDIR:-/tmp}/zornik-deb.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-not-root --log=/dev/null \
  --path-exclude='/usr/share/man/*' --path-exclude='/usr/share/doc/*' \
  --path-include='/usr/share/man/*' --path-include='/usr/share/doc/*' \
  -i "$deb" >"$root/dpkg.out" 2>&1 || { cat "$root/dpkg.out"; fail "dpkg -i failed"; }
status=$(dpkg --root="$root" -s zornik 2>/dev/null | sed -n 's/^Status: //p')
[ "$status" = "install ok installed" ] || fail "dpkg says: ${status:-not installed}"

# The package's bin/ first on PATH, as /usr/bin is on a machine it is
# installed on.
export PATH=$root/usr/bin:$PATH
[ "$(command -v zornik)" = "$root/usr/bin/zornik" ] || fail "zornik on PATH is not the package's"
version=$(zornik --version) || fail "zornik --version ended with exit status $?"
[ "${version%%$'\n'*}" = "zornik $version_wanted" ] || fail "zornik --version printed: $version"
unit=$root/usr/lib/systemd/system/zornik@.service
grep -qx 'ExecStart=/usr/bin/zornik C: /R' "$unit" || fail "zornik@.service starts: $(grep ExecStart "$unit")"
out=$(cd "$root" && zornik /?) && rc=0 || rc=$?
[ "$rc" -eq 0 ] || fail "zornik /? ended with exit status $rc"
grep -qF 'Usage: ZORNIK.EXE  drive: /C|R|M|?' <<<"$out" || fail "zornik /? printed: $out"

page=$(MANPATH=$root/usr/share/man man -w zornik 2>&1) || fail "man -w zornik: $page"
[ "$page" = "$root/usr/share/man/man1/zornik.1.gz" ] || fail "man -w zornik found: $page"

[ $failed -eq 0 ] && echo "deb: $(basename "$deb") passes lintian and installs; zornik --version, /? and man -w zornik work"
exit $failed
