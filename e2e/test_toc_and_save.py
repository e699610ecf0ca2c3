#!/usr/bin/env python3
"""Scenarios of "Get TOC Info" and "Save TOC Info": the report in the text box and the file
that a save writes, on discs of any first track and onto a small real filesystem.

Arguments: see suite.py.
"""

import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import time

import suite
from disc_fixtures import (OLDER_REPORT, SAMPLE_DISC, SAMPLE_REPORT, TRANSPORTS, long_disc_fixture, long_disc_report,
                           sample_disc)
from main_dialog import NO_DATA, SAVE_FAILED, SAVE_TOC, disc_report
from robot_calls import WAIT_MS
from suite import ScenarioTest, marked_processes, read_toc_requests
from suite import setUpModule, tearDownModule  # noqa: F401 (unittest calls them: the rig)
from wine_env import windows_path


SAVED = ("Success", "TOC saved! 139 bytes written.")
OLDER_LONGER = b"an older and much longer file\r\n" * 64


def save(scenario, target):
    """Saves the shown report through the Save As dialog as target: the box's caption and text."""
    scenario.click(SAVE_TOC)
    scenario.save_as(windows_path(target))
    return scenario.message_box()[:2]


def temporary_files(folder):
    """The program's temporary files (GetTempFileNameA with the prefix "omb") in folder."""
    return sorted(name for name in os.listdir(folder) if re.fullmatch(r"(?i)omb[0-9a-f]{1,4}\.tmp", name))


class GetTocTest(ScenarioTest):
    """"Get TOC Info" and the text box."""

    def test_sample_disc_report(self):
        for completion in ("pending 20", "immediate"):
            with self.subTest(completion=completion):
                scenario = self.start(sample_disc("completion " + completion))
                self.assertEqual(scenario.toc_text(), b"", "empty before the first read")
                shown = scenario.get_toc()
                self.assertEqual(shown, SAMPLE_REPORT)
                self.assertEqual(len(shown), 143)
                self.assertEqual(scenario.get_toc(), SAMPLE_REPORT, "second press, same report")
                # The library answers SS_PENDING (00) and completes later, or SS_COMP (01) at once.
                returned = " ret=00 " if completion.startswith("pending") else " ret=01 "
                for line in read_toc_requests(scenario):
                    self.assertIn(" flags=48 buflen=1024 senselen=14 cdblen=12 cdb=430000000000000400000000 "
                                  "postproc=1 ", line)
                    self.assertIn(returned, line, "completion " + completion)
                scenario.stop()

    def test_drive_without_disc_empties_box(self):
        scenario = self.start("three_drives.fixture")
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        scenario.robot("select", 2)
        before = len(read_toc_requests(scenario))
        self.assertEqual(scenario.get_toc(), b"")
        self.assertNoDialog(scenario)
        attempts = read_toc_requests(scenario)[before:]
        self.assertEqual(len(attempts), 3, "three attempts on the drive without a disc")
        for line in attempts:
            self.assertIn(" ha=1 target=0 lun=0 ", line)

    def test_typed_text_empties_box(self):
        scenario = self.start()
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        typed = scenario.robot("set-edit", "D:")
        self.assertEqual((typed.text("field"), typed.number("cursel")), ("D:", -1))
        before = len(read_toc_requests(scenario))
        self.assertEqual(scenario.get_toc(), b"")
        self.assertEqual(len(read_toc_requests(scenario)), before, "nothing selected: nothing read")

    def test_failed_attempts_are_retried(self):
        scenario = self.start("flaky_disc.fixture")
        self.assertEqual(len(read_toc_requests(scenario)), 3, "start-up: three failed attempts")
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        self.assertEqual(len(read_toc_requests(scenario)), 5, "the press: one failure, one success")


class SaveTocTest(ScenarioTest):
    """"Save TOC Info" and the file it writes."""

    def test_before_any_read(self):
        scenario = self.start()
        scenario.click(SAVE_TOC)
        self.assertMessageBox(scenario, NO_DATA)
        self.assertNoDialog(scenario)

    def test_after_read_file_equals_text(self):
        scenario = self.start()
        shown = scenario.get_toc()
        target = os.path.join(scenario.folder, "report.txt")
        self.assertEqual(save(scenario, target), SAVED)
        with open(target, "rb") as saved:
            self.assertEqual(saved.read(), shown)
        self.assertEqual(os.path.getsize(target), 143)
        # Saving the same name again writes the same bytes.
        self.assertEqual(save(scenario, target), SAVED)
        with open(target, "rb") as saved:
            self.assertEqual(saved.read(), SAMPLE_REPORT)

    def test_after_failed_read(self):
        scenario = self.start("three_drives.fixture")
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        scenario.robot("select", 2)
        self.assertEqual(scenario.get_toc(), b"")
        scenario.click(SAVE_TOC)
        self.assertMessageBox(scenario, NO_DATA)
        self.assertNoDialog(scenario)

    def test_name_without_extension_gets_txt(self):
        scenario = self.start()
        scenario.get_toc()
        self.assertEqual(save(scenario, os.path.join(scenario.folder, "toc"))[0], "Success")
        self.assertFalse(os.path.exists(os.path.join(scenario.folder, "toc")))
        with open(os.path.join(scenario.folder, "toc.txt"), "rb") as saved:
            self.assertEqual(saved.read(), SAMPLE_REPORT)

    def test_longer_existing_file_replaced(self):
        scenario = self.start()
        scenario.get_toc()
        target = os.path.join(scenario.folder, "old.txt")
        with open(target, "wb") as old:
            old.write(OLDER_LONGER)
        self.assertEqual(save(scenario, target)[0], "Success")
        self.assertNoDialog(scenario)  # no question before replacing
        with open(target, "rb") as saved:
            self.assertEqual(saved.read(), SAMPLE_REPORT)
        self.assertEqual(temporary_files(scenario.folder), [])

    def test_cancelled_dialog_shows_nothing(self):
        scenario = self.start()
        scenario.get_toc()
        scenario.click(SAVE_TOC)
        scenario.robot("saveas-cancel", WAIT_MS)
        self.assertNoDialog(scenario)
        self.assertEqual(scenario.toc_text(), SAMPLE_REPORT)

    def test_unwritable_targets(self):
        # (case, how the target is made, what it holds before and after): each must give the
        # failure box, never "TOC saved!", leave the target as it was and no temporary file.
        def held_by_another_process(scenario, target):
            # Held open without sharing: the open to write into it is refused.
            with open(target, "wb") as old:
                old.write(OLDER_REPORT)
            self.assertEqual(scenario.start_helper("hold", windows_path(target), 120), "held=1")

        def linked_to_a_full_device(scenario, target):
            # The Save As dialog refuses Z:\dev\full itself, so a name in the folder leads there.
            # The save writes through the link into the device, which refuses the bytes.
            os.symlink("/dev/full", target)

        def state(target):
            if os.path.islink(target):
                return "link to " + os.readlink(target)
            with open(target, "rb") as kept:
                return kept.read()

        for case, make in (("held open without sharing", held_by_another_process),
                           ("linked to a full device", linked_to_a_full_device)):
            with self.subTest(case=case):
                scenario = self.start()
                scenario.get_toc()
                target = os.path.join(scenario.folder, "blocked.txt")
                make(scenario, target)
                before = (state(target), sorted(os.listdir(scenario.folder)))
                self.assertEqual(save(scenario, target), SAVE_FAILED, scenario.diagnostics())
                self.assertEqual((state(target), sorted(os.listdir(scenario.folder))), before,
                                 "the target unchanged, no temporary file beside it")
                self.assertTrue(stat.S_ISCHR(os.stat("/dev/full").st_mode))
                scenario.stop()


class SaveKeepsTheFileTest(ScenarioTest):
    """Saving over a file that is more than its bytes, from the window through the Save As
    dialog: the file stays what it was, a read-only one is refused, a folder too long for a
    temporary name still gets the report, and the data is flushed before it becomes the file."""

    def attrib(self, scenario, flags, target):
        """Sets DOS attributes with Wine's own attrib, which keeps them beside the file."""
        done = subprocess.run(["wine", "attrib"] + flags + [windows_path(target)], env=scenario.env(),
                              cwd=scenario.folder, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_older_file_stays_what_it_was(self):
        # (case, how the older file is made): each save over it shows "TOC saved!", and the
        # file is the same file after, with its mode, owner, attributes and names.
        def private(scenario, name):
            os.chmod(name, 0o600)

        def group_readable(scenario, name):
            os.chmod(name, 0o640)

        def another_owner(scenario, name):
            os.chown(name, 65534, 65534)

        def hidden_and_system(scenario, name):
            self.attrib(scenario, ["+h", "+s"], name)
            self.assertIn("user.DOSATTRIB", os.listxattr(name))

        scenario = self.start()
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        folder = scenario.folder
        for case, make in (("mode 0600", private), ("mode 0640", group_readable), ("another owner", another_owner),
                           ("hidden and system", hidden_and_system)):
            with self.subTest(case=case):
                target = os.path.join(folder, case.replace(" ", "-") + ".txt")
                with open(target, "wb") as old:
                    old.write(OLDER_LONGER)
                make(scenario, target)
                before = os.stat(target)
                attributes = os.getxattr(target, "user.DOSATTRIB") if case.startswith("hidden") else None
                self.assertEqual(save(scenario, target), SAVED, scenario.diagnostics())
                after = os.stat(target)
                self.assertEqual((after.st_ino, after.st_mode, after.st_uid, after.st_gid),
                                 (before.st_ino, before.st_mode, before.st_uid, before.st_gid))
                if attributes is not None:
                    self.assertEqual(os.getxattr(target, "user.DOSATTRIB"), attributes, "the attributes stay")
                with open(target, "rb") as saved:
                    self.assertEqual(saved.read(), SAMPLE_REPORT)
        with self.subTest(case="symbolic link"):
            elsewhere = os.path.join(scenario.root, "elsewhere.txt")
            with open(elsewhere, "wb") as old:
                old.write(OLDER_LONGER)
            link = os.path.join(folder, "link.txt")
            os.symlink(elsewhere, link)
            self.assertEqual(save(scenario, link), SAVED, scenario.diagnostics())
            self.assertEqual(os.readlink(link), elsewhere, "the link stays a link")
            with open(elsewhere, "rb") as saved:
                self.assertEqual(saved.read(), SAMPLE_REPORT, "the file it leads to holds the report")
        with self.subTest(case="second name"):
            first, second = os.path.join(folder, "first.txt"), os.path.join(folder, "second.txt")
            with open(first, "wb") as old:
                old.write(OLDER_LONGER)
            os.link(first, second)
            self.assertEqual(save(scenario, first), SAVED, scenario.diagnostics())
            for name in (first, second):
                with open(name, "rb") as saved:
                    self.assertEqual(saved.read(), SAMPLE_REPORT, name)
            self.assertEqual(os.stat(first).st_nlink, 2)
        self.assertEqual(temporary_files(folder), [])

    def test_read_only_file_is_refused(self):
        # Windows refuses to open it for writing; Wine run by root would write it.
        scenario = self.start()
        scenario.get_toc()
        target = os.path.join(scenario.folder, "read-only.txt")
        with open(target, "wb") as old:
            old.write(OLDER_REPORT)
        os.chmod(target, 0o444)
        before = os.stat(target)
        self.assertEqual(save(scenario, target), SAVE_FAILED, scenario.diagnostics())
        with open(target, "rb") as kept:
            self.assertEqual(kept.read(), OLDER_REPORT)
        after = os.stat(target)
        self.assertEqual((after.st_ino, after.st_mode, after.st_mtime_ns), (before.st_ino, before.st_mode,
                                                                            before.st_mtime_ns))
        self.assertEqual(temporary_files(scenario.folder), [])

    def test_folder_too_long_for_a_temporary_name(self):
        # A folder of 250 characters (more than MAX_PATH - 14, where Wine's GetTempFileNameA
        # makes a file under a cut name), while the file's own path fits MAX_PATH.
        scenario = self.start()
        scenario.get_toc()
        room = 250 - len(windows_path(scenario.folder) + "\\") - 1
        folder = os.path.join(scenario.folder, "f" * room)
        os.makedirs(folder)
        self.assertEqual(len(windows_path(folder) + "\\"), 250)
        target = os.path.join(folder, "r.txt")
        self.assertEqual(save(scenario, target), SAVED, scenario.diagnostics())
        with open(target, "rb") as saved:
            self.assertEqual(saved.read(), SAMPLE_REPORT)
        self.assertEqual(os.listdir(folder), ["r.txt"], "nothing left beside it")
        # Once more over the file now there: written in place.
        self.assertEqual(save(scenario, target), SAVED, scenario.diagnostics())
        self.assertEqual(os.listdir(folder), ["r.txt"])

    def test_data_is_flushed_before_it_becomes_the_file(self):
        # A trace of the program and its wineserver: a new name gets its bytes written and
        # flushed in a temporary file before the rename; an older file gets them written,
        # its end cut and the file flushed, with no rename at all.
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        scenario = self.start()
        scenario.get_toc()
        older = os.path.join(scenario.folder, "older.txt")
        with open(older, "wb") as old:
            old.write(OLDER_LONGER)
        new = os.path.join(scenario.folder, "new.txt")
        trace = os.path.join(scenario.root, "save.strace")
        pids = marked_processes("WINEPREFIX=" + scenario.prefix)  # the program, its wineserver
        self.assertTrue(pids)
        command = ["strace", "-f", "-y", "-qq", "-o", trace,
                   "-e", "trace=write,pwrite64,writev,pwritev,ftruncate,ftruncate64,fsync,fdatasync,"
                         "rename,renameat,renameat2,link,linkat"]
        for pid in pids:
            command += ["-p", str(pid)]
        with open(trace + ".err", "wb") as err:
            tracer = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        try:
            time.sleep(2)  # strace attaches before the saves
            self.assertIsNone(tracer.poll(), "strace could not attach")
            self.assertEqual(save(scenario, new), SAVED, scenario.diagnostics())
            self.assertEqual(save(scenario, older), SAVED, scenario.diagnostics())
        finally:
            tracer.send_signal(signal.SIGINT)
            tracer.wait(30)
        with open(trace, encoding="latin-1") as lines:
            calls = [re.sub(r"^\d+ +", "", line) for line in lines]

        def steps(path):
            """The traced calls that name path (through a file descriptor or as an argument;
            Wine names it through the prefix's dosdevices link)."""
            marks = (path + ">", path + '"')
            return [(n, line.split("(")[0]) for n, line in enumerate(calls) if any(m in line for m in marks)]

        renames = [(n, line) for n, line in enumerate(calls) if line.startswith("rename")]
        self.assertEqual(len(renames), 1, "one rename, of the new name's temporary file")
        n_rename, rename = renames[0]
        temp = re.search(r'"([^"]*omb[0-9A-Fa-f]+\.tmp)"', rename, re.IGNORECASE)
        self.assertIsNotNone(temp, rename)
        self.assertIn(new + '"', rename)
        temp_steps = [(n, name) for n, name in steps(temp.group(1)) if n < n_rename]
        writes = [n for n, name in temp_steps if "write" in name]
        flushes = [n for n, name in temp_steps if name in ("fsync", "fdatasync")]
        self.assertTrue(writes, temp_steps)
        self.assertTrue(flushes and max(writes) < min(flushes), "written, then flushed, then renamed: %s"
                        % temp_steps)
        older_steps = steps(older)
        writes = [n for n, name in older_steps if "write" in name]
        cuts = [n for n, name in older_steps if name.startswith("ftruncate")]
        flushes = [n for n, name in older_steps if name in ("fsync", "fdatasync")]
        self.assertTrue(writes and cuts and flushes, older_steps)
        self.assertTrue(max(writes) < min(cuts) and max(cuts) < min(flushes),
                        "written, then cut, then flushed: %s" % older_steps)
        with open(older, "rb") as saved:
            self.assertEqual(saved.read(), SAMPLE_REPORT)


class SmallFilesystemSaveTest(ScenarioTest):
    """Saving onto a real small filesystem (ext2, 1 KiB blocks, loop-mounted): a save that
    fails keeps the older file byte for byte and leaves no temporary file behind."""

    def small_filesystem(self, name, kib=256):
        """Mounts a fresh filesystem and returns its folder; it is unmounted and removed at
        the end of the test, also when the test fails. Skips when that cannot be done here."""
        if os.geteuid() != 0:
            self.skipTest("mounting a small filesystem needs root")
        for tool in ("mkfs.ext2", "mount", "umount", "chattr"):
            if shutil.which(tool) is None:
                self.skipTest("%s is not installed" % tool)
        base = os.path.join(suite.RIG.work_dir, "smallfs-" + name)
        image, folder = os.path.join(base, "fs.img"), os.path.join(base, "mnt")
        if os.path.ismount(folder):  # left by a run that was killed
            self.unmount(folder)
        shutil.rmtree(base, ignore_errors=True)
        os.makedirs(base)
        self.addCleanup(shutil.rmtree, base, True)
        os.makedirs(folder)
        with open(image, "wb") as blank:
            blank.truncate(kib * 1024)
        made = subprocess.run(["mkfs.ext2", "-q", "-F", "-b", "1024", "-m", "0", image],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if made.returncode != 0:
            self.skipTest("mkfs.ext2 failed: " + made.stderr.strip())
        mounted = subprocess.run(["mount", "-o", "loop", image, folder], capture_output=True, text=True,
                                 stdin=subprocess.DEVNULL)
        if mounted.returncode != 0:
            self.skipTest("cannot loop-mount a filesystem here: " + mounted.stderr.strip())
        self.addCleanup(self.unmount, folder)
        return folder

    @staticmethod
    def closed_folder(folder, older):
        """A folder in folder that takes no new file (immutable), holding report.txt with the
        older bytes: (the folder, report.txt)."""
        closed = os.path.join(folder, "closed")
        os.makedirs(closed)
        target = os.path.join(closed, "report.txt")
        with open(target, "wb") as old:
            old.write(older)
        subprocess.run(["chattr", "+i", closed], check=True, stdin=subprocess.DEVNULL)
        return closed, target

    @staticmethod
    def unmount(folder):
        for root, dirs, _ in os.walk(folder):
            for name in dirs:
                subprocess.run(["chattr", "-i", os.path.join(root, name)], capture_output=True,
                               stdin=subprocess.DEVNULL)
        if subprocess.run(["umount", folder], capture_output=True, stdin=subprocess.DEVNULL).returncode != 0:
            # Still busy (a process that the test left behind): detach it now, gone when freed.
            subprocess.run(["umount", "-l", folder], check=True, stdin=subprocess.DEVNULL)

    @staticmethod
    def fill(path):
        """Writes path until the filesystem refuses more: ENOSPC."""
        with open(path, "wb", buffering=0) as filler:
            try:
                while True:
                    filler.write(b"\0" * 1024)
            except OSError:
                pass
            for size in (512, 256, 128, 64, 32, 16, 8, 4, 2, 1):
                try:
                    filler.write(b"\0" * size)
                except OSError:
                    pass

    def test_full_filesystem_keeps_the_older_file(self):
        # (case, how the folder is made full): the blocks alone, or the folder's names too.
        # The older file is shorter than the report, so the write into it runs out of room
        # part-way, and the older bytes and length are put back.
        def blocks_only(folder):
            self.fill(os.path.join(folder, "filler"))

        def names_too(folder):
            self.fill(os.path.join(folder, "filler"))
            number = 0
            while True:
                try:
                    open(os.path.join(folder, "name%04d" % number), "wb").close()
                except OSError:
                    break
                number += 1

        for number, (case, make_full) in enumerate((("blocks full", blocks_only),
                                                     ("blocks and names full", names_too))):
            with self.subTest(case=case):
                try:
                    folder = self.small_filesystem("full%d" % number)
                    target = os.path.join(folder, "report.txt")
                    with open(target, "wb") as old:
                        old.write(OLDER_REPORT)
                    make_full(folder)
                    before = sorted(os.listdir(folder))
                    scenario = self.start(long_disc_fixture(99))
                    self.assertEqual(scenario.get_toc(), long_disc_report(99))
                    self.assertEqual(save(scenario, target), SAVE_FAILED, scenario.diagnostics())
                    scenario.stop()
                    with open(target, "rb") as kept:
                        self.assertEqual(kept.read(), OLDER_REPORT)
                    self.assertEqual(sorted(os.listdir(folder)), before, "no temporary file left")
                finally:
                    self.doCleanups()  # the program ended, then the filesystem unmounted

    def test_closed_folder_on_a_full_disk_keeps_the_older_file(self):
        # A folder that takes no new file on a full disk, and a report longer than the older
        # file: the disk fills part-way through the write in place, and the older file gets
        # its bytes and its length back.
        folder = self.small_filesystem("closedfull")
        closed, target = self.closed_folder(folder, OLDER_REPORT)
        self.fill(os.path.join(folder, "filler"))
        scenario = self.start(long_disc_fixture(99))
        self.assertEqual(scenario.get_toc(), long_disc_report(99))
        self.assertGreater(len(long_disc_report(99)), len(OLDER_REPORT))
        self.assertEqual(save(scenario, target), SAVE_FAILED, scenario.diagnostics())
        with open(target, "rb") as kept:
            self.assertEqual(kept.read(), OLDER_REPORT)
        self.assertEqual(os.listdir(closed), ["report.txt"])

    def test_folder_without_new_files_writes_the_target_itself(self):
        # An immutable folder takes no new file (Wine answers GetTempFileNameA with a number
        # and error 5), while its files can still be written: the save writes the older
        # file in place.
        closed, target = self.closed_folder(self.small_filesystem("closed"), OLDER_LONGER)
        scenario = self.start()
        scenario.get_toc()
        self.assertEqual(save(scenario, target), SAVED, scenario.diagnostics())
        with open(target, "rb") as saved:
            self.assertEqual(saved.read(), SAMPLE_REPORT)
        self.assertEqual(os.listdir(closed), ["report.txt"])


DISC_3_TO_5 = (((3, "audio", 1000), (4, "audio", 20517), (5, "data", 47311)), 98765)

# Longer, from 1, and at other addresses than DISC_3_TO_5 on every track: a line left of it shows.
DISC_1_TO_8 = (((1, "audio", 0), (2, "audio", 12345), (3, "data", 23456), (4, "audio", 34567),
                (5, "audio", 45678), (6, "data", 56789), (7, "audio", 67890), (8, "data", 78901)), 90123)


class FirstTrackTest(ScenarioTest):
    """Discs numbered from a first track above 1 show and save their own tracks alone,
    on the ASPI transport (test ASPI library) and on the pass-through transport (SG_IO library)."""

    def assertSavedAsShown(self, scenario, expected, name):
        shown = scenario.toc_text()
        self.assertEqual(shown, expected)
        target = os.path.join(scenario.folder, name)
        scenario.click(SAVE_TOC)
        scenario.save_as(windows_path(target))
        # The count is of the characters written before the text mode's CR.
        written = len(expected) - expected.count(b"\r\n")
        self.assertEqual(scenario.message_box()[:2], ("Success", "TOC saved! %d bytes written." % written))
        with open(target, "rb") as saved:
            self.assertEqual(saved.read(), shown, "the file equals the text box")

    def test_expected_report_of_the_sample_disc_is_what_the_program_shows(self):
        scenario = self.start()
        self.assertEqual(scenario.get_toc(), disc_report(SAMPLE_DISC))

    def test_disc_from_track_3(self):
        for transport, drives, aspi in TRANSPORTS:
            with self.subTest(transport=transport):
                scenario = self.start(drives(DISC_3_TO_5), aspi=aspi)
                self.assertEqual(scenario.get_toc(), disc_report(DISC_3_TO_5), scenario.diagnostics())
                self.assertSavedAsShown(scenario, disc_report(DISC_3_TO_5), "from3.txt")
                scenario.stop()

    def test_disc_from_track_3_after_longer_disc_from_1(self):
        for transport, drives, aspi in TRANSPORTS:
            with self.subTest(transport=transport):
                scenario = self.start(drives(DISC_1_TO_8, DISC_3_TO_5), aspi=aspi)
                longer = disc_report(DISC_1_TO_8)
                self.assertEqual(scenario.get_toc(), longer, scenario.diagnostics())
                self.assertSavedAsShown(scenario, longer, "from1.txt")
                scenario.robot("select", 1)
                shown = scenario.get_toc()
                for line in longer.splitlines(keepends=True):
                    self.assertNotIn(line, shown, "a line of the disc read before")
                self.assertEqual(shown, disc_report(DISC_3_TO_5))
                self.assertSavedAsShown(scenario, disc_report(DISC_3_TO_5), "from3.txt")
                scenario.robot("select", 0)
                self.assertEqual(scenario.get_toc(), longer, "the longer disc again, whole")
                scenario.stop()


if __name__ == "__main__":
    sys.exit(suite.main(sys.modules[__name__]))
