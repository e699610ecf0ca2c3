#!/usr/bin/env bash
# Static analysis: clang-tidy (checks in .clang-tidy) and cppcheck over the
# program's sources, in both builds' eyes: the portable code against the host
# stand-in, the Windows-only code against mingw-w64's headers.
set -euo pipefail
if [ $# -gt 0 ]; then
  echo "analyze: unexpected argument $1 (scripts/analyze.sh takes none)" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

portable=(cdinterface/*.cpp report/*.cpp app/toc_file.cpp app/drive_label.cpp hostsim/*.cpp simdrive/sim_aspi.cpp)
windows=(app/main_window.cpp app/drive_list.cpp app/save_report.cpp)
# The drive alone, without the request blocks (sim_aspi.cpp needs them and goes with the portable code).
simulated=(simdrive/sim_drive.cpp simdrive/sim_surface.cpp simdrive/sim_fixture.cpp simdrive/sim_log.cpp)
includes=(-Iplatform -Icdinterface -Ireport -Iapp -Iresources)

gcc_version=$(i686-w64-mingw32-g++ -dumpversion)
mingw_cxx=/usr/lib/gcc/i686-w64-mingw32/${gcc_version}-win32/include/c++
[ -d "$mingw_cxx" ] || mingw_cxx=/usr/lib/gcc/i686-w64-mingw32/${gcc_version}/include/c++

# clang-tidy's own counts ("N warnings generated.", on standard error) go to its log; its
# findings (standard output) are shown when there are some, and fail the analysis.
log_dir="$root/build/analyze"
mkdir -p -- "$log_dir"
log="$log_dir/clang-tidy.log"
: >"$log"
tidy() {
  local findings
  if ! findings=$(clang-tidy --quiet "$@" 2>>"$log") || [ -n "$findings" ]; then
    printf '%s\n' "$findings"
    echo "analysis: clang-tidy found the above (its log: $log)" >&2
    exit 1
  fi
}
echo "== clang-tidy"
tidy "${portable[@]}" -- -std=c++17 -Ihostsim -Isimdrive "${includes[@]}"
tidy "${simulated[@]}" -- -std=c++17 -Isimdrive -Icdinterface -DOMBRIX_ASPI32_VALUES_ONLY
tidy "${windows[@]}" -- --target=i686-w64-mingw32 -std=c++17 "${includes[@]}" \
  -isystem "$mingw_cxx" -isystem "$mingw_cxx/i686-w64-mingw32" -isystem /usr/share/mingw-w64/include

echo "== cppcheck"
cppcheck --quiet --error-exitcode=1 --inline-suppr --std=c++17 \
  --enable=warning,style,performance,portability \
  -Ihostsim -Isimdrive "${includes[@]}" cdinterface report app hostsim simdrive
echo "analysis: clean"
