#!/usr/bin/env python3
"""Builds ombrix.exe twice from copies of the same sources in two folders of
different names and checks that both builds give the same bytes, with no time
stamp and no build folder inside.

    python3 tests/check_reproducible_build.py --source DIR --work DIR [--keep]

Each build is a clean configure and build of the ombrix target alone, with the
i686 mingw-w64 tool chain. Exit code 0 when the two programs are identical.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import unittest

import pe_image

OPTIONS = None
# Folders of the sources and the build are left out of the copies.
NOT_COPIED = {"build", "dist", ".git"}


def copy_sources(source, target):
    def ignore(folder, names):
        if os.path.abspath(folder) == os.path.abspath(source):
            return [name for name in names if name in NOT_COPIED]
        return []
    shutil.copytree(source, target, ignore=ignore, symlinks=True)


def build(source, build_dir, log):
    toolchain = os.path.join(source, "cmake", "toolchain-i686-mingw.cmake")
    steps = [
        ["cmake", "-S", source, "-B", build_dir, "-DCMAKE_TOOLCHAIN_FILE=" + toolchain, "-DCMAKE_BUILD_TYPE=Release"],
        ["cmake", "--build", build_dir, "--target", "ombrix", "-j", str(os.cpu_count() or 2)],
    ]
    for step in steps:
        result = subprocess.run(step, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            raise AssertionError("%s failed (log %s)" % (" ".join(step), log.name))
    return os.path.join(build_dir, "ombrix.exe")


def resource_directory_stamps(image, rva, size):
    """The TimeDateStamp of every directory table of the resource tree."""
    data = image.data
    base = image.offset_of(rva, size)
    stamps = []

    def walk(at):
        stamp, = struct.unpack_from("<I", data, base + at + 4)
        stamps.append(stamp)
        named, ids = struct.unpack_from("<HH", data, base + at + 12)
        for i in range(named + ids):
            _, target = struct.unpack_from("<II", data, base + at + 16 + 8 * i)
            if target & 0x80000000:
                walk(target & 0x7FFFFFFF)
    walk(0)
    return stamps


class ReproducibleBuild(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        work = os.path.abspath(OPTIONS.work)
        if os.path.exists(work):
            shutil.rmtree(work)
        os.makedirs(work)
        # Folders whose names differ in length, so that a path inside would move bytes too.
        cls.trees = [os.path.join(work, "one", "src"), os.path.join(work, "a-second-longer-folder", "ombrix-1")]
        cls.builds = [os.path.join(work, "one", "build"), os.path.join(work, "build-two", "win32-release")]
        cls.programs = []
        for n, (tree, build_dir) in enumerate(zip(cls.trees, cls.builds), 1):
            copy_sources(OPTIONS.source, tree)
            with open(os.path.join(work, "build-%d.log" % n), "w") as log:
                cls.programs.append(build(tree, build_dir, log))
        cls.data = []
        for program in cls.programs:
            with open(program, "rb") as f:
                cls.data.append(f.read())

    @classmethod
    def tearDownClass(cls):
        if not OPTIONS.keep:
            shutil.rmtree(OPTIONS.work, ignore_errors=True)

    def test_two_builds_are_identical(self):
        first, second = self.data
        if first != second:
            differing = [i for i in range(min(len(first), len(second))) if first[i] != second[i]]
            self.fail("%s and %s differ: sizes %d and %d, %d differing bytes, the first at 0x%x"
                      % (self.programs[0], self.programs[1], len(first), len(second), len(differing),
                         differing[0] if differing else min(len(first), len(second))))

    def test_no_time_stamp(self):
        for program, data in zip(self.programs, self.data):
            with self.subTest(program=program):
                image = pe_image.PeImage(data)
                self.assertEqual(image.time_date_stamp, 0, "COFF header TimeDateStamp")
                resource_rva, resource_size = image.directory(pe_image.DIRECTORY_RESOURCE)
                self.assertNotEqual(resource_rva, 0, "no resources")
                self.assertEqual(set(resource_directory_stamps(image, resource_rva, resource_size)), {0},
                                 "resource directory time stamps")
                debug_rva, debug_size = image.directory(pe_image.DIRECTORY_DEBUG)
                for i in range(debug_size // 28 if debug_rva else 0):
                    entry_stamp, = struct.unpack_from("<I", image.read(debug_rva + 28 * i, 28), 4)
                    self.assertEqual(entry_stamp, 0, "debug directory entry %d TimeDateStamp" % i)

    def test_no_build_folder_inside(self):
        folders = self.trees + self.builds + [os.path.dirname(path) for path in self.trees]
        for program, data in zip(self.programs, self.data):
            for folder in folders:
                for encoding in ("utf-8", "utf-16-le"):
                    with self.subTest(program=program, folder=folder, encoding=encoding):
                        self.assertNotIn(folder.encode(encoding), data, "the build's folder is inside the program")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", required=True, help="the source tree to copy")
    parser.add_argument("--work", required=True, help="folder for the two copies and builds (emptied first)")
    parser.add_argument("--keep", action="store_true", help="keep the copies and builds afterwards")
    OPTIONS, rest = parser.parse_known_args()
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
