#!/usr/bin/env python3
"""What lets the e2e groups run side by side, and report honestly what they could not run:
rigs started at the same moment get a display, a cookie and files of their own; run as an
unprivileged user, the cases that need root are reported as skipped, not passed.

    test_rig_isolation.py --exe ombrix.exe --robot robot.exe --sgio-lib sgio_drives.so --work DIR

It works in DIR/isolation.
"""

import os
import shutil
import subprocess
import sys
import threading
import unittest

import suite
from suite import NOBODY, ROOT
from x_server import Xvfb

NEEDS = ("exe", "robot", "sgio_lib")
SERVERS = 4


def work_folder():
    return os.path.join(suite.CONFIG.work, "isolation")


class RigIsolationTest(unittest.TestCase):

    def test_servers_started_at_once_share_nothing(self):
        # Four servers started at the same moment, two of them logging into one folder.
        work = work_folder()
        shutil.rmtree(work, ignore_errors=True)
        folders = [os.path.join(work, name) for name in ("a", "b", "c", "c")]
        for folder in folders:
            os.makedirs(folder, exist_ok=True)
        servers = [Xvfb(folder) for folder in folders]
        errors = []
        go = threading.Barrier(SERVERS)

        def start(server):
            go.wait()
            try:
                server.start()
            except Exception as error:  # reported below, with the others
                errors.append(repr(error))
        threads = [threading.Thread(target=start, args=(server,)) for server in servers]
        try:
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(120)
            self.assertEqual(errors, [], "a server did not start")
            displays = [server.display for server in servers]
            self.assertEqual(len(set(displays)), SERVERS, displays)
            auths = [server.xauthority for server in servers]
            self.assertEqual(len(set(auths)), SERVERS, auths)
            cookies = set()
            for auth in auths:
                with open(auth, "rb") as data:
                    cookies.add(data.read())
            self.assertEqual(len(cookies), SERVERS, "two servers got one cookie")
            # The two in one folder: two authority files, two logs.
            files = sorted(os.listdir(os.path.join(work, "c")))
            self.assertEqual([name.rsplit(".", 1)[1] for name in files], ["auth", "log", "auth", "log"], files)
            # Each server admits the clients with its own cookie, none with another's.
            for n, server in enumerate(servers):
                for m, auth in enumerate(auths):
                    with self.subTest(server=server.display, cookie=m):
                        env = dict(os.environ, XAUTHORITY=auth)
                        done = subprocess.run(["xdpyinfo", "-display", server.display], env=env,
                                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                        self.assertEqual(done.returncode == 0, n == m)
        finally:
            for server in servers:
                server.stop()


class SkipReportTest(unittest.TestCase):

    def test_unprivileged_user_sees_root_cases_skipped(self):
        # The groups that need root, run as the user nobody: not a pass but a skip (CTest's skip code),
        # every case with its reason in the skip list, and the test command's summary naming them.
        if os.geteuid() != 0:
            self.skipTest("needs root: runs the groups as the user nobody (setpriv); run the tests as root for it")
        work = os.path.join(work_folder(), "as-nobody")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        os.chown(work, 65534, 65534)
        config = suite.CONFIG
        done = subprocess.run(NOBODY + [sys.executable, "-B", os.path.join(ROOT, "e2e", "test_run_drive.py"),
                                        "--exe", config.exe, "--robot", config.robot, "--sgio-lib", config.sgio_lib,
                                        "--work", work, "RunDriveTest", "DeviceRefusalTest"],
                              cwd=work, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, suite.SKIPPED, done.stdout + done.stderr)
        with open(os.path.join(work, suite.SKIP_LIST)) as skip_list:
            skipped = [line.rstrip("\n").split(": ", 1) for line in skip_list]
        cases = sorted(case for case, _ in skipped)
        self.assertIn("RunDriveTest.test_signal_ends_the_program_and_its_wine_processes", cases)
        self.assertIn("DeviceRefusalTest.test_devices_refused", cases)
        self.assertEqual(len(cases), len(set(cases)), cases)
        for case, reason in skipped:
            with self.subTest(case=case):
                self.assertIn("root", reason)
        # The summary, as that user would see it.
        groups = os.path.join(work, "groups")
        os.makedirs(os.path.join(groups, "RunDriveTest"))
        shutil.copy(os.path.join(work, suite.SKIP_LIST), os.path.join(groups, "RunDriveTest"))
        summary = subprocess.run(NOBODY + [sys.executable, "-B", os.path.join(ROOT, "scripts", "skip_summary.py"),
                                           "--work", groups, "--test-dir", "build/win32"],
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual((summary.returncode, summary.stderr), (0, ""))
        self.assertEqual(summary.stdout, "test: %d cases skipped, in e2e_RunDriveTest (%d); they need root: run as "
                         "root ctest --test-dir build/win32 -R '^(e2e_RunDriveTest)$' to cover them\n"
                         % (len(cases), len(cases)))


if __name__ == "__main__":
    sys.exit(suite.main(sys.modules[__name__], needs=NEEDS))
