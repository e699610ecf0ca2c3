#!/usr/bin/env bash
# Builds Ombrix for Windows if needed and runs it under Wine on a simulated
# CD-ROM drive that holds the sample disc (the test ASPI library and
# e2e/fixtures/sample_disc.fixture). With a display it opens the window and
# waits until it is closed; without one it prints the report and the path of
# a screenshot.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/win32"
jobs=$(nproc 2>/dev/null || echo 2)

bash "$root/scripts/setup.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target ombrix e2e_rig -j "$jobs" >/dev/null

exec python3 "$root/e2e/run_sample.py" --exe "$build/ombrix.exe" --robot "$build/e2e/robot.exe" \
  --dll-dir "$build/e2e/fake_aspi" --work "$root/build/run"
