#!/usr/bin/env bash
# Gives back the disk space that runs and tests take, and says how much.
#   scripts/clean.sh          removes what runs and tests leave: the run folders kept with
#                             scripts/run.sh --keep and the runs' screenshots (build/run), the
#                             shared Wine template prefix (build/win32/wine-template, about
#                             600 MB, made again by the next run or test), the tests' work
#                             folder (build/win32/e2e/work) and the package build (build/package)
#   scripts/clean.sh --all    all of build/ and dist/: the builds as well
#   scripts/clean.sh --list   lists those folders with their sizes, and the kept runs; removes nothing
# A template that a run or a test is copying or making is left, saying so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=clean
usage() {
  echo "clean: $1 (see scripts/clean.sh --help)" >&2
  exit 2
}
case "${1:-}" in
  "") ;;
  --all) mode=all ;;
  --list) mode=list ;;
  -h | --help)
    sed -n '2,9s/^# \{0,1\}//p' "$0"
    exit 0 ;;
  -*) usage "unknown option $1" ;;
  *) usage "unexpected argument $1" ;;
esac
if [ $# -gt 1 ]; then usage "unexpected argument $2"; fi

template="$root/build/win32/wine-template"
places=("$root/build/run" "$template" "$root/build/win32/e2e/work" "$root/build/package")
if [ "$mode" = all ]; then
  places=("$template" "$root/build" "$root/dist")
fi

size() {
  du -sh -- "$1" 2>/dev/null | cut -f1
}

if [ "$mode" = list ]; then
  for place in "${places[@]}" "$root/build" "$root/dist"; do
    if [ -e "$place" ]; then
      echo "$(size "$place")	${place#"$root"/}"
    fi
  done
  for run in "$root"/build/run/run-*/; do
    if [ -d "$run" ]; then
      echo "$(size "$run")	${run#"$root"/} (kept run)"
    fi
  done
  exit 0
fi

for place in "${places[@]}"; do
  [ -e "$place" ] || continue
  if [ "$place" = "$template" ]; then
    # The rig's lock: held shared while a copy is made, exclusively while it is made.
    exec 9>>"$template.lock"
    if ! flock -n 9; then
      echo "clean: left ${place#"$root"/}: a run or a test is using it" >&2
      exec 9>&-
      continue
    fi
    WINEPREFIX=$template wineserver -k 2>/dev/null || true
  fi
  freed=$(size "$place")
  rm -rf -- "$place"
  echo "clean: removed ${place#"$root"/} ($freed)"
  if [ "$place" = "$template" ]; then
    exec 9>&-
  fi
done
