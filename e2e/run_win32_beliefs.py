#!/usr/bin/env python3
"""win32_beliefs.exe under Wine: what the program and the host tests' simulated
machine take Win32 to do, checked on a real Win32. The program runs in a copy of
the rig's template prefix on the rig's display (its USER32 checks make a window)
and needs nothing else; on Windows it runs as it is.

    run_win32_beliefs.py --exe ombrix.exe --robot robot.exe --dll-dir DIR --work DIR --beliefs win32_beliefs.exe

--work holds the rig's template prefix (shared with run_e2e.py).
"""

import argparse
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import wine_rig  # noqa: E402

OPTIONS = None
CHECK_LINE = re.compile(r"^(ok|not ok) (\d+) - (.*)$")
PLAN_LINE = re.compile(r"^1\.\.(\d+)$")


class Win32BeliefsTest(unittest.TestCase):

    def test_every_belief_holds_on_wine(self):
        rig = wine_rig.Rig(OPTIONS.exe, OPTIONS.robot, OPTIONS.dll_dir, os.path.join(HERE, "fixtures"),
                           OPTIONS.work).start()
        self.addCleanup(rig.stop)
        scenario = rig.scenario("win32-beliefs")
        self.addCleanup(scenario.stop)
        scenario.prepare()
        returncode, output = scenario.run_console(OPTIONS.beliefs)
        lines = output.decode("latin-1").splitlines()
        print("\n".join(lines))
        checks = [CHECK_LINE.match(line) for line in lines if CHECK_LINE.match(line)]
        plans = [PLAN_LINE.match(line) for line in lines if PLAN_LINE.match(line)]
        self.assertTrue(checks, "no check ran:\n%s" % scenario.diagnostics())
        for check in checks:
            with self.subTest(check=check.group(2)):
                self.assertEqual(check.group(1), "ok", check.group(0))
        self.assertEqual([int(check.group(2)) for check in checks], list(range(1, len(checks) + 1)),
                         "checks numbered one after another")
        self.assertEqual([int(plan.group(1)) for plan in plans], [len(checks)], "the plan after the last check")
        failed = any(check.group(1) != "ok" for check in checks)
        self.assertEqual(returncode, 1 if failed else 0, "exit code")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True, help="ombrix.exe, which the rig's scenarios are laid out for")
    parser.add_argument("--robot", required=True)
    parser.add_argument("--dll-dir", required=True)
    parser.add_argument("--work", required=True, help="the rig's folder with its template prefix")
    parser.add_argument("--beliefs", required=True, help="win32_beliefs.exe")
    OPTIONS, rest = parser.parse_known_args()
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
