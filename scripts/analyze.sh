#!/usr/bin/env bash
# Static analysis: clang-tidy (checks in .clang-tidy) and cppcheck over the
# program's sources, in both builds' eyes: the portable code against the
# simulated machine's seam, the Windows-only code against mingw-w64's headers.
set -euo pipefail
if [ $# -gt 0 ]; then
  echo "analyze: unexpected argument $1 (scripts/analyze.sh takes none)" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

portable=(cdinterface/*.cpp report/*.cpp app/toc_file.cpp app/drive_label.cpp sim/win32/*.cpp)
windows=(app/main_window.cpp app/drive_list.cpp app/save_report.cpp)
# The simulated drives and library, which know SCSI and ASPI from sim/interfaces/ alone.
simulated=(sim/drives/*.cpp)
includes=(-Icdinterface -Ireport -Iapp -Iresources)
# The product's "win32_surface.h": the simulated seam on the host, platform/ on Windows.
host_includes=(-Isim/win32/seam -Isim/win32 -Isim/drives -Isim "${includes[@]}")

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
tidy "${portable[@]}" -- -std=c++17 "${host_includes[@]}"
tidy "${simulated[@]}" -- -std=c++17 -Isim/drives -Isim
tidy "${windows[@]}" -- --target=i686-w64-mingw32 -std=c++17 -Iplatform "${includes[@]}" \
  -isystem "$mingw_cxx" -isystem "$mingw_cxx/i686-w64-mingw32" -isystem /usr/share/mingw-w64/include

echo "== cppcheck"
cppcheck --quiet --error-exitcode=1 --inline-suppr --std=c++17 \
  --enable=warning,style,performance,portability \
  "${host_includes[@]}" cdinterface report app sim/win32 sim/drives sim/interfaces
echo "analysis: clean"
