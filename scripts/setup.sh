#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the builds and tests need and
# the machine lacks. Safe to run again: it does nothing when all is there.
#   scripts/setup.sh          everything the test command needs
#   scripts/setup.sh --run    only what scripts/run.sh needs to build and run the program
# It names what it installs, in one line, before it installs; its messages go
# to standard error.
set -euo pipefail

# Building ombrix.exe and the rig's Windows parts, and running them under Wine: on a real drive,
# or on the sample disc, headless on Xvfb with a screenshot (xdpyinfo, ImageMagick); flock.
run_packages=(
  cmake make g++ python3
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386 fonts-wine xvfb x11-utils imagemagick util-linux
)
# On top of those, for the tests: the host build's libraries, the analysers, the SG_IO test
# library (g++-multilib), real key presses (xdotool), the package check (unzip), and the small
# loop-mounted filesystem that a save fills (e2fsprogs, mount).
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-tidy cppcheck libclang-rt-14-dev
  mingw-w64 g++-multilib xdotool unzip e2fsprogs mount
)

case "${1:-}" in
  "") packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  --run) packages=("${run_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [--run]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  if [ "$status" != "install ok installed" ]; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: everything is installed" >&2
  exit 0
fi

echo "setup: installing ${missing[*]} (apt-get, as root)" >&2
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
echo "setup: done" >&2
