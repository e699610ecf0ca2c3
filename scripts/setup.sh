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

usage() {
  echo "setup: $1 (see scripts/setup.sh --help)" >&2
  exit 2
}
case "${1:-}" in
  "") packages=("${run_packages[@]}" "${test_packages[@]}"); command="scripts/setup.sh" ;;
  --run) packages=("${run_packages[@]}"); command="scripts/setup.sh --run" ;;
  -h | --help)
    echo "usage: scripts/setup.sh [--run]"
    echo "Installs from Debian's packages (apt-get, as root) what the tests need, or with --run what"
    echo "scripts/run.sh needs, when the machine lacks it."
    exit 0 ;;
  -*) usage "unknown option $1" ;;
  *) usage "unexpected argument $1" ;;
esac
if [ $# -gt 1 ]; then usage "unexpected argument $2"; fi

if ! command -v dpkg-query >/dev/null || ! command -v dpkg >/dev/null || ! command -v apt-get >/dev/null; then
  echo "setup: this is no Debian-like system (no dpkg-query, no apt-get): install by hand the like of" \
       "${packages[*]}" >&2
  exit 1
fi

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

add_i386=""
for package in "${missing[@]}"; do
  case "$package" in
    *:i386) dpkg --print-foreign-architectures | grep -qx i386 || add_i386=1 ;;
  esac
done

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "setup: installing ${missing[*]} needs root, and there is no sudo here: run $command as root" >&2
    exit 1
  fi
  as_root=(sudo)
fi
how="apt-get, as root"
[ ${#as_root[@]} -eq 0 ] || how="apt-get through sudo"
echo "setup: installing ${missing[*]} ($how)" >&2
if [ -n "$add_i386" ]; then
  echo "setup: adding the i386 architecture, for Wine's 32-bit part (dpkg --add-architecture i386)" >&2
  "${as_root[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
# apt-get's progress goes to standard error, so that a long install is not silent.
echo "setup: apt-get update" >&2
"${as_root[@]}" apt-get update -q >&2
echo "setup: apt-get install (some minutes on a fresh machine)" >&2
"${as_root[@]}" apt-get install -y -q "${missing[@]}" >&2
echo "setup: done" >&2
