#!/usr/bin/env bash
# Reruns the benchmarks and prints their page (the markdown table, the machine,
# the commands). Measurements only: nothing here passes or fails.
#   scripts/bench.sh [--docs docs/benchmarks.md]
# OMBRIX_BENCH_BUILD: where the bench-win32 and bench-host build folders go (default build/)
# OMBRIX_BENCH_RUNS: timed launches of each program (default 20)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
docs=()
if [ "${1:-}" = "--docs" ] && [ -n "${2:-}" ]; then
  docs=(--docs "$2")
elif [ $# -gt 0 ]; then
  echo "usage: scripts/bench.sh [--docs FILE]" >&2
  exit 2
fi
jobs=$(nproc 2>/dev/null || echo 2)
build=${OMBRIX_BENCH_BUILD:-$root/build}
win="$build/bench-win32"
host="$build/bench-host"
runs=${OMBRIX_BENCH_RUNS:-20}

echo "== building" >&2
cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$win" -j "$jobs" --target ombrix bare_dialog e2e_rig >/dev/null
cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$host" -j "$jobs" --target toc_report_bench >/dev/null

# Results and the Wine prefixes live in a folder of their own, removed at the end.
results=$(mktemp -d "${TMPDIR:-/tmp}/ombrix-bench.XXXXXX")
trap 'rm -rf "$results"' EXIT
rig=(--robot "$win/e2e/robot.exe" --dll-dir "$win/e2e/test_aspi" --work "$results/work")

echo "== size and imports" >&2
python3 benchmarks/exe_size.py --exe "$win/ombrix.exe" > "$results/size.json"
echo "== launch time, $runs runs each" >&2
python3 benchmarks/launch_time.py --exe "$win/ombrix.exe" --bare "$win/benchmarks/bare_dialog.exe" \
  "${rig[@]}" --runs "$runs" > "$results/launch.json"
echo "== BuildTocReport" >&2
"$host/benchmarks/toc_report_bench" --benchmark_repetitions=10 --benchmark_report_aggregates_only=true \
  --benchmark_format=json > "$results/toc.json"
echo "== start-up requests" >&2
python3 benchmarks/startup_requests.py --exe "$win/ombrix.exe" "${rig[@]}" > "$results/requests.json"

python3 benchmarks/bench_table.py --results "$results" "${docs[@]}"
