#!/usr/bin/env bash
# Builds Ombrix for Windows if needed and runs it under Wine on a simulated
# CD-ROM drive that holds the sample disc (the test ASPI library and
# e2e/fixtures/sample_disc.fixture). With a display it opens the window and
# waits until it is closed; without one it prints the report and the path of
# a screenshot. Further arguments go to e2e/run_sample.py (e.g. --fixture FILE).
# Ctrl+C or a signal ends the program and every Wine process it started.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/win32"
jobs=$(nproc 2>/dev/null || echo 2)

# The step running now, to be stopped on a signal; run_sample.py then ends its Wine processes.
child=""
stop() {
  trap '' INT TERM HUP
  if [ -n "$child" ]; then
    kill -TERM "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  exit "$1"
}
trap 'stop 130' INT
trap 'stop 143' TERM
trap 'stop 129' HUP
step() {
  "$@" &
  child=$!
  local code=0
  wait "$child" || code=$?
  child=""
  return "$code"
}

step bash "$root/scripts/setup.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
  step cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
step cmake --build "$build" --target ombrix e2e_rig -j "$jobs" >/dev/null

step python3 "$root/e2e/run_sample.py" --exe "$build/ombrix.exe" --robot "$build/e2e/robot.exe" \
  --dll-dir "$build/e2e/fake_aspi" --work "$root/build/run" "$@"
