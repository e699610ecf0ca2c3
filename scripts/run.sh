#!/usr/bin/env bash
# Builds Ombrix for Windows if needed and runs it under Wine.
#
#   scripts/run.sh [--fixture FILE]                 on a simulated drive
#   scripts/run.sh --drive DEVICE [--prefix DIR]    on a real CD-ROM drive, e.g. /dev/sr0
#
# Without --drive it runs on a simulated CD-ROM drive that holds the sample
# disc (the test ASPI library and e2e/fixtures/sample_disc.fixture). With a
# display it opens the window and waits until it is closed; without one it
# prints the report and the path of a screenshot. Further arguments go to
# e2e/run_sample.py.
#
# With --drive it first checks that DEVICE is a block device the user may
# read and write, and otherwise says what to do and starts nothing. It makes,
# once, a Wine prefix of its own (DIR, by default
# ${XDG_DATA_HOME:-$HOME/.local/share}/ombrix/wine-<device name>) in which D:
# is a CD-ROM drive on DEVICE, then opens the program on $DISPLAY with Wine's
# own wnaspi32.dll disabled, so that it reads the drive through the
# pass-through.
#
# Ctrl+C or a signal ends the program and every Wine process it started.
#
# Tests only: OMBRIX_TEST_PRELOAD names a library that --drive preloads
# (LD_PRELOAD) into the program's wine command and nothing else.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/win32"
jobs=$(nproc 2>/dev/null || echo 2)
stamp_name="ombrix-drive.stamp"
# A prefix of its own adds no menu entries or file types to the user's desktop.
no_menus="winemenubuilder.exe=d"

usage() {
  echo "run: $1" >&2
  echo "usage: scripts/run.sh [--fixture FILE] | scripts/run.sh --drive DEVICE [--prefix DIR]" >&2
  exit 2
}

drive=""
device=""
prefix=""
sample_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --drive | --prefix)
      if [ $# -lt 2 ] || [ -z "$2" ]; then usage "$1 needs a path"; fi
      if [ "$1" = --drive ]; then drive=1; device=$2; else prefix=$2; fi
      shift 2 ;;
    *)
      sample_args+=("$1")
      shift ;;
  esac
done
if [ -z "$drive" ] && [ -n "$prefix" ]; then
  usage "--prefix goes with --drive"
fi
if [ -n "$drive" ] && [ ${#sample_args[@]} -gt 0 ]; then
  usage "--drive takes no other options than --prefix (got ${sample_args[*]})"
fi

# Says what keeps the user from using the device, and fails; succeeds when nothing does.
check_device() {
  local device=$1 user owner group mode shown
  if [ ! -e "$device" ]; then
    echo "run: $device does not exist. Connect the drive, or name its device: usually /dev/sr0 (ls -l /dev/sr*)." >&2
    return 1
  fi
  if [ ! -b "$device" ]; then
    echo "run: $device is not a block device. Name the drive's device: usually /dev/sr0 (ls -l /dev/sr*)." >&2
    return 1
  fi
  if [ -r "$device" ] && [ -w "$device" ]; then
    return 0
  fi
  user=$(id -un 2>/dev/null || id -u)
  read -r owner group mode shown < <(stat -L -c '%U %G %a %A' -- "$device")
  echo "run: the user $user cannot read and write $device ($shown, owner $owner, group $group)." >&2
  if (( (8#$mode & 8#060) == 8#060 )); then
    echo "Join the group that owns it: sudo usermod -aG $group $user, then log in again." >&2
  else
    echo "Its group $group cannot read and write it either: ask an administrator for read and write access" \
         "(for example a udev rule with GROUP=\"cdrom\", MODE=\"0660\"), or run this as a user who has it." >&2
  fi
  return 1
}

if [ -n "$drive" ]; then
  check_device "$device" || exit 1
  # The links in the prefix must hold wherever the command is run from.
  case "$device" in /*) ;; *) device="$PWD/$device" ;; esac
  if [ -z "$prefix" ]; then
    prefix="${XDG_DATA_HOME:-$HOME/.local/share}/ombrix/wine-$(basename "$device")"
  fi
  case "$prefix" in /*) ;; *) prefix="$PWD/$prefix" ;; esac
  if [ -e "$prefix" ] && [ ! -f "$prefix/$stamp_name" ]; then
    echo "run: $prefix is there but was not made by this command; name another folder with --prefix." >&2
    exit 1
  fi
  if [ -z "${DISPLAY:-}" ]; then
    echo "run: --drive opens the program on your display, but DISPLAY is not set." >&2
    exit 1
  fi
fi

# The step running now, to be stopped on a signal; run_sample.py then ends its Wine processes.
child=""
# The Wine prefix that --drive is using now: a signal ends its Wine processes.
wine_prefix=""
stop() {
  trap '' INT TERM HUP
  if [ -n "$wine_prefix" ]; then
    echo "run: stopped by signal $(($1 - 128)); ending Ombrix and its Wine processes" >&2
  fi
  if [ -n "$child" ]; then
    kill -TERM "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  # wineserver -k ends every process of the prefix; one that was just starting may have started
  # a server again, so until none is left (-k fails when there is none).
  if [ -n "$wine_prefix" ]; then
    for _ in 1 2 3 4 5; do
      WINEPREFIX=$wine_prefix wineserver -k 2>/dev/null || break
    done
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

# Wine draws caption buttons and scroll arrows with Marlett (package fonts-wine); a new prefix lacks it.
marlett_font() {
  local path
  for path in $(dpkg -L fonts-wine 2>/dev/null | grep -i '/marlett\.ttf$') /usr/share/wine/fonts/marlett.ttf; do
    if [ -f "$path" ]; then
      echo "$path"
      return 0
    fi
  done
  echo "run: marlett.ttf not found: install the package fonts-wine (scripts/setup.sh)" >&2
  return 1
}

# Makes the prefix beside its place and moves it there when complete, so that
# one cut short by a signal is made again next time.
make_prefix() {
  local making="$prefix.making" font
  font=$(marlett_font)
  echo "run: making a Wine prefix (once) in $prefix" >&2
  rm -rf -- "$making"
  mkdir -p -- "$making"
  wine_prefix=$making
  # wineboot ends by itself; Wine reads the drive types only when a prefix's first process starts,
  # so its wineserver must be gone before "d:"="cdrom" is written.
  if ! WINEPREFIX=$making WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;$no_menus" \
    step wineboot -i >"$making/wineboot.log" 2>&1; then
    echo "run: making the Wine prefix failed (log: $making/wineboot.log)" >&2
    WINEPREFIX=$making wineserver -k 2>/dev/null || true
    exit 1
  fi
  WINEPREFIX=$making step wineserver -w
  mkdir -p -- "$making/cdrom"
  ln -sfn ../cdrom "$making/dosdevices/d:"
  printf '\n[Software\\\\Wine\\\\Drives] %d\n"d:"="cdrom"\n' "$(date +%s)" >>"$making/system.reg"
  mkdir -p -- "$making/drive_c/windows/Fonts"
  cp -- "$font" "$making/drive_c/windows/Fonts/marlett.ttf"
  echo "made by scripts/run.sh --drive" >"$making/$stamp_name"
  mv -T -- "$making" "$prefix"
  wine_prefix=""
}

step bash "$root/scripts/setup.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
  step cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi

if [ -z "$drive" ]; then
  step cmake --build "$build" --target ombrix e2e_rig -j "$jobs" >/dev/null
  step python3 "$root/e2e/run_sample.py" --exe "$build/ombrix.exe" --robot "$build/e2e/robot.exe" \
    --dll-dir "$build/e2e/fake_aspi" --work "$root/build/run" "${sample_args[@]}"
  exit 0
fi

step cmake --build "$build" --target ombrix -j "$jobs" >/dev/null
if [ ! -f "$prefix/$stamp_name" ]; then
  mkdir -p -- "$(dirname "$prefix")"
  make_prefix
fi
# The device may change from run to run (--prefix); the link is read when the drive is opened.
ln -sfn -- "$device" "$prefix/dosdevices/d::"

program_env=(WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="wnaspi32=d;$no_menus")
if [ -n "${OMBRIX_TEST_PRELOAD:-}" ]; then
  program_env+=(LD_PRELOAD="$OMBRIX_TEST_PRELOAD")
fi
echo "run: starting Ombrix on $DISPLAY with D: on $device; close its window to end." >&2
wine_prefix=$prefix
code=0
step env "${program_env[@]}" wine "$build/ombrix.exe" || code=$?
# The prefix's own processes (services, explorer) end with its wineserver.
WINEPREFIX=$prefix step wineserver -w || true
wine_prefix=""
echo "run: Ombrix ended with exit code $code" >&2
exit "$code"
