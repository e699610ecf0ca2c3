#!/usr/bin/env python3
"""win32_beliefs.exe under Wine: what the program and the host tests' simulated
machine take Win32 to do, checked on a real Win32. The program runs in a copy of
the rig's template prefix on the rig's display (its USER32 checks make a window)
and needs nothing else; on Windows it runs as it is.

    test_win32_beliefs.py --exe ombrix.exe --robot robot.exe --dll-dir DIR --work DIR --win32-beliefs EXE

--work holds the rig's template prefix (shared with the other suites).
"""

import re
import sys
import unittest

import suite
from rig import Rig

NEEDS = ("exe", "robot", "dll_dir", "win32_beliefs")
CHECK_LINE = re.compile(r"^(ok|not ok) (\d+) - (.*)$")
PLAN_LINE = re.compile(r"^1\.\.(\d+)$")


class Win32BeliefsTest(unittest.TestCase):

    def test_every_belief_holds_on_wine(self):
        rig = Rig(suite.CONFIG.exe, suite.CONFIG.robot, suite.CONFIG.dll_dir, suite.CONFIG.fixtures,
                  suite.CONFIG.work, template=suite.CONFIG.template).start()
        self.addCleanup(rig.stop)
        scenario = suite.watch_fixture(self, rig.scenario("win32-beliefs"))
        # Wine's own wnaspi32, where the other scenarios put the test ASPI library or none.
        program_env = scenario.program_env
        scenario.program_env = lambda: dict(program_env(), WINEDLLOVERRIDES="wnaspi32=b")
        scenario.prepare()
        returncode, output = scenario.run_console(suite.CONFIG.win32_beliefs)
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


if __name__ == "__main__":
    sys.exit(suite.main(sys.modules[__name__], needs=NEEDS))
