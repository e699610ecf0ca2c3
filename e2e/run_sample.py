#!/usr/bin/env python3
"""Runs Ombrix under Wine on a simulated CD-ROM drive holding the sample disc.

With a display ($DISPLAY) the window opens there, as a window of its own
that the desktop's window manager frames, and this waits until the user
closes it; a display that cannot be opened is an error. Without one it runs
on its own Xvfb (Wine's virtual desktop draws the frames there), presses
"Get TOC Info", prints the report on standard output, writes a screenshot
beside the run's folder and ends everything it started. Every run has a folder
of its own in the work folder, for its prefix (a copy of the template prefix,
made once and then reused, --template) and its files; the folder is removed
when the run ends, unless --keep. Ctrl+C, SIGTERM or SIGHUP end the program
and the Wine processes of its prefix as well (and of the template prefix while
that is being made), then this exits with 128 + the signal's number.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from main_dialog import EXIT  # noqa: E402
from rig import Rig  # noqa: E402
from template_prefix import template_is_valid  # noqa: E402


def display_opens(display):
    try:
        done = subprocess.run(["xdpyinfo", "-display", display], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
    except (OSError, subprocess.SubprocessError):
        return False
    return done.returncode == 0


class Stopped(Exception):
    """A signal asked to end the run."""

    def __init__(self, number):
        Exception.__init__(self, number)
        self.number = number


def raise_stopped(number, frame):
    del frame
    raise Stopped(number)


def handle_signals(handler):
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, handler)


def fixture_option(value, fixtures):
    """The text of a fixture file given by its path, or a fixture's name in e2e/fixtures;
    None when there is neither."""
    for path in (value, os.path.join(fixtures, value)):
        if os.path.isfile(path):
            with open(path) as source:
                return source.read()
    return None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--robot", required=True)
    parser.add_argument("--dll-dir", required=True)
    parser.add_argument("--work", required=True, help="folder for the runs")
    parser.add_argument("--template", help="the template prefix (default: template in the work folder)")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder when the run ends")
    parser.add_argument("--fixture", default="sample_disc.fixture")
    options = parser.parse_args()
    fixtures = os.path.join(here, "fixtures")
    fixture = fixture_option(options.fixture, fixtures)
    if fixture is None:
        print("run: --fixture %s: no such file" % options.fixture, file=sys.stderr)
        return 1
    display = os.environ.get("DISPLAY") or None
    if display is not None and not display_opens(display):
        print("run: cannot open the display %s (DISPLAY); unset DISPLAY to run without one" % display,
              file=sys.stderr)
        return 1

    handle_signals(raise_stopped)
    os.makedirs(options.work, exist_ok=True)
    # One template for every run; each run's prefix and files in a folder of its own.
    template = os.path.abspath(options.template or os.path.join(options.work, "template"))
    run_dir = tempfile.mkdtemp(prefix="run-", dir=options.work)
    rig = Rig(options.exe, options.robot, options.dll_dir, fixtures, run_dir, template=template,
              display=display)
    scenario = None
    try:
        if not template_is_valid(rig.template):
            print("run: making a Wine prefix (once) in %s" % rig.template, file=sys.stderr)
        rig.start()
        scenario = rig.scenario("sample", fixture=fixture, desktop=display is None)
        scenario.start()
        if display is not None:
            print("run: Ombrix is open on %s; close its window to end." % display, file=sys.stderr)
            code = scenario.process.wait()
            print("run: Ombrix ended with exit code %d" % code, file=sys.stderr)
            return 0
        scenario.wait_window()
        report = scenario.get_toc()
        sys.stdout.write(report.decode("latin-1").replace("\r\n", "\n"))
        sys.stdout.flush()
        screenshot = scenario.screenshot(run_dir + ".png")
        print("screenshot: %s" % screenshot, file=sys.stderr)
        scenario.click(EXIT)
        code = scenario.wait_exit()
        if not report:
            print("run: the report is empty", file=sys.stderr)
            return 1
        return code
    except Stopped as stopped:
        # Once ending, a second signal must not cut the clean-up short.
        handle_signals(signal.SIG_IGN)
        print("run: stopped by signal %d; ending Ombrix and its Wine processes" % stopped.number, file=sys.stderr)
        # A template this run was making is ended and removed as the signal leaves its making;
        # the shared template itself may be another run's to use, and is left alone.
        return 128 + stopped.number
    finally:
        handle_signals(signal.SIG_IGN)
        if scenario is not None:
            scenario.stop()
        rig.stop()
        if options.keep:
            print("run: the run's folder is kept: %s (scripts/clean.sh --list lists the kept ones)" % run_dir,
                  file=sys.stderr)
        else:
            shutil.rmtree(run_dir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
