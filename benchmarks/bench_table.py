#!/usr/bin/env python3
"""Turns the results of scripts/bench.sh (JSON files in one folder) into the
markdown page of docs/benchmarks.md: the table of figures, the date, the
machine and the commands. Prints the page; with --docs FILE writes it there too.
The targets are written down next to the figures; nothing fails on them.
"""

import argparse
import datetime
import json
import os
import platform
import subprocess
import sys

SIZE_TARGET_KIB = 40
RATIO_TARGET = 1.10
TEST_COMMAND_TARGET_S = 300  # on a fresh 4-core machine with its packages installed


def load(folder, name):
    with open(os.path.join(folder, name)) as source:
        return json.load(source)


def command_output(args):
    try:
        return subprocess.run(args, capture_output=True, text=True, timeout=60,
                              stdin=subprocess.DEVNULL).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return "unknown"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def met(condition):
    return "yes" if condition else "**no**"


def toc_figures(toc):
    by_name = {entry["name"]: entry for entry in toc["benchmarks"]}
    median = by_name.get("BM_BuildTocReport99Tracks_median")
    spread = by_name.get("BM_BuildTocReport99Tracks_stddev")
    if median is None:  # run without repetitions
        median = by_name["BM_BuildTocReport99Tracks"]
    unit = median["time_unit"]
    scale = {"ns": 1, "us": 1e3, "ms": 1e6}[unit]
    repetitions = median.get("repetitions", 1)
    return median["cpu_time"] * scale, (spread["cpu_time"] * scale if spread else None), repetitions


def mib(kib):
    return "%.0f MiB" % (kib / 1024.0)


def command_rows(commands):
    """The first run and the test command on a fresh clone, when bench.sh measured them."""
    if commands is None:
        missing = "not measured in this run (`scripts/bench.sh --commands`)"
        return [("First `scripts/run.sh` on a fresh clone: time; disk in `build/`", missing, "", ""),
                ("`scripts/test.sh` on a fresh clone: time; disk in `build/`", missing,
                 "at most %d s on 4 cores" % TEST_COMMAND_TARGET_S, "")]
    cpus = os.cpu_count() or 0
    return [("First `scripts/run.sh` on a fresh clone: time; disk in `build/`",
             "%d s; %s, of which the template prefix %s" % (commands["run_s"], mib(commands["run_kib"]),
                                                            mib(commands["template_kib"])), "", ""),
            ("`scripts/test.sh` on a fresh clone: time; disk in `build/`",
             "%d s on %d CPUs; %s" % (commands["test_s"], cpus, mib(commands["test_kib"])),
             "at most %d s on 4 cores" % TEST_COMMAND_TARGET_S,
             met(commands["test_s"] <= TEST_COMMAND_TARGET_S) + ("" if cpus == 4 else " (on %d CPUs)" % cpus))]


def table(size, launch, toc, requests, commands=None):
    rows = []
    rows.append(("Size of the release `ombrix.exe` (stripped, static)",
                 "%.1f KiB (%d bytes)" % (size["kib"], size["bytes"]), "at most %d KiB" % SIZE_TARGET_KIB,
                 met(size["kib"] <= SIZE_TARGET_KIB)))
    rows.append(("Imports of `ombrix.exe` (its import directory)", ", ".join(size["imports"]), "system DLLs only",
                 met(not size["non_system_imports"])))
    ombrix, bare = launch["ombrix"], launch["bare_dialog"]
    rows.append(("Launch to visible window, `ombrix.exe`, 4 ASPI drives answering at once",
                 "median %.1f ms (quartiles %.1f-%.1f, range %.1f-%.1f; %d runs)"
                 % (ombrix["median_ms"], ombrix["p25_ms"], ombrix["p75_ms"], ombrix["min_ms"], ombrix["max_ms"],
                    launch["runs"]), "", ""))
    rows.append(("Launch to visible window, `bare_dialog.exe`",
                 "median %.1f ms (quartiles %.1f-%.1f, range %.1f-%.1f; %d runs)"
                 % (bare["median_ms"], bare["p25_ms"], bare["p75_ms"], bare["min_ms"], bare["max_ms"],
                    launch["runs"]), "", ""))
    rows.append(("Launch ratio, ombrix / bare_dialog (medians)", "%.3f" % launch["ratio"],
                 "within %.2f" % RATIO_TARGET, met(launch["ratio"] <= RATIO_TARGET)))
    ns, stddev, repetitions = toc_figures(toc)
    rows.append(("`BuildTocReport`, 99 tracks and the lead-out (host build)",
                 "%.0f ns per build (CPU time, median of %d repetitions%s)"
                 % (ns, repetitions, ", std. dev. %.0f ns" % stddev if stddev is not None else ""), "", ""))
    adapters = requests["get_dev_type_per_adapter"]
    rows.append(("Start-up: `GetASPI32SupportInfo` calls", "%d" % requests["support_info_calls"], "1",
                 met(requests["support_info_calls"] == 1)))
    rows.append(("Start-up: `SC_GET_DEV_TYPE` requests per adapter",
                 ", ".join("adapter %s: %d" % item for item in sorted(adapters.items())), "64 per adapter",
                 met(bool(adapters) and all(count == 64 for count in adapters.values()))))
    devices = requests["per_device"]
    toc_counts = [devices[address].get("read_toc", 0) for address in devices]
    inquiry_counts = [devices[address].get("inquiry", 0) for address in devices]
    rows.append(("Start-up: READ TOC requests per device (%d devices)" % len(devices),
                 ", ".join("%s: %d" % (address, devices[address].get("read_toc", 0)) for address in devices),
                 "exactly 1 each", met(len(devices) == 4 and all(count == 1 for count in toc_counts))))
    rows.append(("Start-up: INQUIRY requests per device",
                 ", ".join("%s: %d" % (address, devices[address].get("inquiry", 0)) for address in devices),
                 "exactly 1 each", met(len(devices) == 4 and all(count == 1 for count in inquiry_counts))))
    rows.append(("Start-up: other requests; all requests", "%d; %d" % (len(requests["other_requests"]),
                                                                 requests["total_requests"]),
                 "0; 64 + 2 per device = 72", met(not requests["other_requests"]
                                                 and requests["total_requests"] == 72)))
    rows += command_rows(commands)
    lines = ["| Benchmark | Figure | Target | Met |", "|---|---|---|---|"]
    lines += ["| %s | %s | %s | %s |" % row for row in rows]
    return "\n".join(lines)


def page(results, table_text):
    today = datetime.datetime.now().strftime("%Y-%m-%d %H:%M %Z").strip()
    runs = load(results, "launch.json")["runs"]
    return """# Benchmarks

Measured by `scripts/bench.sh`, never asserted by the tests. Rerun it to refresh this page:

    scripts/bench.sh --docs docs/benchmarks.md

{table}

Run of {date} on {cpus} CPUs ({cpu}), {system}, {wine}.

## What each figure is

- **Size and imports**: the Release build of `ombrix.exe` for i686 (mingw-w64, `-static -s`), with its
  version information and manifest, its file size and the DLL names in its import directory. `WNASPI32.DLL` is loaded at run time and is not an import;
  neither is `comdlg32.dll`, loaded when the user first saves (as an import it made the start-up under
  Wine about 18 ms, or a tenth, slower).
- **Launch to visible window**: `benchmarks/launch_time.py`. Both programs run in one Wine prefix on one
  Xvfb with Wine's virtual desktop and one persistent `wineserver`, interleaved (the order flips every
  round), {runs} timed runs each after 2 untimed ones. A run is timed from the spawn of `wine PROGRAM` to the
  moment when `robot.exe watch-window`, started beforehand and polling every 2 ms, prints that the main
  window is visible; then the window gets `WM_CLOSE` and the program must end with 0. `ombrix.exe` runs
  with the test-only `WNASPI32.DLL` simulating four CD-ROM drives on one adapter that answer at once
  (`e2e/fixtures/four_drives.fixture`), with the library's log switched off. `bare_dialog.exe` shows the
  same dialog template, with the same version information and manifest (the same resource script), with
  the same static link, and does nothing else.
- **`BuildTocReport`**: `toc_report_bench` (Google Benchmark) in the host build: the report of a 99-track
  disc of 73 minutes, both texts. The report is linked there with a fixed track table and a `wsprintfA`
  made of the C library's `vsnprintf`, in place of the simulated machine, whose call record would be
  most of the cost measured.
- **Start-up requests**: `benchmarks/startup_requests.py` counts the lines of the test-only library's log
  written before the main window became visible, with the same four drives.
- **The first run and the test command** (`scripts/bench.sh --commands`): a fresh `git clone` of the
  committed sources in a temporary folder, with the packages installed; the headless `scripts/run.sh`
  (it builds the program and makes the template prefix), then `scripts/test.sh` (which reuses that
  template), each timed from start to end, and `du` of the clone's `build/` after each.

## Commands

    cmake -S . -B build/bench-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake -DCMAKE_BUILD_TYPE=Release
    cmake --build build/bench-win32 -j$(nproc) --target ombrix bare_dialog e2e_rig
    cmake -S . -B build/bench-host -DCMAKE_BUILD_TYPE=Release
    cmake --build build/bench-host -j$(nproc) --target toc_report_bench
    python3 benchmarks/exe_size.py --exe build/bench-win32/ombrix.exe
    python3 benchmarks/launch_time.py --exe build/bench-win32/ombrix.exe \\
        --bare build/bench-win32/benchmarks/bare_dialog.exe --robot build/bench-win32/e2e/robot.exe \\
        --dll-dir build/bench-win32/e2e/test_aspi --work WORK --runs {runs}
    build/bench-host/benchmarks/toc_report_bench --benchmark_repetitions=10 \\
        --benchmark_report_aggregates_only=true --benchmark_format=json
    python3 benchmarks/startup_requests.py --exe build/bench-win32/ombrix.exe \\
        --robot build/bench-win32/e2e/robot.exe --dll-dir build/bench-win32/e2e/test_aspi --work WORK

`OMBRIX_BENCH_BUILD` moves the two build folders, `OMBRIX_BENCH_RUNS` changes the number of timed launches.
""".format(table=table_text, date=today, cpus=command_output(["nproc"]), cpu=cpu_model(),
           system="%s %s" % (platform.system(), platform.release()), wine=command_output(["wine", "--version"]),
           runs=runs)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--results", required=True, help="folder with size.json, launch.json, toc.json, "
                                                         "requests.json")
    parser.add_argument("--docs", help="also write the page to this file")
    options = parser.parse_args(argv[1:])
    commands = None
    if os.path.exists(os.path.join(options.results, "commands.json")):
        commands = load(options.results, "commands.json")
    table_text = table(load(options.results, "size.json"), load(options.results, "launch.json"),
                       load(options.results, "toc.json"), load(options.results, "requests.json"), commands)
    text = page(options.results, table_text)
    sys.stdout.write(text)
    if options.docs:
        with open(options.docs, "w") as out:
            out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
