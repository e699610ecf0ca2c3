#!/usr/bin/env python3
"""The release package as a Windows user gets it: scripts/package.sh makes
the zip (twice, from two clean builds: the same bytes; the second in a folder
with a file left from before, which it must not reuse), it is unpacked with
unzip into its one folder, its sums are checked with sha256sum, and the
program is run from the unpacked folder under Wine on the sample disc.

    test_package.py --robot robot.exe --dll-dir DIR --work DIR [--fixtures DIR]

--work holds the rig's template prefix (shared with the other suites), and in
DIR/package the builds, the zips and the unpacked folder (emptied first).
"""

import os
import shutil
import subprocess
import sys
import unittest
import zipfile

import suite
from disc_fixtures import SAMPLE_REPORT
from main_dialog import EXIT
from rig import Rig
from suite import ROOT

NEEDS = ("robot", "dll_dir")
ZIP_NAME = "ombrix-1.0.0-win32.zip"
FOLDER = "ombrix-1.0.0"
ENTRIES = ["ombrix.exe", "README.txt", "LICENSE.txt", "SHA256SUMS"]
# What package.sh leaves in its build folder to know it again.
BUILD_STAMP = ".ombrix-package-build"
ENTRY_TIME = (2026, 1, 1, 0, 0, 0)


def run(command, cwd=None):
    result = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(command), result.returncode, result.stdout,
                                                      result.stderr))
    return result.stdout


def package_sh(*args):
    return subprocess.run(["bash", os.path.join(ROOT, "scripts", "package.sh")] + list(args),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)


def make_package(build, out):
    run(["bash", os.path.join(ROOT, "scripts", "package.sh"), "--build", build, "--out", out])
    return os.path.join(out, ZIP_NAME)


def unpack(archive, folder):
    run(["unzip", "-o", "-q", archive, "-d", folder])


def only_crlf_line_ends(data):
    return b"\r\n" in data and data.count(b"\n") == data.count(b"\r\n") and data.count(b"\r") == data.count(b"\r\n")


class PackageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.work = os.path.join(suite.CONFIG.work, "package")
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)
        # The second build's folder as an earlier package build left it, with one file more.
        cls.left_over = os.path.join(cls.work, "build-2", "left-over")
        os.makedirs(os.path.dirname(cls.left_over))
        for path in (cls.left_over, os.path.join(cls.work, "build-2", BUILD_STAMP)):
            open(path, "w").close()
        cls.zips = [make_package(os.path.join(cls.work, "build-%d" % n), os.path.join(cls.work, "dist-%d" % n))
                    for n in (1, 2)]
        cls.exe = os.path.join(cls.work, "build-1", "ombrix.exe")
        cls.unpacked_root = os.path.join(cls.work, "unpacked")
        cls.unpacked = os.path.join(cls.unpacked_root, FOLDER)
        unpack(cls.zips[0], cls.unpacked_root)

    def test_two_packages_are_identical(self):
        with open(self.zips[0], "rb") as first, open(self.zips[1], "rb") as second:
            self.assertEqual(first.read(), second.read(), "two packages of the same sources differ")

    def test_unpacks_into_one_folder(self):
        self.assertEqual(os.listdir(self.unpacked_root), [FOLDER])

    def test_builds_afresh_every_time(self):
        self.assertFalse(os.path.exists(self.left_over), "package.sh reused its build folder")

    def test_a_build_folder_of_something_else_is_left_alone(self):
        other = os.path.join(self.work, "other")
        os.makedirs(other)
        keep = os.path.join(other, "keep.txt")
        open(keep, "w").close()
        done = package_sh("--build", other, "--out", os.path.join(self.work, "dist-other"))
        self.assertEqual((done.returncode, done.stdout, done.stderr), (
            1, "", "package: %s holds files of something else; name an empty or new folder with --build\n" % other))
        self.assertTrue(os.path.exists(keep))

    def test_entries_in_order_with_fixed_times(self):
        with zipfile.ZipFile(self.zips[0]) as archive:
            infos = archive.infolist()
        self.assertEqual([info.filename for info in infos], [FOLDER + "/" + name for name in ENTRIES])
        for info in infos:
            with self.subTest(entry=info.filename):
                self.assertEqual(info.date_time, ENTRY_TIME, "entry time")
                self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED, "compression")
                self.assertEqual(info.extra, b"", "no extra fields (Unix times, owners)")

    def test_sums_check_out(self):
        checked = run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=self.unpacked)
        self.assertEqual(checked.splitlines(), ["%s: OK" % name for name in ENTRIES[:3]])
        with open(os.path.join(self.unpacked, "ombrix.exe"), "rb") as packed, open(self.exe, "rb") as built:
            self.assertEqual(packed.read(), built.read(), "the packed program is the one built")

    def test_texts_have_windows_line_ends(self):
        for name, source in (("README.txt", os.path.join(ROOT, "packaging", "README.txt")),
                             ("LICENSE.txt", os.path.join(ROOT, "LICENSE")), ("SHA256SUMS", None)):
            with self.subTest(text=name):
                with open(os.path.join(self.unpacked, name), "rb") as f:
                    data = f.read()
                self.assertTrue(only_crlf_line_ends(data), "%s has line ends other than CR LF" % name)
                if source is not None:
                    with open(source, "rb") as f:
                        self.assertEqual(data.replace(b"\r\n", b"\n"), f.read(), "%s is its source" % name)

    def test_program_runs_from_the_unpacked_folder(self):
        rig = Rig(os.path.join(self.unpacked, "ombrix.exe"), suite.CONFIG.robot,
                  suite.CONFIG.dll_dir, suite.CONFIG.fixtures, suite.CONFIG.work,
                  template=suite.CONFIG.template).start()
        self.addCleanup(rig.stop)
        scenario = suite.watch_fixture(self, rig.scenario("package", fixture="sample_disc.fixture"))
        scenario.prepare()
        # The program's folder is the unpacked package, with the test library beside it.
        unpacked = os.path.join(scenario.root, "unpacked")
        unpack(self.zips[0], unpacked)
        for name in ENTRIES:
            shutil.copyfile(os.path.join(unpacked, FOLDER, name), os.path.join(scenario.folder, name))
        run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=scenario.folder)
        scenario.launch()
        scenario.wait_window()
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        scenario.click(EXIT)
        self.assertEqual(scenario.wait_exit(), 0, "exit code")


if __name__ == "__main__":
    sys.exit(suite.main(sys.modules[__name__], needs=NEEDS))
