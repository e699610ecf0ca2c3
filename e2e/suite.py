#!/usr/bin/env python3
"""What every end-to-end suite (e2e/test_*.py) shares: its arguments, the rig that its
scenarios run on, the test class they start from, and readers of the test libraries' logs.

Every suite takes the same arguments (CTest passes them all) and unittest's own after them:
  test_AREA.py --exe ombrix.exe --robot robot.exe --dll-dir DIR [--sgio-lib SO]
               [--alignment-check EXE] [--win32-beliefs EXE] [--fixtures DIR] [--work DIR]
               [--template DIR] [--screenshot PNG] [--docs-screenshot PNG]
               [unittest args: -v Class.test_method]

Without --work everything lives in a temporary folder that is removed at the end. With
--work (made absolute) each scenario leaves its folder there; CTest gives every group a work
folder of its own, so that groups run side by side share no file. The template prefix is
--template (default: "template" in the work folder), made on first use and then reused by
every run that names it, scripts/run.sh's included. Run as a program, this file makes the
template prefix unless a valid one is there (--make-template), which CTest does before the
suites, or removes it (--remove-template).

A case that cannot run here is skipped, with its reason; the work folder's skipped.txt lists
each skipped case and its reason, one a line, for the test command's summary. A suite of which
every case was skipped exits with SKIPPED (CTest's SKIP_RETURN_CODE), so that CTest reports it
as not run rather than passed.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

# The e2e folder, whose modules the suites import, and the source tree above it.
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

from disc_fixtures import FIXTURES  # noqa: E402
from main_dialog import EXIT  # noqa: E402
from rig import Rig, make_temp_work_dir  # noqa: E402
from rig_error import RigError  # noqa: E402
from robot_calls import WAIT_MS  # noqa: E402
from template_prefix import remove_template  # noqa: E402

CONFIG = None
RIG = None
SKIPPED = 77
SKIP_LIST = "skipped.txt"

# The unprivileged user that the cases run as root switch to.
NOBODY = [shutil.which("setpriv") or "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
_NOBODY_REACH = []


def unreachable_by_nobody():
    """Why the user nobody cannot run this clone's scripts, or "" when it can. A clone in a folder that
    others may not enter (a private home, a mktemp -d folder) cannot serve the cases that run as nobody:
    they are skipped with this reason, not failed. Asked once, as root (setpriv needs root)."""
    if not _NOBODY_REACH:
        reachable = os.geteuid() != 0 or subprocess.run(
            NOBODY + ["test", "-r", os.path.join(ROOT, "scripts", "run.sh")], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        _NOBODY_REACH.append("" if reachable else
                             "the user nobody cannot enter the folders of this clone (%s); clone it where others may "
                             "enter to run this case" % ROOT)
    return _NOBODY_REACH[0]


# ---- the libraries' logs ----

def read_toc_requests(scenario):
    return [line for line in scenario.requests() if " cmd=02 " in line and " cdb=43" in line]


def detach_lines(scenario):
    return [line for line in scenario.log_lines() if line.startswith("DllMain detach")]


SGIO_REQUEST = re.compile(r"^SG_IO drive=(?P<drive>[A-Z]) file=\S+ cdb=(?P<cdb>[0-9a-f]*) cmd_len=(?P<cmd_len>\d+) "
                          r"dxfer_len=(?P<dxfer_len>\d+) dir=(?P<dir>\S+) buf=0x[0-9a-f]{8} ret=(?P<ret>-?\d+) "
                          r"bytes=(?P<bytes>\d+) status=(?P<status>[0-9a-f]{2}) sense=(?P<sense>\d+)$")


def sgio_requests(scenario):
    """(drive, opcode, result) of each request that the pass-through drives received."""
    requests = []
    for line in scenario.sgio_requests():
        match = SGIO_REQUEST.match(line)
        if match is None:
            raise AssertionError("unexpected SG_IO log line: %s" % line)
        requests.append(match)
    return requests


def summary(requests):
    """(drive, opcode, ioctl result, the drive's status) of each request."""
    return [(r["drive"], r["cdb"][:2], int(r["ret"]), r["status"]) for r in requests]


def wait_until(condition, what, timeout_s=WAIT_MS / 1000):
    deadline = time.monotonic() + timeout_s
    while not condition():
        if time.monotonic() > deadline:
            raise RigError("timed out waiting for %s" % what)
        time.sleep(0.05)


# ---- the processes of a run of scripts/run.sh ----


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


# ---- scenarios ----

def check_fixture(test, scenario):
    """Fails the test, when it ends, on a fixture error that either test library logged in
    any run of the scenario: the machine was not the one the fixture meant to describe."""
    def check():
        test.assertEqual(scenario.fixture_errors(), [], "the fixture has errors")
    test.addCleanup(check)
    return scenario


def watch_fixture(test, scenario):
    """check_fixture, and the scenario ended when the test ends (before the check)."""
    check_fixture(test, scenario)
    test.addCleanup(scenario.stop)
    return scenario


def end_run(process, marker):
    """Ends what is left of a run of scripts/run.sh, all its own: its process group, then
    every process with its marker in the environment, by PID."""
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait(15)
    for pid in marked_processes(marker):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


class ScenarioTest(unittest.TestCase):
    """Starts scenarios on the shared rig and always ends them."""

    def scenario(self, name=None, **options):
        """A scenario named after the test (and name), laid out but not started."""
        full_name = self.id().split(".")[-1] + ("" if name is None else "-" + name)
        return watch_fixture(self, RIG.scenario(full_name, **options))

    def start(self, fixture="sample_disc.fixture", wait=True, **options):
        scenario = self.scenario(fixture=fixture, **options)
        scenario.start()
        if wait:
            scenario.wait_window()
        return scenario

    def assertMessageBox(self, scenario, expected, main_visible=True):
        caption, text, visible = scenario.message_box()
        self.assertEqual((caption, text), expected, scenario.diagnostics())
        self.assertEqual(visible, main_visible, "main window visible while the box was up")

    def assertNoDialog(self, scenario):
        self.assertEqual(scenario.dialogs(), [], "no dialog expected")

    def assertLibraryReleasedOnce(self, scenario):
        lines = scenario.log_lines()
        detaches = detach_lines(scenario)
        self.assertEqual(detaches, ["DllMain detach reason=FreeLibrary"], "\n".join(lines[-10:]))
        after = lines[lines.index(detaches[0]) + 1:]
        self.assertEqual(after, [], "nothing may reach the library after it was released")

    def exit_program(self, scenario):
        scenario.click(EXIT)
        self.assertEqual(scenario.wait_exit(), 0, "exit code")


def setUpModule():
    """The rig that a suite's scenarios share; a suite of scenarios imports this and
    tearDownModule from here."""
    global RIG
    RIG = Rig(CONFIG.exe, CONFIG.robot, CONFIG.dll_dir, CONFIG.fixtures, CONFIG.work,
              template=CONFIG.template, sgio_lib=CONFIG.sgio_lib).start()


def tearDownModule():
    if RIG is not None:
        RIG.stop()


# ---- arguments ----

def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", help="ombrix.exe")
    parser.add_argument("--robot", help="robot.exe")
    parser.add_argument("--dll-dir", help="the folder of the test ASPI library's variants")
    parser.add_argument("--sgio-lib", help="the SG_IO test library, for scenarios with pass-through drives")
    parser.add_argument("--alignment-check", help="alignment_check.exe, for BufferAlignmentTest")
    parser.add_argument("--win32-beliefs", help="win32_beliefs.exe, for Win32BeliefsTest")
    parser.add_argument("--fixtures", default=FIXTURES)
    parser.add_argument("--work")
    parser.add_argument("--template", help="the template prefix (default: template in the work folder)")
    parser.add_argument("--screenshot")
    parser.add_argument("--docs-screenshot")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--make-template", action="store_true", help="make the shared template prefix and stop")
    mode.add_argument("--remove-template", action="store_true", help="remove the shared template prefix")
    return parser.parse_known_args(argv)


def main(module, needs=("exe", "robot", "dll_dir")):
    """Runs the suite module's tests (or makes or removes the template prefix) with the
    arguments of the command line; needs: the arguments that the suite cannot do without."""
    global CONFIG
    options, rest = parse_arguments(sys.argv[1:])
    if options.make_template:
        needs = ("exe", "robot", "dll_dir")
    if not options.remove_template:
        for name in needs:
            if not getattr(options, name):
                print("%s: --%s is needed" % (os.path.basename(sys.argv[0]), name.replace("_", "-")),
                      file=sys.stderr)
                return 2
    for name in ("exe", "robot", "dll_dir", "sgio_lib", "alignment_check", "win32_beliefs", "fixtures"):
        if getattr(options, name):
            setattr(options, name, os.path.abspath(getattr(options, name)))
    temporary = options.work is None
    options.work = make_temp_work_dir() if temporary else os.path.abspath(options.work)
    options.template = os.path.abspath(options.template or os.path.join(options.work, "template"))
    if options.screenshot is None:
        options.screenshot = os.path.join(options.work, "screenshot.png")
    CONFIG = options
    try:
        if options.remove_template:
            remove_template(options.template)
            return 0
        if options.make_template:
            rig = Rig(options.exe, options.robot, options.dll_dir, options.fixtures, options.work,
                      template=options.template)
            try:
                rig.start()
            finally:
                rig.stop()
            return 0
        os.makedirs(options.work, exist_ok=True)
        skip_list = os.path.join(options.work, SKIP_LIST)
        if os.path.exists(skip_list):
            os.remove(skip_list)
        program = unittest.main(module=module, argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
        return outcome(program.result, skip_list, module)
    finally:
        if temporary:
            shutil.rmtree(options.work, ignore_errors=True)


def skipped_cases(result, module):
    """(case id, reason) of every skipped case; a class skipped as a whole (SkipTest in its
    setUpClass) stands for each of its cases, none of which ran."""
    cases = []
    loader = unittest.TestLoader()
    for test, reason in result.skipped:
        if isinstance(test, unittest.TestCase):
            cases.append(("%s.%s" % (type(test).__name__, test._testMethodName), reason))
            continue
        match = re.match(r"setUpClass \((?:.*\.)?(\w+)\)$", str(test))
        test_class = getattr(module, match.group(1), None) if match else None
        if test_class is None:
            cases.append((str(test), reason))
        else:
            cases += [("%s.%s" % (test_class.__name__, name), reason) for name in loader.getTestCaseNames(test_class)]
    return cases


def outcome(result, skip_list, module):
    """The exit code: 1 on a failure, SKIPPED when no case ran, else 0. The skipped cases, with
    their reasons, go to the skip list."""
    cases = skipped_cases(result, module)
    if cases:
        with open(skip_list, "w") as out:
            out.writelines("%s: %s\n" % case for case in cases)
    if not result.wasSuccessful():
        return 1
    ran = result.testsRun - sum(1 for test, _ in result.skipped if isinstance(test, unittest.TestCase))
    if cases and ran == 0:
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(None))
