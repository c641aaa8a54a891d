#!/usr/bin/env bash
# Installs what building and testing ZORNIK needs, from Debian's packages,
# when it is missing. dosbox, mtools, dosfstools and fdisk serve the DOS
# build's tests on FAT disk images; clang and its runtime, the fuzz targets.
set -euo pipefail
packages=(cmake make g++ libgtest-dev clang libclang-rt-14-dev dosbox mtools dosfstools fdisk)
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
