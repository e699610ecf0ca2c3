#!/usr/bin/env bash
# Static analysis: clang-tidy (checks in .clang-tidy) and cppcheck over the
# program's sources, in both builds' eyes: the portable code against the host
# stand-in, the Windows-only code against mingw-w64's headers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

portable=(cdinterface/*.cpp report/*.cpp app/toc_file.cpp app/drive_label.cpp hostsim/*.cpp)
windows=(app/main_window.cpp app/drive_list.cpp app/save_report.cpp)
# The simulated drive and library, which know SCSI and ASPI from sim/interfaces/ alone.
simulated=(simdrive/*.cpp)
includes=(-Iplatform -Icdinterface -Ireport -Iapp -Iresources)

gcc_version=$(i686-w64-mingw32-g++ -dumpversion)
mingw_cxx=/usr/lib/gcc/i686-w64-mingw32/${gcc_version}-win32/include/c++
[ -d "$mingw_cxx" ] || mingw_cxx=/usr/lib/gcc/i686-w64-mingw32/${gcc_version}/include/c++

echo "== clang-tidy"
clang-tidy --quiet "${portable[@]}" -- -std=c++17 -Ihostsim -Isimdrive -Isim "${includes[@]}"
clang-tidy --quiet "${simulated[@]}" -- -std=c++17 -Isimdrive -Isim
clang-tidy --quiet "${windows[@]}" -- --target=i686-w64-mingw32 -std=c++17 "${includes[@]}" \
  -isystem "$mingw_cxx" -isystem "$mingw_cxx/i686-w64-mingw32" -isystem /usr/share/mingw-w64/include

echo "== cppcheck"
cppcheck --quiet --error-exitcode=1 --inline-suppr --std=c++17 \
  --enable=warning,style,performance,portability \
  -Ihostsim -Isimdrive -Isim "${includes[@]}" cdinterface report app hostsim simdrive sim
echo "analysis: clean"
