#!/usr/bin/env bash
# Reruns the benchmarks and prints their page (the markdown table, the machine,
# the commands). Measurements only: nothing here passes or fails.
#   scripts/bench.sh [--docs docs/benchmarks.md] [--commands]
# --commands: also times the first scripts/run.sh and the test command
#   (scripts/test.sh) on a fresh clone of the committed sources, in a temporary
#   folder, and measures the disk space that each leaves in build/; their logs
#   go to build/bench-commands/
# OMBRIX_BENCH_BUILD: where the bench-win32 and bench-host build folders go (default build/)
# OMBRIX_BENCH_RUNS: timed launches of each program (default 20)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
docs=()
commands=""
usage() {
  echo "bench: $1 (see scripts/bench.sh --help)" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --docs)
      if [ $# -lt 2 ] || [ -z "$2" ]; then usage "--docs needs a value"; fi
      docs=(--docs "$2")
      shift 2 ;;
    --commands) commands=1; shift ;;
    -h | --help) sed -n '2,/^set /s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) usage "unknown option $1" ;;
  esac
done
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

if [ -n "$commands" ]; then
  # A fresh clone, as a new user or the CI has it: nothing built, no template prefix.
  echo "== the first run and the test command, on a fresh clone" >&2
  # The tests run some cases as the user nobody, who must reach the clone.
  chmod 755 "$results"
  clone="$results/clone"
  logs="$build/bench-commands"
  mkdir -p -- "$logs"
  git clone -q "$root" "$clone"
  kib() { du -sk -- "$1" | cut -f1; }
  timed() { # log command...: runs the command in the clone; its output in the log, kept
    local log=$1
    shift
    if ! (cd "$clone" && "$@") >"$log" 2>&1; then
      echo "bench: $* failed on the fresh clone (log: $log)" >&2
      exit 1
    fi
  }
  start=$(date +%s)
  timed "$logs/run.log" env -u DISPLAY bash scripts/run.sh
  run_s=$(( $(date +%s) - start ))
  run_kib=$(kib "$clone/build")
  template_kib=$(kib "$clone/build/win32/wine-template")
  start=$(date +%s)
  timed "$logs/test.log" bash scripts/test.sh
  test_s=$(( $(date +%s) - start ))
  test_kib=$(kib "$clone/build")
  printf '{"run_s": %d, "run_kib": %d, "template_kib": %d, "test_s": %d, "test_kib": %d}\n' \
    "$run_s" "$run_kib" "$template_kib" "$test_s" "$test_kib" >"$results/commands.json"
  (cd "$clone" && bash scripts/clean.sh --all >/dev/null)
fi

python3 benchmarks/bench_table.py --results "$results" "${docs[@]}"
