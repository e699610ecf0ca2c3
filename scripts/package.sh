#!/usr/bin/env bash
# Makes the release package dist/ombrix-VERSION-win32.zip from a clean
# Release build of ombrix.exe: the program, README.txt and LICENSE.txt (CR LF
# line ends) and SHA256SUMS. The same sources give the same zip, byte for byte.
#   scripts/package.sh [--build DIR] [--out DIR]
# --build: the build folder (default build/package, configured when new)
# --out: where the zip goes (default dist/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/package"
out="$root/dist"
usage() {
  echo "usage: scripts/package.sh [--build DIR] [--out DIR]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    --build | --out)
      if [ $# -lt 2 ] || [ -z "$2" ]; then usage; fi
      if [ "$1" = --build ]; then build=$2; else out=$2; fi
      shift 2 ;;
    *) usage ;;
  esac
done
jobs=$(nproc 2>/dev/null || echo 2)

# 1.0.0 of "1.0.0.0", the version the program's resources carry.
version=$(sed -n 's/^#define OMBRIX_VERSION_TEXT "\([0-9]*\.[0-9]*\.[0-9]*\)\.[0-9]*"$/\1/p' "$root/resources/version.h")
if [ -z "$version" ]; then
  echo "package: no version in resources/version.h" >&2
  exit 1
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target ombrix -j "$jobs" >/dev/null

python3 "$root/scripts/make_zip.py" --exe "$build/ombrix.exe" --readme "$root/packaging/README.txt" \
  --license "$root/LICENSE" --out "$out/ombrix-$version-win32.zip"
