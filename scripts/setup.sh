#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the builds and tests need and
# the machine lacks. Safe to run again: it does nothing when all is there.
set -euo pipefail

packages=(
  cmake make g++ python3
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-tidy cppcheck libclang-rt-14-dev
  mingw-w64 g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-multilib
  wine wine32:i386 xvfb x11-utils xdotool imagemagick fonts-wine unzip util-linux
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  if [ "$status" != "install ok installed" ]; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: everything is installed"
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}" >/dev/null
echo "setup: done"
