#!/usr/bin/env python3
"""scripts/run.sh, stopped by SIGTERM while the program is busy, ends the
program and every process it started.

    run_signal.py --work DIR

Runs run.sh without a display on a drive whose READ TOC is held back for
ten minutes, waits until the program is inside that command (the test
library's log says so), sends SIGTERM to run.sh and then looks for what is
left. Every process the run starts inherits a marker variable, so only
those are looked at.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
OPTIONS = None
START_S = 240   # the first run makes a Wine prefix
END_S = 60


def marked_processes(marker):
    """PIDs of the processes whose environment holds the marker."""
    needle = marker.encode()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as environ:
                if needle in environ.read().split(b"\0"):
                    found.append(int(name))
        except OSError:
            pass
    return found


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
            return cmdline.read().replace(b"\0", b" ").decode("latin-1").strip()
    except OSError:
        return "(gone)"


class RunScriptSignalTest(unittest.TestCase):

    def test_sigterm_ends_the_program_and_its_wine_processes(self):
        work = os.path.abspath(OPTIONS.work)
        shutil.rmtree(os.path.join(work, "01-sample"), ignore_errors=True)
        os.makedirs(work, exist_ok=True)
        fixture = os.path.join(work, "held.fixture")
        with open(os.path.join(HERE, "fixtures", "sample_disc.fixture")) as sample, open(fixture, "w") as held:
            held.write(sample.read().replace("completion pending 20", "completion pending 600000"))
        log = os.path.join(work, "01-sample", "app", "aspi.log")

        # The run's wine processes get a cleaned environment without WINE* and OMBRIX_* variables,
        # so the marker has a name of neither kind.
        marker = "RUN_SIGNAL_TEST_MARK=%s" % uuid.uuid4().hex
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env[marker.split("=")[0]] = marker.split("=", 1)[1]
        out_path, err_path = os.path.join(work, "run.stdout"), os.path.join(work, "run.stderr")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            run = subprocess.Popen(["bash", os.path.join(ROOT, "scripts", "run.sh"), "--work", work,
                                    "--fixture", fixture], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=err, start_new_session=True)
        try:
            deadline = time.monotonic() + START_S
            while not self.read_toc_held(log):
                self.assertIsNone(run.poll(), "run.sh ended before the program was busy:\n" + self.text(err_path))
                self.assertLess(time.monotonic(), deadline, "the program never got to READ TOC")
                time.sleep(0.2)
            before = marked_processes(marker)
            self.assertTrue(any("ombrix.exe" in command_line(pid) for pid in before),
                            "ombrix.exe among %s" % [command_line(pid) for pid in before])

            run.send_signal(signal.SIGTERM)
            code = run.wait(END_S)
            self.assertEqual(code, 128 + signal.SIGTERM, "run.sh exit code\n" + self.text(err_path))
            self.assertIn("stopped by signal %d" % signal.SIGTERM, self.text(err_path))
            deadline = time.monotonic() + END_S
            left = marked_processes(marker)
            while left and time.monotonic() < deadline:
                time.sleep(0.2)
                left = marked_processes(marker)
            self.assertEqual([command_line(pid) for pid in left], [], "processes of the run still there")
        finally:
            # Whatever is left is this run's own: end it by PID.
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
                run.wait(15)
            for pid in marked_processes(marker):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass

    @staticmethod
    def read_toc_held(log):
        try:
            with open(log, encoding="latin-1") as lines:
                return any(line.startswith("SendASPI32Command cmd=02 ") and " cdb=43" in line for line in lines)
        except OSError:
            return False

    @staticmethod
    def text(path):
        with open(path, encoding="latin-1") as f:
            return f.read()


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--work", required=True, help="the run's folder (its Wine prefixes live there)")
    OPTIONS, rest = parser.parse_known_args()
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
