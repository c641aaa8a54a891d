#!/usr/bin/env bash
# Installs what building and testing ZORNIK needs, from Debian's packages,
# when it is missing. dosbox, mtools, dosfstools and fdisk serve the DOS
# build's tests on FAT disk images, qemu-system-x86 those under a FreeDOS
# kernel, unzip its release; clang and its runtime (whatever version
# Debian's defaults name), the fuzz targets;
# groff-base renders the manual page; dpkg-dev (dpkg-shlibdeps), man-db and
# lintian serve the Debian package and its check; systemd brings the
# systemd-analyze that checks the units offline (no systemd need run); the
# linters (shellcheck, clang-format) serve tools/lint.sh, which takes its
# files from git.
set -euo pipefail
packages=(cmake make g++ libgtest-dev clang libclang-rt-dev dosbox qemu-system-x86 mtools dosfstools fdisk unzip
          groff-base dpkg-dev man-db lintian systemd shellcheck clang-format git)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
