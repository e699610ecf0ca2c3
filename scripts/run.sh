#!/usr/bin/env bash
# Builds Ombrix for Windows if needed and runs it under Wine; scripts/run.sh
# --help says how to use it.
#
# Without --drive it runs e2e/run_sample.py on a simulated CD-ROM drive that
# holds the sample disc (the test ASPI library and a fixture). Each such run
# has a folder of its own under the work folder, removed when it ends unless
# --keep; they share the build's template prefix (build/win32/wine-template,
# the tests' own), which the rig makes once under a lock.
#
# With --drive it first checks the device (it exists, is a block device that
# the kernel knows as a CD/DVD drive, the user may read and write it), the
# prefix's path and the display, and otherwise says what to do and starts
# nothing. It takes the prefix's lock (DIR.lock beside it, flock) for the
# whole run: a second run on the same prefix is refused at once. It makes,
# once, a Wine prefix of its own (DIR, by default
# $XDG_DATA_HOME/ombrix/wine-<device name>, the device's links resolved) in
# which D: is a CD-ROM drive on DEVICE, then opens the program on $DISPLAY
# with Wine's own wnaspi32.dll disabled, so that it reads the drive through
# the pass-through.
#
# Ctrl+C or a signal ends the program and every Wine process it started.
#
# Tests only: OMBRIX_TEST_PRELOAD names a library that --drive preloads
# (LD_PRELOAD) into the program's wine command and nothing else; with it the
# device may be a stand-in that the kernel does not know as a CD/DVD drive,
# since the library answers for it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/win32"
jobs=$(nproc 2>/dev/null || echo 2)
stamp_name="ombrix-drive.stamp"
# A prefix of its own adds no menu entries or file types to the user's desktop.
no_menus="winemenubuilder.exe=d"
# The terminal's standard error, for messages while a step's output goes to a log.
exec 8>&2

usage_text() {
  cat <<'EOF'
usage: scripts/run.sh [--fixture FILE] [--work DIR] [--keep]
       scripts/run.sh --drive DEVICE [--prefix DIR]
       scripts/run.sh --help

Builds Ombrix for Windows when needed and runs it under Wine.

Without --drive it runs on a simulated CD-ROM drive that holds the sample
disc (e2e/fixtures/sample_disc.fixture; --fixture FILE names another
fixture). Each run works in a folder of its own under DIR (--work, default
build/run), removed when the run ends unless --keep (scripts/clean.sh --list
lists the kept ones). The Wine prefix that runs copy (about 600 MB) is made
once, in build/win32/wine-template, and shared with the tests.
  With a display (DISPLAY set) the program opens there as a window of its
  own; press "Get TOC Info", close the window to end.
  Without one it runs on a private X server, presses "Get TOC Info" itself,
  prints the report on standard output and the path of a screenshot on
  standard error.

--drive DEVICE runs it on a real CD/DVD drive, e.g. /dev/sr0 (/dev/cdrom and
/dev/dvd are the same drive). It needs a display, read and write access to
the device, and a Wine prefix of its own, which it makes once: by default
$XDG_DATA_HOME/ombrix/wine-<device> (~/.local/share/ombrix/wine-sr0);
--prefix DIR names another. One prefix serves one run at a time.

The first run installs, from Debian's packages (as root, or through sudo),
what running needs (it names the packages first). Set-up messages go to
standard error.
Ctrl+C ends the program and every Wine process it started.
EOF
}

usage() {
  echo "run: $1 (see scripts/run.sh --help)" >&2
  exit 2
}

drive=""
device=""
prefix=""
fixture=""
work="$root/build/run"
work_given=""
keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help)
      usage_text
      exit 0 ;;
    --drive | --prefix | --fixture | --work)
      if [ $# -lt 2 ] || [ -z "$2" ]; then usage "$1 needs a value"; fi
      case "$1" in
        --drive) drive=1; device=$2 ;;
        --prefix) prefix=$2 ;;
        --fixture) fixture=$2 ;;
        --work) work=$2; work_given=1 ;;
      esac
      shift 2 ;;
    --keep)
      keep=1
      shift ;;
    -*)
      usage "unknown option $1" ;;
    *)
      usage "unexpected argument $1" ;;
  esac
done
if [ -z "$drive" ] && [ -n "$prefix" ]; then
  usage "--prefix goes with --drive"
fi
if [ -n "$drive" ] && { [ -n "$fixture" ] || [ -n "$work_given" ] || [ -n "$keep" ]; }; then
  usage "--drive takes no other option than --prefix"
fi

# The CD/DVD drives that the kernel knows (SCSI type 5, or the sr driver's block major 11), as a sentence.
cd_drives_hint() {
  local entry name found=()
  for entry in /sys/class/block/*; do
    name=${entry##*/}
    [ -b "/dev/$name" ] || continue
    if [ "$(cat "$entry/device/type" 2>/dev/null)" = 5 ] || [ "$(cut -d: -f1 "$entry/dev" 2>/dev/null)" = 11 ]; then
      found+=("/dev/$name")
    fi
  done
  if [ ${#found[@]} -eq 0 ]; then
    echo "No CD/DVD drive was found on this machine: connect one, then name its device."
  else
    local list=${found[0]} more
    for more in "${found[@]:1}"; do list+=", $more"; done
    echo "The CD/DVD drives here: $list."
  fi
}

scsi_type_name() {
  case "$1" in
    0) echo "disk" ;; 1) echo "tape" ;; 2) echo "printer" ;; 3) echo "processor" ;; 4) echo "write-once" ;;
    7) echo "optical memory" ;; 8) echo "changer" ;; 12) echo "storage array" ;; 14) echo "simplified disk" ;;
    *) echo "type $1" ;;
  esac
}

# Succeeds when the kernel knows the block device as a CD/DVD drive; otherwise prints what it is.
kernel_cd_drive() {
  local major minor sys name driver type description
  read -r major minor < <(stat -L -c '%t %T' -- "$1")
  major=$((16#$major))
  minor=$((16#$minor))
  sys="/sys/dev/block/$major:$minor"
  if [ ! -e "$sys" ]; then
    echo "block device $major:$minor, which no driver of the kernel has"
    return 1
  fi
  name=$(basename "$(readlink -f -- "$sys")")
  driver=$(awk -v major="$major" '/^Block devices:/ { block = 1; next } block && $1 == major { print $2; exit }' \
    /proc/devices)
  type=""
  if [ "$(basename "$(readlink -f -- "$sys/device/subsystem" 2>/dev/null)")" = scsi ]; then
    type=$(cat "$sys/device/type" 2>/dev/null || true)
  fi
  if [ "$type" = 5 ] || [ "$major" = 11 ]; then
    return 0
  fi
  description="$name (block $major:$minor, driver ${driver:-unknown}"
  if [ -n "$type" ]; then
    description+=", SCSI $(scsi_type_name "$type")"
  fi
  echo "$description)"
  return 1
}

# Says what keeps the user from using the device, and fails; succeeds when nothing does.
check_device() {
  local device=$1 real=$2 user owner group mode shown kind
  if [ ! -e "$device" ]; then
    echo "run: $device does not exist. $(cd_drives_hint)" >&2
    return 1
  fi
  if [ ! -b "$device" ]; then
    echo "run: $device is not a block device. $(cd_drives_hint)" >&2
    return 1
  fi
  if [ -z "${OMBRIX_TEST_PRELOAD:-}" ] && ! kind=$(kernel_cd_drive "$real"); then
    echo "run: $device is not a CD/DVD drive: the kernel knows it as $kind. $(cd_drives_hint)" >&2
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

# $HOME, or when it is not set (or not an absolute path) the user's home folder in the password
# database; fails when there is none.
user_home() {
  local home=${HOME:-}
  case "$home" in
    /*) ;;
    *) home=$(getent passwd "$(id -u)" | cut -d: -f6) ;;
  esac
  case "$home" in
    /*) echo "$home" ;;
    *) return 1 ;;
  esac
}

# Where the default prefix goes: $XDG_DATA_HOME when it is an absolute path (a relative one is
# ignored, as the XDG base directory rules say), else ~/.local/share.
data_home() {
  local home
  case "${XDG_DATA_HOME:-}" in
    /*) echo "$XDG_DATA_HOME"; return 0 ;;
  esac
  home=$(user_home) || return 1
  echo "$home/.local/share"
}

display_hint="unset DISPLAY to run without one"
if [ -n "$drive" ]; then
  display_hint="run this from a desktop session, or set DISPLAY to a display you may use"
fi
display_checked=""
check_display() {
  if ! xdpyinfo -display "$DISPLAY" >/dev/null 2>&1; then
    echo "run: cannot open the display $DISPLAY (DISPLAY); $display_hint" >&2
    exit 1
  fi
  display_checked=1
}

if [ -n "$fixture" ]; then
  if [ -f "$fixture" ]; then
    case "$fixture" in /*) ;; *) fixture="$PWD/$fixture" ;; esac
  elif [ ! -f "$root/e2e/fixtures/$fixture" ]; then
    echo "run: --fixture $fixture: no such file" >&2
    exit 1
  fi
fi

if [ -n "$drive" ]; then
  real_device=$(readlink -f -- "$device" || true)
  check_device "$device" "$real_device" || exit 1
  # /dev/cdrom, /dev/dvd and /dev/sr0 are one drive, with one prefix; the links in the prefix
  # must hold wherever the command is run from.
  device=$real_device
  if [ -z "$prefix" ]; then
    if ! prefix=$(data_home); then
      echo "run: no place for the Wine prefix: HOME is not set and the user has no home folder;" \
           "name a folder with --prefix." >&2
      exit 1
    fi
    prefix="$prefix/ombrix/wine-$(basename "$device")"
  fi
  case "$prefix" in /*) ;; *) prefix="$PWD/$prefix" ;; esac
  case "$prefix" in
    *'"'*)
      echo "run: Wine cannot use a prefix whose path holds a double quote: $prefix; name another folder" \
           "with --prefix." >&2
      exit 1 ;;
  esac
  if [ -e "$prefix" ] && [ ! -f "$prefix/$stamp_name" ]; then
    echo "run: $prefix is there but was not made by this command; name another folder with --prefix." >&2
    exit 1
  fi
  if [ -z "${DISPLAY:-}" ]; then
    echo "run: --drive opens the program on your display, but DISPLAY is not set: run this from a desktop" \
         "session, or set DISPLAY." >&2
    exit 1
  fi
fi
if [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null; then
  check_display
fi
case "${HOME:-}" in
  /*) ;;
  # Wine and the build tools look for it.
  *) if home=$(user_home); then export HOME=$home; fi ;;
esac

# The step running now, to be stopped on a signal; run_sample.py then ends its Wine processes.
child=""
# The Wine prefix that --drive is using now: a signal ends its Wine processes.
wine_prefix=""
# The prefix being made: a signal removes it.
making=""
stop() {
  trap '' INT TERM HUP
  if [ -n "$wine_prefix" ]; then
    echo "run: stopped by signal $(($1 - 128)); ending Ombrix and its Wine processes" >&8
  fi
  if [ -n "$child" ]; then
    kill -TERM "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  # wineserver -k ends every process of the prefix; one that was just starting may have started
  # a server again, so until none is left (-k fails when there is none).
  if [ -n "$wine_prefix" ]; then
    for _ in 1 2 3 4 5; do
      WINEPREFIX=$wine_prefix wineserver -k 2>/dev/null 8>&- 9>&- || break
    done
  fi
  if [ -n "$making" ]; then
    rm -rf -- "$making"
  fi
  exit "$1"
}
trap 'stop 130' INT
trap 'stop 143' TERM
trap 'stop 129' HUP
# The lock (9) and the terminal (8) stay with run.sh: a program that outlives it holds neither.
step() {
  "$@" 8>&- 9>&- &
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

# Makes the prefix in a folder of its own beside its place and moves it there when complete, so
# that one cut short is made again next time. Under the prefix's lock: what is there from
# before is what a run that was killed left.
make_prefix() {
  local font left
  font=$(marlett_font)
  for left in "$prefix.making" "$prefix".making.*; do
    if [ -d "$left" ]; then
      WINEPREFIX=$left wineserver -k 2>/dev/null 8>&- 9>&- || true
      rm -rf -- "$left"
    fi
  done
  echo "run: making a Wine prefix (once) in $prefix" >&2
  making=$(mktemp -d -- "$prefix.making.XXXXXX")
  wine_prefix=$making
  # wineboot ends by itself; Wine reads the drive types only when a prefix's first process starts,
  # so its wineserver must be gone before "d:"="cdrom" is written.
  if ! WINEPREFIX=$making WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;$no_menus" \
    step wineboot -i >"$making/wineboot.log" 2>&1; then
    echo "run: making the Wine prefix failed (log: $prefix.failed.log)" >&2
    WINEPREFIX=$making wineserver -k 2>/dev/null 8>&- 9>&- || true
    cp -- "$making/wineboot.log" "$prefix.failed.log" || true
    rm -rf -- "$making"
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
  making=""
  wine_prefix=""
}

if [ -n "$drive" ]; then
  mkdir -p -- "$(dirname "$prefix")"
  exec 9>>"$prefix.lock"
  if ! flock -n 9; then
    echo "run: another run uses the Wine prefix $prefix; wait until it ends, or name another folder" \
         "with --prefix." >&2
    exit 1
  fi
  step bash "$root/scripts/setup.sh" --run >&2
  if [ -z "$display_checked" ]; then
    check_display
  fi
else
  step bash "$root/scripts/setup.sh" --run >&2
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  step cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi

if [ -z "$drive" ]; then
  # The one parser reads the fixture before anything starts: a statement it refuses, or one that the
  # test libraries cannot honour, stops the run with its file and line.
  fixture=${fixture:-sample_disc.fixture}
  step cmake --build "$build" --target sim_fixture_info >/dev/null
  case "$fixture" in
    /*) fixture_file=$fixture ;;
    *) fixture_file="$root/e2e/fixtures/$fixture" ;;
  esac
  if ! step "$build/e2e/tools/fixture_info" "$fixture_file" >/dev/null; then
    echo "run: --fixture $fixture is refused: nothing started" >&2
    exit 1
  fi
  step cmake --build "$build" -j "$jobs" --target ombrix e2e_robot e2e_probe test_aspi_wnaspi32 \
    test_aspi_wnaspi32_nosend test_aspi_wnaspi32_noinfo >/dev/null
  code=0
  step python3 "$root/e2e/run_sample.py" --exe "$build/ombrix.exe" --robot "$build/e2e/robot.exe" \
    --dll-dir "$build/e2e/test_aspi" --work "$work" --template "$build/wine-template" \
    --fixture "$fixture" ${keep:+--keep} || code=$?
  exit "$code"
fi

step cmake --build "$build" --target ombrix -j "$jobs" >/dev/null
if [ ! -f "$prefix/$stamp_name" ]; then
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
