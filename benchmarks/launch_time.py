#!/usr/bin/env python3
"""Launch-to-visible time of ombrix.exe against bare_dialog.exe under Wine.

Both programs run in one prefix on one Xvfb, interleaved (the order flips every
round so that a drift hits both alike), after warm-up runs that are not counted.
ombrix.exe starts with the test ASPI library and four CD-ROM drives that
answer at once (e2e/fixtures/four_drives.fixture), without the library's log.
One run is timed from the spawn of `wine PROGRAM` to the moment a robot that is
already watching (`robot.exe watch-window`, polling every 2 ms) reports the
main window visible; then the window is closed and the program must end.

Prints one JSON object: medians, spreads, every sample and the ratio. This is a
measurement, not a test: nothing here passes or fails on speed.
"""

import argparse
import json
import os
import select
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from rig import Rig  # noqa: E402
from rig_error import RigError  # noqa: E402

LINE_TIMEOUT_S = 60
EXIT_TIMEOUT_S = 30


class Watcher:
    """robot.exe watch-window, read line by line through a pipe as the lines come."""

    def __init__(self, robot, folder, env):
        self.process = subprocess.Popen(["wine", robot, "watch-window", "30000"], cwd=folder, env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        self.buffer = b""

    def wait_line(self, expected):
        deadline = time.monotonic() + LINE_TIMEOUT_S
        fd = self.process.stdout.fileno()
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                line = line.strip().decode("latin-1")
                if line == expected:
                    return time.perf_counter()
                if line.startswith("error="):
                    raise RigError("watcher: %s" % line)
            left = deadline - time.monotonic()
            if left <= 0:
                raise RigError("watcher printed no %s in %d s" % (expected, LINE_TIMEOUT_S))
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 4096)
                if not chunk:
                    raise RigError("watcher ended before %s (exit %s)" % (expected, self.process.wait()))
                self.buffer += chunk

    def end(self):
        try:
            self.process.wait(EXIT_TIMEOUT_S)
        finally:
            self.process.stdout.close()


def run_once(scenario, env, program):
    """Seconds from spawning the program to the robot seeing its window visible."""
    watcher = Watcher(scenario.rig.robot, scenario.folder, env)
    try:
        watcher.wait_line("watching=1")
        start = time.perf_counter()
        process = subprocess.Popen(["wine", program], cwd=scenario.folder, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        seen = watcher.wait_line("visible=1")
    finally:
        watcher.end()
    closer = subprocess.run(["wine", scenario.rig.robot, "close", "wmclose"], cwd=scenario.folder, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            timeout=EXIT_TIMEOUT_S * 2)
    if closer.returncode != 0:
        raise RigError("could not close %s" % program)
    code = process.wait(EXIT_TIMEOUT_S)
    if code != 0:
        raise RigError("%s ended with %d" % (program, code))
    return seen - start


def summary(samples):
    ordered = sorted(samples)
    quartiles = statistics.quantiles(ordered, n=4) if len(ordered) >= 2 else [ordered[0]] * 3
    return {
        "median_ms": round(statistics.median(ordered) * 1000, 1),
        "min_ms": round(ordered[0] * 1000, 1),
        "max_ms": round(ordered[-1] * 1000, 1),
        "p25_ms": round(quartiles[0] * 1000, 1),
        "p75_ms": round(quartiles[2] * 1000, 1),
        "samples_ms": [round(s * 1000, 1) for s in samples],
    }


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True, help="ombrix.exe")
    parser.add_argument("--bare", required=True, help="bare_dialog.exe")
    parser.add_argument("--robot", required=True)
    parser.add_argument("--dll-dir", required=True)
    parser.add_argument("--fixtures", default=os.path.join(HERE, "..", "e2e", "fixtures"))
    parser.add_argument("--work", required=True, help="work folder; its template prefix is made or reused")
    parser.add_argument("--runs", type=int, default=20, help="timed runs of each program")
    parser.add_argument("--warmup", type=int, default=2, help="untimed runs of each program first")
    options = parser.parse_args(argv[1:])

    rig = Rig(options.exe, options.robot, options.dll_dir, options.fixtures, options.work).start()
    scenario = rig.scenario("launch-time", fixture="four_drives.fixture")
    try:
        scenario.prepare()
        scenario.install_fixture()
        shutil.copy(options.bare, os.path.join(scenario.folder, "bare_dialog.exe"))
        env = scenario.env()
        # The library's log is the rig's, not the program's: keep its cost out.
        env.pop("OMBRIX_ASPI_LOG", None)
        # One wineserver for all runs, so that no run pays for starting it.
        subprocess.run(["wineserver", "-p"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=60)
        programs = ("ombrix.exe", "bare_dialog.exe")
        for _ in range(options.warmup):
            for program in programs:
                run_once(scenario, env, program)
        samples = {program: [] for program in programs}
        for round_number in range(options.runs):
            order = programs if round_number % 2 == 0 else programs[::-1]
            for program in order:
                samples[program].append(run_once(scenario, env, program))
    finally:
        scenario.stop()
        rig.stop()
    ombrix = summary(samples["ombrix.exe"])
    bare = summary(samples["bare_dialog.exe"])
    result = {
        "runs": options.runs,
        "warmup": options.warmup,
        "ombrix": ombrix,
        "bare_dialog": bare,
        "ratio": round(ombrix["median_ms"] / bare["median_ms"], 3),
    }
    json.dump(result, sys.stdout, indent=1)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
