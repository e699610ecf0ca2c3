#!/usr/bin/env bash
# The test command: installs what is missing, builds the host and the Windows
# targets, and runs every test through CTest. It ends with one line that says
# how many cases were skipped (they could not run here) and how to run them.
set -euo pipefail
if [ $# -gt 0 ]; then
  echo "test: unexpected argument $1 (scripts/test.sh takes none)" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
# The e2e groups run side by side, each on its own Xvfb with its own Wine processes. They mostly
# wait (for windows, for Wine to start), so two per core: on 4 cores -j8 took 123 s where -j4 took
# 199 s, with no failures. More than eight at once only make Wine slower.
e2e_jobs=$(( jobs * 2 < 8 ? jobs * 2 : 8 ))

bash scripts/setup.sh

echo "== host build and unit tests"
cmake -S . -B build/host -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/host -j "$jobs"
ctest --test-dir build/host --output-on-failure -j "$jobs"

echo "== host unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/host-sanitize -DCMAKE_BUILD_TYPE=Debug -DOMBRIX_SANITIZE=ON >/dev/null
cmake --build build/host-sanitize -j "$jobs"
ctest --test-dir build/host-sanitize --output-on-failure -j "$jobs"

echo "== brief fuzzing runs from the seed corpus"
bash scripts/fuzz.sh

echo "== static analysis"
bash scripts/analyze.sh

echo "== Windows (i686) build and end-to-end tests under Wine"
cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/win32 -j "$jobs"
# Each group writes the cases it skipped into its work folder; none is left from an earlier run.
rm -f build/win32/e2e/work/*/skipped.txt
ctest --test-dir build/win32 --output-on-failure -j "$e2e_jobs"
python3 scripts/skip_summary.py --work build/win32/e2e/work --test-dir build/win32
