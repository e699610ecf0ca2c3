#!/usr/bin/env python3
"""Runs Ombrix under Wine on a simulated CD-ROM drive holding the sample disc.

With a reachable display ($DISPLAY) the window opens there and this waits
until the user closes it. Without one it runs on its own Xvfb, presses
"Get TOC Info", prints the report, writes a screenshot and ends everything
it started. Ctrl+C, SIGTERM or SIGHUP end the program and the Wine
processes of its prefix as well (and of the template prefix while that is
being made), then this exits with 128 + the signal's number.
"""

import argparse
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wine_rig  # noqa: E402


def display_reachable():
    display = os.environ.get("DISPLAY")
    if not display:
        return None
    try:
        done = subprocess.run(["xdpyinfo", "-display", display], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
    except (OSError, subprocess.SubprocessError):
        return None
    return display if done.returncode == 0 else None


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


def end_prefix(prefix):
    """Ends the Wine processes of a prefix of this run (wineserver -k of that prefix)."""
    if not os.path.isdir(prefix):
        return
    env = wine_rig._clean_environment()
    env["WINEPREFIX"] = prefix
    subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)


def fixture_option(value):
    """A fixture's name in e2e/fixtures, or the text of a fixture file given by its path."""
    if os.path.isfile(value):
        with open(value) as source:
            return source.read()
    return value


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--robot", required=True)
    parser.add_argument("--dll-dir", required=True)
    parser.add_argument("--work", required=True, help="folder for the Wine prefix and the run")
    parser.add_argument("--fixture", default="sample_disc.fixture")
    options = parser.parse_args()

    handle_signals(raise_stopped)
    display = display_reachable()
    rig = wine_rig.Rig(options.exe, options.robot, options.dll_dir, os.path.join(here, "fixtures"),
                       options.work, display=display)
    scenario = None
    try:
        if not wine_rig.template_is_valid(rig.template):
            print("run: making a Wine prefix (once) in %s" % rig.template, file=sys.stderr)
        rig.start()
        scenario = rig.scenario("sample", fixture=fixture_option(options.fixture))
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
        screenshot = scenario.screenshot(os.path.join(rig.work_dir, "screenshot.png"))
        print("screenshot: %s" % screenshot)
        scenario.click(7)
        code = scenario.wait_exit()
        if not report:
            print("run: the report is empty", file=sys.stderr)
            return 1
        return code
    except Stopped as stopped:
        # Once ending, a second signal must not cut the clean-up short.
        handle_signals(signal.SIG_IGN)
        print("run: stopped by signal %d; ending Ombrix and its Wine processes" % stopped.number, file=sys.stderr)
        # A template that was being made is left unfinished, without its stamp: made again next time.
        end_prefix(rig.template)
        return 128 + stopped.number
    finally:
        handle_signals(signal.SIG_IGN)
        if scenario is not None:
            scenario.stop()
        rig.stop()


if __name__ == "__main__":
    sys.exit(main())
