#!/usr/bin/env bash
# Makes the release package dist/ombrix-VERSION-win32.zip from a clean
# Release build of ombrix.exe: in the folder ombrix-VERSION, the program,
# README.txt and LICENSE.txt (CR LF line ends) and SHA256SUMS. The same
# sources give the same zip, byte for byte.
#   scripts/package.sh [--build DIR] [--out DIR]
# --build: the build folder (default build/package), emptied and configured
#   afresh every time; a folder that holds anything else than an earlier
#   package build is refused
# --out: where the zip goes (default dist/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/package"
out="$root/dist"
stamp_name=".ombrix-package-build"
usage() {
  echo "package: $1 (see scripts/package.sh --help)" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help)
      echo "usage: scripts/package.sh [--build DIR] [--out DIR]"
      echo "Builds ombrix.exe afresh (Release, in DIR, default build/package) and writes"
      echo "ombrix-VERSION-win32.zip into the --out folder (default dist/)."
      exit 0 ;;
    --build | --out)
      if [ $# -lt 2 ] || [ -z "$2" ]; then usage "$1 needs a value"; fi
      if [ "$1" = --build ]; then build=$2; else out=$2; fi
      shift 2 ;;
    -*) usage "unknown option $1" ;;
    *) usage "unexpected argument $1" ;;
  esac
done
jobs=$(nproc 2>/dev/null || echo 2)

# 1.0.0 of "1.0.0.0", the version the program's resources carry.
version=$(sed -n 's/^#define OMBRIX_VERSION_TEXT "\([0-9]*\.[0-9]*\.[0-9]*\)\.[0-9]*"$/\1/p' "$root/resources/version.h")
if [ -z "$version" ]; then
  echo "package: no version in resources/version.h" >&2
  exit 1
fi

# A fresh build every time: nothing of an earlier configuration or build is reused.
# A folder that holds something else is never emptied: it must be new, empty, marked by an earlier
# run, or a build of these sources (CMake's cache names them).
package_build() {
  [ -f "$1/$stamp_name" ] || [ -z "$(ls -A -- "$1" 2>/dev/null)" ] ||
    grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$1/CMakeCache.txt" 2>/dev/null
}
if [ -e "$build" ] && ! package_build "$build"; then
  echo "package: $build holds files of something else; name an empty or new folder with --build" >&2
  exit 1
fi
rm -rf -- "$build"
mkdir -p -- "$build"
touch -- "$build/$stamp_name"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target ombrix -j "$jobs" >/dev/null

python3 "$root/scripts/make_zip.py" --exe "$build/ombrix.exe" --readme "$root/packaging/README.txt" \
  --license "$root/LICENSE" --folder "ombrix-$version" --out "$out/ombrix-$version-win32.zip"
