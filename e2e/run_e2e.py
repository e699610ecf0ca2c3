#!/usr/bin/env python3
"""End-to-end scenarios of Ombrix under Wine, as the user sees them.

Usage (CTest passes these; each also reads an OMBRIX_E2E_* variable):
  run_e2e.py --exe ombrix.exe --robot robot.exe --dll-dir DIR [--sgio-lib SO] [--probe EXE] [--fixtures DIR]
             [--work DIR] [--screenshot PNG] [--docs-screenshot PNG]
             [--make-template | --remove-template | --use-template] [unittest args]

Without --work everything lives in a temporary folder that is removed at the
end. With --work the template prefix lives there (made on first use), so
several runs can share it.
"""

import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import program_copies  # noqa: E402
import wine_rig  # noqa: E402
from wine_rig import windows_path  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CONFIG = None
RIG = None

GET_TOC, SAVE_TOC, EXIT = 5, 6, 7
IDOK, IDCANCEL = 1, 2

# The report of the sample disc, as the text box shows it: 143 characters.
SAMPLE_REPORT = (b"Track (01)\taudio\t00:02:00\tLBA=000000\r\n"
                 b"Track (02)\taudio\t04:12:15\tLBA=018765\r\n"
                 b"Track (03)\tdata\t09:11:55\tLBA=041230\r\n"
                 b"Leadout: 49:30:06\tLBA 222606\r\n")
# Drive Q of three_drives.fixture: one data track.
DISC_Q_REPORT = (b"Track (01)\tdata\t00:02:00\tLBA=000000\r\n"
                 b"Leadout: 66:42:00\tLBA 300000\r\n")

NO_DATA = ("Error", "There is no TOC data to save.")
SAVE_FAILED = ("Error", "Failure to save TOC. No bytes written...")
# An older report that a failed save must leave byte for byte.
OLDER_REPORT = b"an older report\r\n" + SAMPLE_REPORT
INIT_FAILED = ("Initialization Error", "Failed initializing ASPI layer.")


def drive_label(number, name):
    return "%02d) %s" % (number, name)


def acme_name(product, revision="1.00"):
    """A 36-byte INQUIRY identification: vendor 8, product 16, revision 4, blank-filled."""
    return "ACME    " + product.ljust(16) + revision


def sample_disc_lines():
    """The statements of sample_disc.fixture that describe its disc, for another drive to hold it."""
    with open(os.path.join(HERE, "fixtures", "sample_disc.fixture")) as sample:
        return [line for line in sample.read().splitlines() if line.split()[:1] in (["track"], ["leadout"])]


def drives_fixture(count, disc_at=None):
    """count CD-ROM drives at consecutive targets of as many adapters as needed, without discs
    but for index disc_at, which holds the sample disc."""
    adapters = (count + 63) // 64
    lines = ["support 01 %d" % adapters]
    for index in range(count):
        address = index % 64
        lines.append("device %d %d %d" % (index // 64, address // 8, address % 8))
        lines.append("name " + acme_name("DRIVE %02d" % (index + 1)))
        if index == disc_at:
            lines.extend(sample_disc_lines())
        else:
            lines.append("no_disc")
    return "\n".join(lines) + "\n"


def temporary_files(folder):
    """The program's temporary files (GetTempFileNameA with the prefix "omb") in folder."""
    return sorted(name for name in os.listdir(folder) if re.fullmatch(r"(?i)omb[0-9a-f]{1,4}\.tmp", name))


def read_toc_requests(scenario):
    return [line for line in scenario.requests() if " cmd=02 " in line and " cdb=43" in line]


def detach_lines(scenario):
    return [line for line in scenario.log_lines() if line.startswith("DllMain detach")]


class ScenarioTest(unittest.TestCase):
    """Starts scenarios on the shared rig and always ends them."""

    def start(self, fixture="sample_disc.fixture", wait=True, **options):
        scenario = RIG.scenario(self.id().split(".")[-1], fixture=fixture, **options)
        self.addCleanup(scenario.stop)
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


class DriveListTest(ScenarioTest):
    """The drive list filled at start-up."""

    def test_three_drives_in_device_order_first_selected(self):
        scenario = self.start("three_drives.fixture")
        labels, selection = scenario.drive_list()
        self.assertEqual(labels, [drive_label(1, acme_name("DRIVE P")),
                                  drive_label(2, acme_name("DRIVE Q", "2.00")),
                                  drive_label(3, acme_name("DRIVE R", "3.00"))])
        self.assertEqual(selection, 0)
        self.assertEqual(scenario.robot("list").text("field"), labels[0])
        # Every address of both adapters was asked for its type.
        device_type_requests = [line for line in scenario.requests() if " cmd=01 " in line]
        self.assertEqual(len(device_type_requests), 2 * 64)
        inquiries = [line for line in scenario.requests() if " cdb=12" in line]
        self.assertEqual(len(inquiries), 3)
        for line in inquiries:
            self.assertIn(" flags=08 buflen=36 ", line)
            self.assertIn(" cdb=120000002400 ", line)

    def test_second_item_reads_device_one(self):
        scenario = self.start("three_drives.fixture")
        scenario.robot("select", 1)
        self.assertEqual(scenario.get_toc(), DISC_Q_REPORT)
        self.assertIn(" ha=0 target=1 lun=1 ", read_toc_requests(scenario)[-1])

    def test_more_than_nine_drives_in_order(self):
        # Device index 9 (label 10) holds the disc: the tenth item must be it.
        scenario = self.start(drives_fixture(12, disc_at=9))
        labels, selection = scenario.drive_list()
        self.assertEqual(labels, [drive_label(i + 1, acme_name("DRIVE %02d" % (i + 1))) for i in range(12)])
        self.assertEqual(selection, 0)
        scenario.robot("select", 9)
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        self.assertIn(" ha=0 target=1 lun=1 ", read_toc_requests(scenario)[-1])

    def test_at_most_26_drives(self):
        scenario = self.start(drives_fixture(28))
        labels, _ = scenario.drive_list()
        self.assertEqual(labels, [drive_label(i + 1, acme_name("DRIVE %02d" % (i + 1))) for i in range(26)])

    def test_labels_from_inquiry_answers(self):
        scenario = self.start("names.fixture")
        labels, _ = scenario.drive_list()
        expected = [
            drive_label(1, acme_name("PLAIN NAME")),       # 28 characters
            drive_label(2, ""),                             # error, no data
            drive_label(3, "ME    SKIP            1.00"),   # control bytes skipped
            drive_label(4, "ACME"),                         # ends at the first NUL
            drive_label(5, acme_name("LATE ANSWER", "4.00")),  # completed on another thread
        ]
        self.assertEqual(labels, expected)


class GetTocTest(ScenarioTest):
    """"Get TOC Info" and the text box."""

    def test_sample_disc_report(self):
        for completion in ("pending 20", "immediate"):
            with self.subTest(completion=completion):
                with open(RIG.fixture_path("sample_disc.fixture")) as source:
                    text = source.read().replace("completion pending 20", "completion " + completion)
                scenario = self.start(text)
                self.assertEqual(scenario.toc_text(), b"", "empty before the first read")
                shown = scenario.get_toc()
                self.assertEqual(shown, SAMPLE_REPORT)
                self.assertEqual(len(shown), 143)
                self.assertEqual(scenario.get_toc(), SAMPLE_REPORT, "second press, same report")
                for line in read_toc_requests(scenario):
                    self.assertIn(" flags=48 buflen=1024 senselen=14 cdblen=12 cdb=430000000000000400000000 "
                                  "postproc=1 ", line)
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

    def save(self, scenario, name):
        scenario.click(SAVE_TOC)
        scenario.save_as(name)
        return scenario.message_box()[:2]

    def test_before_any_read(self):
        scenario = self.start()
        scenario.click(SAVE_TOC)
        self.assertMessageBox(scenario, NO_DATA)
        self.assertNoDialog(scenario)

    def test_after_read_file_equals_text(self):
        scenario = self.start()
        shown = scenario.get_toc()
        target = os.path.join(scenario.folder, "report.txt")
        self.assertEqual(self.save(scenario, windows_path(target)), ("Success", "TOC saved! 139 bytes written."))
        with open(target, "rb") as saved:
            self.assertEqual(saved.read(), shown)
        self.assertEqual(os.path.getsize(target), 143)
        # Saving the same name again writes the same bytes.
        self.assertEqual(self.save(scenario, windows_path(target)), ("Success", "TOC saved! 139 bytes written."))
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
        self.assertEqual(self.save(scenario, windows_path(os.path.join(scenario.folder, "toc")))[0], "Success")
        self.assertFalse(os.path.exists(os.path.join(scenario.folder, "toc")))
        with open(os.path.join(scenario.folder, "toc.txt"), "rb") as saved:
            self.assertEqual(saved.read(), SAMPLE_REPORT)

    def test_longer_existing_file_replaced(self):
        scenario = self.start()
        scenario.get_toc()
        target = os.path.join(scenario.folder, "old.txt")
        with open(target, "wb") as old:
            old.write(b"an older and much longer file\r\n" * 64)
        self.assertEqual(self.save(scenario, windows_path(target))[0], "Success")
        self.assertNoDialog(scenario)  # no question before replacing
        with open(target, "rb") as saved:
            self.assertEqual(saved.read(), SAMPLE_REPORT)
        self.assertEqual(temporary_files(scenario.folder), [])

    def test_cancelled_dialog_shows_nothing(self):
        scenario = self.start()
        scenario.get_toc()
        scenario.click(SAVE_TOC)
        scenario.robot("saveas-cancel", wine_rig.WAIT_MS)
        self.assertNoDialog(scenario)
        self.assertEqual(scenario.toc_text(), SAMPLE_REPORT)

    def test_unwritable_targets(self):
        # (case, how the target is made, what it holds before and after): each must give the
        # failure box, never "TOC saved!", leave the target as it was and no temporary file.
        def held_by_another_process(scenario, target):
            # Wine refuses to put the new file in place of one held open without sharing (error 5).
            with open(target, "wb") as old:
                old.write(OLDER_REPORT)
            self.assertEqual(scenario.start_helper("hold", windows_path(target), 120), "held=1")

        def linked_to_a_full_device(scenario, target):
            # The Save As dialog refuses Z:\dev\full itself, so a name in the folder leads there.
            # Wine refuses to put a file in place of a name that leads to a device (error 5).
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
                self.assertEqual(self.save(scenario, windows_path(target)), SAVE_FAILED, scenario.diagnostics())
                self.assertEqual((state(target), sorted(os.listdir(scenario.folder))), before,
                                 "the target unchanged, no temporary file beside it")
                self.assertTrue(stat.S_ISCHR(os.stat("/dev/full").st_mode))
                scenario.stop()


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
        base = os.path.join(RIG.work_dir, "smallfs-" + name)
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

    def save(self, scenario, target):
        scenario.click(SAVE_TOC)
        scenario.save_as(windows_path(target))
        return scenario.message_box()[:2]

    def test_full_filesystem_keeps_the_older_file(self):
        # (case, how the folder is made full): the blocks alone, so the temporary file is
        # made and its bytes refused; or the folder too, so not even the empty file is made
        # (Wine: error 112, the disk is full, which never leads to writing the target itself).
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
                    self.assertEqual(self.save(scenario, target), SAVE_FAILED, scenario.diagnostics())
                    scenario.stop()
                    with open(target, "rb") as kept:
                        self.assertEqual(kept.read(), OLDER_REPORT)
                    self.assertEqual(sorted(os.listdir(folder)), before, "no temporary file left")
                finally:
                    self.doCleanups()  # the program ended, then the filesystem unmounted

    def test_folder_without_new_files_writes_the_target_itself(self):
        # An immutable folder takes no new file (Wine answers GetTempFileNameA with a number
        # and error 5), while its files can still be written: the save writes the target
        # itself, as it did before it went through a temporary file.
        folder = self.small_filesystem("closed")
        closed = os.path.join(folder, "closed")
        os.makedirs(closed)
        target = os.path.join(closed, "report.txt")
        with open(target, "wb") as old:
            old.write(b"an older and much longer file\r\n" * 64)
        subprocess.run(["chattr", "+i", closed], check=True, stdin=subprocess.DEVNULL)
        scenario = self.start()
        scenario.get_toc()
        self.assertEqual(self.save(scenario, target), ("Success", "TOC saved! 139 bytes written."),
                         scenario.diagnostics())
        with open(target, "rb") as saved:
            self.assertEqual(saved.read(), SAMPLE_REPORT)
        self.assertEqual(os.listdir(closed), ["report.txt"])


class StartupFailureTest(ScenarioTest):
    """Start-ups that fail: the box first, then a usable empty dialog."""

    def test_bad_aspi_status(self):
        # With and without CD-ROM drive letters: a bad status never falls back.
        for letters in ((), ("d",)):
            with self.subTest(cdrom_letters=letters):
                scenario = self.start("bad_status.fixture", wait=False, cdrom_letters=letters)
                self.assertMessageBox(scenario, INIT_FAILED, main_visible=False)
                scenario.wait_window()
                self.assertEqual(scenario.drive_list(), ([], -1))
                self.assertEqual(scenario.get_toc(), b"")
                self.assertNoDialog(scenario)
                scenario.click(SAVE_TOC)
                self.assertMessageBox(scenario, NO_DATA)
                self.assertEqual(scenario.requests(), [], "no request after a bad status")
                self.exit_program(scenario)
                self.assertLibraryReleasedOnce(scenario)
                self.assertNotIn(b"CD-ROM device not found", scenario.program_stdout())
                scenario.stop()

    def test_no_device_anywhere(self):
        scenario = self.start(None, wait=False, aspi=False)
        self.assertMessageBox(scenario, INIT_FAILED, main_visible=False)
        scenario.wait_window()
        self.assertEqual(scenario.drive_list(), ([], -1))
        self.exit_program(scenario)
        self.assertEqual(scenario.program_stdout().count(b"CDIF_Init: CD-ROM device not found."), 1)


class PassThroughTest(ScenarioTest):
    """The pass-through transport over Wine's CD-ROM drive letters."""

    def test_aspi_disabled_letters_listed(self):
        scenario = self.start(None, aspi=False, cdrom_letters=("d", "e"))
        # Wine's pass-through fails on these stand-in devices, so the names are empty.
        self.assertEqual(scenario.drive_list(), (["01) ", "02) "], 0))
        self.assertEqual(scenario.get_toc(), b"")
        self.exit_program(scenario)

    def test_library_without_cdrom_falls_back(self):
        # (fixture, whether the support information is asked for)
        cases = (("no_cdrom.fixture", True), ("missing_send.fixture", False), ("missing_info.fixture", False))
        for fixture, asks_support in cases:
            with self.subTest(fixture=fixture):
                scenario = self.start(fixture, cdrom_letters=("d",))
                self.assertEqual(scenario.drive_list(), (["01) "], 0))
                self.assertEqual(scenario.get_toc(), b"")
                lines = scenario.log_lines()
                self.assertEqual(any(line.startswith("GetASPI32SupportInfo") for line in lines), asks_support)
                self.assertFalse(any(" cmd=02 " in line for line in scenario.requests()),
                                 "no SCSI command over ASPI with the pass-through transport")
                self.assertEqual(detach_lines(scenario), [], "the library stays loaded until the end")
                self.exit_program(scenario)
                self.assertLibraryReleasedOnce(scenario)
                scenario.stop()


SGIO_REQUEST = re.compile(r"^SG_IO drive=(?P<drive>[A-Z]) file=\S+ cdb=(?P<cdb>[0-9a-f]*) cmd_len=(?P<cmd_len>\d+) "
                          r"dxfer_len=(?P<dxfer_len>\d+) dir=(?P<dir>\S+) buf=0x[0-9a-f]{8} ret=(?P<ret>-?\d+) "
                          r"bytes=\d+ status=(?P<status>[0-9a-f]{2}) sense=(?P<sense>\d+)$")
# The command blocks as the drive receives them, and what the program asks for with each.
READ_TOC_REQUEST = {"cdb": "430000000000000400000000", "cmd_len": "12", "dxfer_len": "1024", "dir": "from_dev"}
INQUIRY_REQUEST = {"cdb": "120000002400", "cmd_len": "6", "dxfer_len": "512", "dir": "from_dev"}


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


def pass_through_disc(*extra):
    """Drive D on the pass-through transport holding the sample disc, with more statements for it."""
    lines = ["drive d d.dev", "name " + SAMPLE_NAME] + sample_disc_lines() + list(extra)
    return "\n".join(lines) + "\n"


class PassThroughDriveTest(ScenarioTest):
    """The pass-through transport read for real: CD-ROM drive letters whose requests reach
    simulated drives (the SG_IO library), with no ASPI library."""

    def start_drives(self, fixture="pass_through.fixture"):
        return self.start(fixture, aspi=False)

    def assertRequestsAre(self, requests, expected):
        for request in requests:
            fields = {key: request[key] for key in expected}
            self.assertEqual(fields, expected, request.string)

    def test_drive_names_in_list(self):
        # F's INQUIRY fails after E's named E: F's label must not show E's name.
        scenario = self.start_drives()
        self.assertEqual(scenario.drive_list(), ([drive_label(1, SAMPLE_NAME), drive_label(2, acme_name("EMPTY DRIVE")),
                                                  drive_label(3, "")], 0))
        inquiries = [r for r in sgio_requests(scenario) if r["cdb"].startswith("12")]
        self.assertEqual(summary(inquiries), [("D", "12", 0, "00"), ("E", "12", 0, "00"), ("F", "12", -1, "00")])
        self.assertRequestsAre(inquiries, INQUIRY_REQUEST)

    def test_report_byte_for_byte(self):
        scenario = self.start_drives()
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        self.assertEqual(len(scenario.get_toc()), 143)
        # E holds no disc; F's driver refuses every request.
        for item in (1, 2):
            scenario.robot("select", item)
            self.assertEqual(scenario.get_toc(), b"", "drive %d" % (item + 1))
        scenario.robot("select", 0)
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT, "back on the disc")
        self.assertNoDialog(scenario)

    def test_requests_as_the_drive_receives_them(self):
        scenario = self.start_drives()
        # Start-up: each drive's READ TOC (three attempts without a disc, each carried out
        # with CHECK CONDITION and the sense bytes; three refused by F's driver), then its INQUIRY.
        self.assertEqual(summary(sgio_requests(scenario)),
                         [("D", "43", 0, "00"), ("D", "12", 0, "00")]
                         + [("E", "43", 0, "02")] * 3 + [("E", "12", 0, "00")]
                         + [("F", "43", -1, "00")] * 3 + [("F", "12", -1, "00")])
        self.assertEqual([r["sense"] for r in sgio_requests(scenario) if r["drive"] == "E"], ["18", "18", "18", "0"])
        before = len(sgio_requests(scenario))
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        press = sgio_requests(scenario)[before:]
        self.assertEqual(summary(press), [("D", "43", 0, "00")])
        self.assertRequestsAre([r for r in sgio_requests(scenario) if r["cdb"].startswith("43")], READ_TOC_REQUEST)

    def test_failed_read_toc_is_retried(self):
        # Start-up's three attempts use up three failures; the press meets the fourth.
        scenario = self.start_drives(pass_through_disc("toc_check 4 02 04 01"))
        self.assertEqual(scenario.drive_list(), ([drive_label(1, SAMPLE_NAME)], 0))
        before = len(sgio_requests(scenario))
        self.assertEqual(summary(sgio_requests(scenario)), [("D", "43", 0, "02")] * 3 + [("D", "12", 0, "00")])
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        self.assertEqual(summary(sgio_requests(scenario)[before:]), [("D", "43", 0, "02"), ("D", "43", 0, "00")])

    def test_refused_read_toc_is_retried(self):
        # The driver refuses start-up's three attempts (a transport failure: ioctl -1); the
        # INQUIRY and the press get through.
        scenario = self.start_drives(pass_through_disc("driver_refuses 3"))
        self.assertEqual(scenario.drive_list(), ([drive_label(1, SAMPLE_NAME)], 0))
        self.assertEqual(summary(sgio_requests(scenario)), [("D", "43", -1, "00")] * 3 + [("D", "12", 0, "00")])
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)

    def test_drive_without_disc(self):
        scenario = self.start_drives()
        scenario.robot("select", 1)
        before = len(sgio_requests(scenario))
        self.assertEqual(scenario.get_toc(), b"")
        self.assertEqual(summary(sgio_requests(scenario)[before:]), [("E", "43", 0, "02")] * 3)
        self.assertNoDialog(scenario)
        scenario.click(SAVE_TOC)
        self.assertMessageBox(scenario, NO_DATA)

    def test_slow_drive_with_good_status_counts(self):
        scenario = self.start_drives(pass_through_disc("completion pending 300"))
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        self.assertEqual(summary(sgio_requests(scenario))[-1], ("D", "43", 0, "00"))


# ---- drives that fail READ TOC as real ones do, on both transports ----

def one_drive(aspi, *extra):
    """One drive named SAMPLE_NAME, the ASPI device 0 1 0 or the pass-through drive D, with
    more statements for it (its disc among them, if any)."""
    head = ["support 01 1", "device 0 1 0"] if aspi else ["drive d d.dev"]
    return "\n".join(head + ["name " + SAMPLE_NAME] + list(extra)) + "\n"


class DriveStateTest(ScenarioTest):
    """A drive without a disc, with a disc just changed, or spinning up answers READ TOC with
    CHECK CONDITION and sense data: the test ASPI library ends the request with SS_ERR, the
    SG_IO library as Linux's sg driver does (carried out: ioctl 0, status 02, the sense bytes),
    which Wine's DeviceIoControl hands on as TRUE with ScsiStatus 2. Either way it is a failed
    read; only GOOD brings a report."""

    def toc_reads(self, scenario, aspi):
        if aspi:
            return len(read_toc_requests(scenario))
        return len([r for r in sgio_requests(scenario) if r["cdb"].startswith("43")])

    def press(self, scenario, aspi):
        """The text box after "Get TOC Info", and the READ TOC requests of the press."""
        before = self.toc_reads(scenario, aspi)
        shown = scenario.get_toc()
        return shown, self.toc_reads(scenario, aspi) - before

    def on_each_transport(self, check, *extra):
        """check(scenario, aspi) with the drive of extra on the ASPI and on the pass-through transport."""
        for transport, _, aspi in TRANSPORTS:
            with self.subTest(transport=transport):
                scenario = self.start(one_drive(aspi, *extra), aspi=aspi)
                check(scenario, aspi)
                scenario.stop()

    def test_drive_without_disc(self):
        def check(scenario, aspi):
            self.assertEqual(scenario.drive_list(), ([drive_label(1, SAMPLE_NAME)], 0), "INQUIRY needs no disc")
            for press in (1, 2):
                self.assertEqual(self.press(scenario, aspi), (b"", 3), "press %d" % press)
            self.assertNoDialog(scenario)
            scenario.click(SAVE_TOC)
            self.assertMessageBox(scenario, NO_DATA)
        self.on_each_transport(check, "no_disc")

    def test_changed_disc_shows_its_report_on_the_first_press(self):
        # Start-up's READ TOC and INQUIRY are the drive's first two commands; the disc is changed
        # after them, so the press meets UNIT ATTENTION once and reads on its second attempt.
        def check(scenario, aspi):
            self.assertEqual(self.press(scenario, aspi), (SAMPLE_REPORT, 2), scenario.diagnostics())
        self.on_each_transport(check, *sample_disc_lines(), "disc_changed 2")

    def test_becoming_ready_drive(self):
        # Spinning up for its first seven commands: start-up's three READ TOC and its INQUIRY
        # (answered all the same), then the first press's three.
        def check(scenario, aspi):
            self.assertEqual(scenario.drive_list(), ([drive_label(1, SAMPLE_NAME)], 0))
            self.assertEqual(self.press(scenario, aspi), (b"", 3), "first press")
            self.assertEqual(self.press(scenario, aspi), (SAMPLE_REPORT, 1), "next press")
        self.on_each_transport(check, *sample_disc_lines(), "becoming_ready 7")

    def test_inquiry_with_check_condition(self):
        # The ASPI road builds the label whatever the status, from the bytes the drive still
        # sent; the pass-through leaves the list's emptied label as it was.
        def check(scenario, aspi):
            self.assertEqual(scenario.drive_list(), ([drive_label(1, SAMPLE_NAME if aspi else "")], 0))
            self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        self.on_each_transport(check, *sample_disc_lines(), "inquiry_check 04 44 00")


# ---- discs whose first track is above 1, on both transports ----

def msf_text(lba):
    v = lba + 150
    return "%02d:%02d:%02d" % (v // 4500, v % 4500 // 75, v % 75)


def disc_report(disc):
    """The text box's report of a disc given as ((number, kind, LBA) of each track, lead-out LBA)."""
    tracks, leadout = disc
    lines = ["Track (%02d)\t%s\t%s\tLBA=%06d\r\n" % (number, kind, msf_text(lba), lba) for number, kind, lba in tracks]
    lines.append("Leadout: %s\tLBA %06d\r\n" % (msf_text(leadout), leadout))
    return "".join(lines).encode("latin-1")


def disc_statements(disc):
    tracks, leadout = disc
    return ["track %d %s %d" % track for track in tracks] + ["leadout %d" % leadout]


SAMPLE_DISC = (((1, "audio", 0), (2, "audio", 18765), (3, "data", 41230)), 222606)
DISC_3_TO_5 = (((3, "audio", 1000), (4, "audio", 20517), (5, "data", 47311)), 98765)
# Longer, from 1, and at other addresses than DISC_3_TO_5 on every track: a line left of it shows.
DISC_1_TO_8 = (((1, "audio", 0), (2, "audio", 12345), (3, "data", 23456), (4, "audio", 34567),
                (5, "audio", 45678), (6, "data", 56789), (7, "audio", 67890), (8, "data", 78901)), 90123)


def aspi_drives(*discs):
    """One ASPI CD-ROM device per disc, at targets 1, 2, ... of adapter 0."""
    lines = ["support 01 1"]
    for index, disc in enumerate(discs):
        lines += ["device 0 %d 0" % (index + 1), "name " + acme_name("DRIVE %d" % (index + 1))]
        lines += disc_statements(disc)
    return "\n".join(lines) + "\n"


def pass_through_drives(*discs):
    """One pass-through drive per disc, at letters D, E, ..."""
    lines = []
    for index, disc in enumerate(discs):
        letter = chr(ord("d") + index)
        lines += ["drive %s %s.dev" % (letter, letter), "name " + acme_name("DRIVE %d" % (index + 1))]
        lines += disc_statements(disc)
    return "\n".join(lines) + "\n"


# (transport, fixture of drives holding the discs given, whether the ASPI library is there)
TRANSPORTS = (("ASPI", aspi_drives, True), ("pass-through", pass_through_drives, False))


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


# ---- data buffers on a 16-byte boundary, whatever the caller's stack ----

STACK_OFFSETS = (0, 4, 8, 12)
PROBE_STEP = re.compile(r"^step offset=(?P<offset>\d+) call_esp=0x(?P<call_esp>[0-9a-f]{8}) "
                        r"select=(?P<select>-?\d+) name=(?P<name>[0-9a-f]*) report=(?P<report>[0-9a-f]*)$")
PROBE_LOCAL = re.compile(r"^local offset=(?P<offset>\d+) address=0x(?P<address>[0-9a-f]{8})$")
PROBE_IOCTL = re.compile(r"^ioctl opcode=(?P<opcode>[0-9a-f]{2}) length=\d+ buffer=0x(?P<buffer>[0-9a-f]{8})$")
# The opcode and the data buffer of a command in the ASPI library's and the SG_IO library's logs.
LOGGED_BUFFER = re.compile(r" cdb=(?P<opcode>[0-9a-f]{2})[0-9a-f]* .* buf=0x(?P<buffer>[0-9a-f]{8})( |$)")


def logged_buffers(lines):
    """(opcode, buffer address) of each command with data that a drive received, in order."""
    buffers = []
    for line in lines:
        match = LOGGED_BUFFER.search(line)
        if match is not None:
            buffers.append((match["opcode"], int(match["buffer"], 16)))
    return buffers


class BufferAlignmentTest(ScenarioTest):
    """The READ TOC and INQUIRY data buffers reach the drive on a 16-byte boundary when
    the interface is called from a stack 0, 4, 8 or 12 bytes off one (alignment_probe.exe),
    and both commands still succeed."""

    def run_probe(self, fixture, aspi):
        self.assertTrue(CONFIG.probe, "run_e2e.py --probe alignment_probe.exe is needed")
        scenario = RIG.scenario(self.id().split(".")[-1], fixture=fixture, aspi=aspi)
        self.addCleanup(scenario.stop)
        scenario.prepare()
        returncode, output = scenario.run_console(CONFIG.probe)
        lines = output.decode("latin-1").splitlines()
        self.assertEqual(returncode, 0, "\n".join(lines) + "\n" + scenario.diagnostics())
        return scenario, lines

    def check_steps(self, lines, transport):
        self.assertEqual([line for line in lines if line.startswith("init ")],
                         ["init ok=1 transport=%s devices=1 hook=1" % transport])
        steps = [PROBE_STEP.match(line) for line in lines if line.startswith("step ")]
        locals_ = [PROBE_LOCAL.match(line) for line in lines if line.startswith("local ")]
        self.assertNotIn(None, steps + locals_, "\n".join(lines))
        self.assertEqual([int(step["offset"]) for step in steps], list(STACK_OFFSETS))
        self.assertEqual([int(local["offset"]) for local in locals_], list(STACK_OFFSETS))
        for step, local in zip(steps, locals_):
            offset = int(step["offset"])
            with self.subTest(offset=offset):
                self.assertEqual(int(step["call_esp"], 16) % 16, -offset % 16, "stack pointer at the call")
                # A callee's local lies as far below its place on an aligned stack.
                self.assertEqual((int(locals_[0]["address"], 16) - int(local["address"], 16)) % 16, offset,
                                 "the callee's stack")
                self.assertEqual(step["select"], "1", "READ TOC")
                self.assertEqual(bytes.fromhex(step["name"]).decode("latin-1"), SAMPLE_NAME)
                self.assertEqual(bytes.fromhex(step["report"]), SAMPLE_REPORT)

    def check_buffers(self, buffers):
        expected = [(offset, opcode) for offset in STACK_OFFSETS for opcode in ("43", "12")]
        self.assertEqual([opcode for opcode, _ in buffers], [opcode for _, opcode in expected],
                         "READ TOC, then INQUIRY, at each offset")
        for (offset, opcode), (_, address) in zip(expected, buffers):
            with self.subTest(offset=offset, opcode=opcode):
                self.assertEqual(address % 16, 0, "buffer at 0x%08x, stack %d bytes off" % (address, offset))

    def test_aspi_buffers(self):
        scenario, lines = self.run_probe("sample_disc.fixture", aspi=True)
        self.check_steps(lines, "aspi")
        # The library receives the program's SRB_BufPointer itself.
        self.check_buffers(logged_buffers(scenario.requests()))

    def test_pass_through_buffers(self):
        scenario, lines = self.run_probe(pass_through_disc(), aspi=False)
        self.check_steps(lines, "passthrough")
        handed = [(match["opcode"], int(match["buffer"], 16))
                  for match in (PROBE_IOCTL.match(line) for line in lines) if match is not None]
        received = logged_buffers(scenario.sgio_requests())
        # Wine passes the program's DataBuffer on to SG_IO as it is, no copy.
        self.assertEqual(received, handed, "what the drive received is what the program handed over")
        self.check_buffers(received)


class ShutdownTest(ScenarioTest):
    """Every way of closing ends the process with 0 and releases the library once."""

    def test_ways_of_closing(self):
        ways = (
            ("Exit button", ("click", EXIT)),
            ("WM_CLOSE", ("close", "wmclose")),
            ("close box (SC_CLOSE)", ("close", "sysclose")),
            ("Alt+F4", ("close", "altf4")),
        )
        for way, action in ways:
            with self.subTest(way=way):
                scenario = self.start()
                self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
                scenario.robot(*action)
                self.assertEqual(scenario.wait_exit(), 0, "exit code")
                self.assertLibraryReleasedOnce(scenario)
                scenario.stop()

    def test_command_queued_behind_the_close_is_handled_before_the_window_goes(self):
        # Closing posts Exit behind what is queued. The robot posts Get TOC Info, the request
        # and Get TOC Info again; the drive's slow answer to the first keeps the other two
        # waiting in the queue together. The second still reads the drive, and only then is
        # the library released.
        for way in ("wmclose", "sysclose"):
            with self.subTest(way=way):
                scenario = self.start(sample_disc("completion pending 1500"))
                before = len(read_toc_requests(scenario))
                scenario.robot("close", way, GET_TOC)
                self.assertEqual(scenario.wait_exit(), 0, "exit code")
                self.assertEqual(len(read_toc_requests(scenario)), before + 2, "both Get TOC Info read the drive")
                self.assertLibraryReleasedOnce(scenario)
                scenario.stop()


class CommandTest(ScenarioTest):
    """Commands that do nothing, and commands whatever their notification code."""

    def test_ok_and_cancel_do_nothing(self):
        scenario = self.start()
        for command in (IDOK, IDCANCEL):
            with self.subTest(command=command):
                scenario.robot("command", command)
                self.assertEqual(scenario.robot("visible").number("visible"), 1)
                self.assertNoDialog(scenario)
        # Still responsive.
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        self.exit_program(scenario)

    def test_get_toc_whatever_the_notification_code(self):
        scenario = self.start()
        scenario.robot("command", GET_TOC, 0x1234)
        self.assertEqual(scenario.toc_text(), SAMPLE_REPORT)

    def test_changing_the_selection_reads_nothing(self):
        scenario = self.start("three_drives.fixture")
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        before = len(read_toc_requests(scenario))
        scenario.robot("select", 1)
        scenario.robot("command", 1005, 1)  # CBN_SELCHANGE, as a user's pick sends it
        self.assertEqual(scenario.toc_text(), SAMPLE_REPORT)
        self.assertEqual(len(read_toc_requests(scenario)), before)


# ---- the keyboard, the window class, the message boxes and the Save As dialog ----

DRIVE_LIST = 1005
# The controls with a tab stop, in template order.
TAB_ORDER = (GET_TOC, SAVE_TOC, EXIT, DRIVE_LIST)
ONLY_OK = "%d" % IDOK
TOC_SAVED = ("Success", "TOC saved! 139 bytes written.")


class KeyboardTest(ScenarioTest):
    """Real key presses on the X display, through the program's message loop."""

    def start_with_keyboard(self):
        scenario = RIG.scenario(self.id().split(".")[-1], fixture="sample_disc.fixture")
        self.addCleanup(scenario.stop)
        scenario.start()
        scenario.take_keyboard(scenario.wait_window().text("caption"))
        return scenario

    def press(self, scenario, key, focus):
        """Presses the key, then waits until the control focus has the focus. Keys are
        handled in order, so whatever a key before this one did has been done by then."""
        scenario.keys(key)
        scenario.robot("focus", focus)

    def test_tab_and_shift_tab_follow_the_template_order(self):
        scenario = self.start_with_keyboard()
        self.assertEqual(scenario.robot("focus").get("focus"), "main", "no control has the focus at first")
        for control in TAB_ORDER + (GET_TOC,):
            self.press(scenario, "Tab", control)
        for control in reversed(TAB_ORDER):
            self.press(scenario, "shift+Tab", control)

    def test_tab_from_the_drive_list_searches_from_the_list_itself(self):
        # The drive list holds the focus in its edit; the next tab stop is searched from
        # the list, the dialog's own control, whichever way Tab goes.
        scenario = self.start_with_keyboard()
        scenario.robot("calls")  # the program's searches are noted from here on
        for control in TAB_ORDER:
            self.press(scenario, "Tab", control)
        # (key pressed in the drive list, where the focus goes, the key that comes back)
        for key, following, back in (("Tab", GET_TOC, "shift+Tab"), ("shift+Tab", EXIT, "Tab")):
            with self.subTest(key=key):
                searches = scenario.robot("calls").number("tab_searches")
                self.press(scenario, key, following)
                calls = scenario.robot("calls")
                self.press(scenario, back, DRIVE_LIST)
                self.assertEqual(calls.number("tab_searches"), searches + 1, "one search for the key")
                self.assertEqual({name: calls.get(name) for name in ("tab_dialog", "tab_start", "tab_found")},
                                 {"tab_dialog": "main", "tab_start": str(DRIVE_LIST), "tab_found": str(following)})

    def test_arrow_keys_move_within_the_buttons(self):
        # The three buttons are one group. (Past its end Wine goes on to the label, which
        # has WS_GROUP, instead of round to the group's start: not looked at here.)
        scenario = self.start_with_keyboard()
        self.press(scenario, "Tab", GET_TOC)
        for key, control in (("Right", SAVE_TOC), ("Down", EXIT), ("Left", SAVE_TOC), ("Up", GET_TOC)):
            self.press(scenario, key, control)

    def test_space_presses_the_focused_button(self):
        scenario = self.start_with_keyboard()
        self.press(scenario, "Tab", GET_TOC)
        scenario.keys("space")
        self.press(scenario, "Tab", SAVE_TOC)
        self.assertEqual(scenario.toc_text(), SAMPLE_REPORT)
        self.press(scenario, "Tab", EXIT)
        scenario.keys("space")
        self.assertEqual(scenario.wait_exit(), 0, "exit code")

    def test_enter_and_escape_do_nothing(self):
        # No button is a default push button, so Enter presses none; Escape is IDCANCEL.
        scenario = self.start_with_keyboard()
        self.press(scenario, "Tab", GET_TOC)
        for control, following in zip(TAB_ORDER, TAB_ORDER[1:] + TAB_ORDER[:1]):
            with self.subTest(focus=control):
                scenario.keys("Return", "Escape")
                self.press(scenario, "Tab", following)
                self.assertEqual(scenario.robot("visible").number("visible"), 1)
                self.assertNoDialog(scenario)
                self.assertEqual(scenario.toc_text(), b"", "nothing was read")


class WindowClassTest(ScenarioTest):
    """The main window's class as the program registered it, read inside the program."""

    def test_registered_class(self):
        scenario = self.start()
        found = scenario.robot("class")
        expected = {"style": "0", "cls_extra": "0", "wnd_extra": "30", "background": "16", "menu": "0",
                    "icon": "application", "cursor": "arrow"}
        self.assertEqual({key: found.get(key) for key in expected}, expected)


class MessageBoxTest(ScenarioTest):
    """Every message box: caption and text, only an OK button, its owner and its icon."""

    @staticmethod
    def look(scenario):
        """Waits for a message box, returns (caption, text, buttons, owner, icon) and presses OK."""
        box = scenario.robot("msgbox", wine_rig.WAIT_MS)
        return box.text("caption"), box.text("text"), box.get("buttons"), box.get("owner"), box.get("icon")

    def test_boxes_of_the_main_window_have_no_icon(self):
        def nothing_to_save(scenario):
            scenario.click(SAVE_TOC)

        def saved(scenario):
            scenario.get_toc()
            scenario.click(SAVE_TOC)
            scenario.save_as(windows_path(os.path.join(scenario.folder, "report.txt")))

        def not_written(scenario):
            target = os.path.join(scenario.folder, "full.txt")
            os.symlink("/dev/full", target)
            scenario.get_toc()
            scenario.click(SAVE_TOC)
            scenario.save_as(windows_path(target))

        # (case, fixture, what leads to the box, the box); None: the box comes at start-up,
        # owned by the main window while it is still hidden
        cases = (
            ("nothing to save", "sample_disc.fixture", nothing_to_save, NO_DATA),
            ("saved", "sample_disc.fixture", saved, TOC_SAVED),
            ("nothing written", "sample_disc.fixture", not_written, SAVE_FAILED),
            ("ASPI layer failed", "bad_status.fixture", None, INIT_FAILED),
        )
        for case, fixture, lead, expected in cases:
            with self.subTest(case=case):
                scenario = self.start(fixture, wait=lead is not None)
                if lead is not None:
                    lead(scenario)
                self.assertEqual(self.look(scenario), expected + (ONLY_OK, "main", "none"), scenario.diagnostics())
                scenario.stop()

    def test_start_up_failures_have_the_error_icon(self):
        # Copies of the program in which WinMain's two calls fail: the template names a
        # class that nobody registers, or the class to register has an empty name.
        cases = (
            ("window not created", "Failed creating main window.",
             lambda copy: program_copies.copy_with_dialog_class(RIG.exe, copy, "OmbrixClasX")),
            ("class not registered", "Failed registering window class.",
             lambda copy: program_copies.copy_with_empty_class_name(RIG.exe, copy)),
        )
        for case, text, make_copy in cases:
            with self.subTest(case=case):
                scenario = RIG.scenario(self.id().split(".")[-1], fixture="sample_disc.fixture")
                self.addCleanup(scenario.stop)
                scenario.prepare()
                make_copy(os.path.join(scenario.folder, "ombrix.exe"))
                scenario.launch()
                self.assertEqual(self.look(scenario), ("Ombrix", text, ONLY_OK, "none", "error"))
                self.assertEqual(scenario.wait_exit(), 0, "exit code")
                self.assertEqual([line for line in scenario.log_lines() if line.startswith("GetASPI32")], [],
                                 "the CD interface was never started")
                scenario.stop()


class SaveAsDialogTest(ScenarioTest):
    """The Save As dialog as the program's flags and filter make it."""

    def open_dialog(self):
        scenario = self.start()
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        scenario.click(SAVE_TOC)
        return scenario

    def test_one_file_type_and_no_read_only_box(self):
        scenario = self.open_dialog()
        dialog = scenario.robot("saveas-info", wine_rig.WAIT_MS)
        self.assertEqual(list(zip(dialog.texts("type"), dialog.texts("pattern"))), [("TOC files", "*.txt")])
        # Wine hides the box in every Save As dialog, OFN_HIDEREADONLY or not; an Open dialog shows it.
        self.assertEqual(dialog.number("read_only_visible"), 0)
        scenario.robot("saveas-cancel", wine_rig.WAIT_MS)
        self.assertNoDialog(scenario)

    def test_initial_folder_is_the_last_saved_path(self):
        # Read in the program as it calls the dialog: the first starts from the empty path,
        # each later one from the path of the last save, which a cancel leaves alone.
        scenario = self.start()
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        self.assertEqual(scenario.robot("calls").number("save_dialogs"), 0)
        first = windows_path(os.path.join(scenario.folder, "first.txt"))
        second = windows_path(os.path.join(scenario.folder, "second.txt"))
        # (dialog, the name saved in it or None for Cancel, the initial folder it was given)
        dialogs = (("first", first, ""), ("after a save", None, first), ("after a cancel", second, first),
                   ("after another save", None, second))
        for number, (case, name, initial) in enumerate(dialogs, 1):
            with self.subTest(dialog=case):
                scenario.click(SAVE_TOC)
                if name is None:
                    scenario.robot("saveas-cancel", wine_rig.WAIT_MS)
                else:
                    scenario.save_as(name)
                    self.assertEqual(scenario.message_box()[:2], TOC_SAVED)
                calls = scenario.robot("calls")
                self.assertEqual((calls.number("save_dialogs"), calls.number("initial_dir_given"),
                                  calls.text("initial_dir")), (number, 1, initial))

    def test_name_in_a_missing_folder_refused_by_the_dialog(self):
        scenario = self.open_dialog()
        missing = os.path.join(scenario.folder, "missing")
        refused = scenario.robot("saveas-refused", windows_path(os.path.join(missing, "report.txt")),
                                 wine_rig.WAIT_MS)
        self.assertEqual(refused.number("still_open"), 1, "the dialog stays open after its complaint")
        scenario.robot("saveas-cancel", wine_rig.WAIT_MS)
        self.assertNoDialog(scenario)
        self.assertFalse(os.path.exists(missing))
        self.assertEqual(scenario.toc_text(), SAMPLE_REPORT)


# A robot command as the suites, the rig and the benchmarks call it: robot("list", ...),
# start_helper("hold", ...), ["wine", robot, "watch-window", ...].
ROBOT_CALL = re.compile(r'(?:robot|start_helper)(?:\(\s*|, )"([a-z][a-z0-9-]*)"')


def robot_commands_called():
    commands = set()
    for folder in (HERE, os.path.join(HERE, "..", "benchmarks")):
        for name in sorted(os.listdir(folder)):
            if name.endswith(".py"):
                with open(os.path.join(folder, name)) as source:
                    commands.update(ROBOT_CALL.findall(source.read()))
    return commands


class RobotTest(ScenarioTest):
    """The robot's usage: shown on every call it cannot take, each command listed once,
    every command that the suites call among them."""

    def test_usage_on_bad_calls(self):
        scenario = RIG.scenario(self.id().split(".")[-1])
        self.addCleanup(scenario.stop)
        scenario.prepare()
        called = robot_commands_called()
        self.assertIn("wait-window", called, "the search finds the rig's calls")
        for case, args in (("no command", ()), ("unknown command", ("no-such-command",)),
                           ("argument missing", ("select",))):
            with self.subTest(case=case):
                result = scenario.robot(*args, check=False)
                self.assertEqual(result.returncode, 1, str(result))
                lines = result.stderr.splitlines()
                self.assertEqual(lines[:1], ["usage: robot COMMAND [ARGS]"], str(result))
                listed = [line.split()[0] for line in lines[1:]]
                self.assertEqual(sorted(set(listed)), sorted(listed), "each command once")
                self.assertEqual(called - set(listed), set(), "commands called but not listed")


# ---- the fault matrix ----

NOT_FOUND_LINE = b"CDIF_Init: CD-ROM device not found."
SAMPLE_NAME = "OMBRIX  VIRTUAL CD-ROM  1.00"


def hex_lines(keyword, data, per_line=16):
    return ["%s %s" % (keyword, " ".join("%02x" % b for b in data[i:i + per_line]))
            for i in range(0, len(data), per_line)]


def sample_disc(*extra):
    """The sample disc's fixture with more statements for its drive."""
    with open(os.path.join(HERE, "fixtures", "sample_disc.fixture")) as sample:
        return sample.read() + "\n".join(extra) + "\n"


def identification(length):
    """Printable bytes from offset 8 on, different at every position, so a shifted copy shows."""
    text = acme_name("LONG ANSWER", "9.99")
    number = 0
    while len(text) < length:
        text += "<%03d>" % number
        number += 1
    return text[:length].encode("latin-1")


def inquiry_answer(additional_length, total):
    """A CD-ROM's INQUIRY answer of total bytes stating additional_length at byte 4."""
    return bytes([0x05, 0x80, 0x02, 0x02, additional_length, 0, 0, 0]) + identification(total - 8)


def inquiry_fixture(answer, *extra):
    lines = ["support 01 1", "device 0 1 0"] + hex_lines("inquiry", answer) + ["no_disc"]
    return "\n".join(lines + list(extra)) + "\n"


def track_lba(k):
    return (k - 1) * 3000


def long_disc_fixture(last_track):
    """A READ TOC answer that claims last_track and holds as many descriptors as fit in
    1024 bytes (all of them, and the lead-out, for 126 tracks and fewer)."""
    count = min(last_track + 1, (1024 - 4) // 8)
    descriptors = b""
    for i in range(count):
        number = i + 1 if i < last_track else 0xAA
        control = 0x10 if number % 2 else 0x14
        descriptors += bytes([0, control, number & 0xFF, 0]) + track_lba(i + 1).to_bytes(4, "big")
    toc = (2 + len(descriptors)).to_bytes(2, "big") + bytes([1, last_track]) + descriptors
    lines = ["support 01 1", "device 0 1 0", "name " + SAMPLE_NAME] + hex_lines("toc", toc) + \
        ["completion immediate"]
    return "\n".join(lines) + "\n"


def long_disc_report(last_track):
    tracks = tuple((k, "audio" if k % 2 else "data", track_lba(k)) for k in range(1, last_track + 1))
    return disc_report((tracks, track_lba(last_track + 1)))


# Six CD-ROM drives over two adapters, among a disk and a tape, written out of address
# order: the list follows the scan (adapter, target, LUN). The last one holds the disc.
SIX_DRIVES = "\n".join(
    ["support 01 2"]
    + ["device 1 6 0", "name " + acme_name("DRIVE 06")] + sample_disc_lines()
    + ["device 0 7 7", "name " + acme_name("DRIVE 04"), "no_disc"]
    + ["device 0 0 0", "device_type 0", "name " + acme_name("DISK")]
    + ["device 0 3 0", "name " + acme_name("DRIVE 02"), "no_disc"]
    + ["device 1 2 5", "name " + acme_name("DRIVE 05"), "no_disc", "completion pending 10"]
    + ["device 0 0 1", "name " + acme_name("DRIVE 01"), "no_disc"]
    + ["device 1 0 0", "device_type 1", "name " + acme_name("TAPE")]
    + ["device 0 3 7", "name " + acme_name("DRIVE 03"), "no_disc"]) + "\n"

WITHOUT_SEND = "exports GetASPI32SupportInfo\n" + sample_disc()
WITHOUT_INFO = "exports SendASPI32Command\n" + sample_disc()
LETTERS_C_TO_Z = "cdefghijklmnopqrstuvwxyz"


class Fault:
    """One row of the matrix: a fixture and what the user must see with it.

    boxes: message boxes before the window shows; labels: the drive list; select: the
    item chosen before "Get TOC Info"; toc: the text box afterwards; press_reads: the
    READ TOC requests of that press; not_found_line: whether the pass-through search
    wrote its line; then: more checks, called with (test, scenario)."""

    def __init__(self, name, fixture, labels, toc=b"", boxes=(), aspi=True, select=None, press_reads=None,
                 not_found_line=False, then=None):
        self.name = name
        self.fixture = fixture
        self.labels = labels
        self.toc = toc
        self.boxes = boxes
        self.aspi = aspi
        self.select = select
        self.press_reads = press_reads
        self.not_found_line = not_found_line
        self.then = then


def press_again_shows_report(test, scenario):
    test.assertEqual(scenario.get_toc(), SAMPLE_REPORT, "the next press reads afresh")


def read_from_sixth_drive(test, scenario):
    test.assertIn(" ha=1 target=6 lun=0 ", read_toc_requests(scenario)[-1])


def no_aspi_request(test, scenario):
    test.assertEqual(scenario.requests(), [], "nothing sent over ASPI")


def library_not_called(test, scenario):
    # An entry point is missing: neither is called, the support information included.
    test.assertEqual([line for line in scenario.log_lines() if not line.startswith("DllMain")], [])


def press_again_stays_empty(test, scenario):
    test.assertEqual(scenario.get_toc(), b"")


SAMPLE_LABEL = [drive_label(1, SAMPLE_NAME)]
NAME_28 = identification(28).decode("latin-1")
EMPTY_LABEL = [drive_label(1, "")]

# READ TOC failures are counted over the process: start-up's three attempts use up
# three, so "toc_check 3+k ..." makes the press meet k failures.
ASPI_FAULTS = (
    Fault("READ TOC fails once", sample_disc("toc_check 4 02 04 01"), SAMPLE_LABEL, SAMPLE_REPORT, press_reads=2),
    Fault("READ TOC fails twice", sample_disc("toc_check 5 02 04 01"), SAMPLE_LABEL, SAMPLE_REPORT, press_reads=3),
    Fault("READ TOC fails three times", sample_disc("toc_check 6 02 04 01"), SAMPLE_LABEL, b"", press_reads=3,
          then=press_again_shows_report),
    Fault("pending completion, 250 ms late", sample_disc("completion pending 250"), SAMPLE_LABEL,
          SAMPLE_REPORT, press_reads=1),
    Fault("immediate completion", sample_disc("completion immediate"), SAMPLE_LABEL, SAMPLE_REPORT,
          press_reads=1),
    Fault("INQUIRY error status, no data", inquiry_fixture(b"", "inquiry_check 04 44 00"), EMPTY_LABEL),
    Fault("INQUIRY error status with an answer", inquiry_fixture(inquiry_answer(31, 36), "inquiry_check 04 44 00"),
          [drive_label(1, NAME_28)]),
    Fault("additional length 0", inquiry_fixture(inquiry_answer(0, 36)), EMPTY_LABEL),
    Fault("additional length 3", inquiry_fixture(inquiry_answer(3, 36)), EMPTY_LABEL),
    Fault("additional length 4", inquiry_fixture(inquiry_answer(4, 36)), [drive_label(1, "A")]),
    Fault("additional length 31", inquiry_fixture(inquiry_answer(31, 36)), [drive_label(1, NAME_28)]),
    Fault("additional length 91, 36 bytes sent", inquiry_fixture(inquiry_answer(91, 36)),
          [drive_label(1, NAME_28)]),
    Fault("additional length 91, 96 bytes sent past the buffer", inquiry_fixture(inquiry_answer(91, 96), "overrun"),
          [drive_label(1, identification(88).decode("latin-1"))]),
    Fault("additional length 255, 36 bytes sent", inquiry_fixture(inquiry_answer(255, 36)),
          [drive_label(1, NAME_28)]),
    # The label holds 95 characters of name: the rest is cut.
    Fault("additional length 255, 300 bytes sent past the buffer",
          inquiry_fixture(inquiry_answer(255, 300), "overrun"), [drive_label(1, identification(95).decode("latin-1"))]),
    Fault("six CD-ROM drives on two adapters", SIX_DRIVES,
          [drive_label(i, acme_name("DRIVE %02d" % i)) for i in range(1, 7)], SAMPLE_REPORT, select=5,
          press_reads=1, then=read_from_sixth_drive),
    Fault("SS_NO_ADAPTERS with two adapters counted", sample_disc("support e8 2"), [], boxes=(INIT_FAILED,),
          then=no_aspi_request),
    Fault("library without SendASPI32Command, no CD-ROM letter", WITHOUT_SEND, [], boxes=(INIT_FAILED,),
          not_found_line=True, then=library_not_called),
    Fault("READ TOC claims 126 tracks", long_disc_fixture(126), SAMPLE_LABEL, long_disc_report(126), press_reads=1),
    # A claim that does not fit the answer's 1024 bytes fails the read at once, without retries.
    Fault("READ TOC claims 127 tracks", long_disc_fixture(127), SAMPLE_LABEL, b"", press_reads=1),
    Fault("READ TOC claims 200 tracks", long_disc_fixture(200), SAMPLE_LABEL, b"", press_reads=1,
          then=press_again_stays_empty),
)

LETTER_LABELS = [drive_label(i, "") for i in range(1, 25)]
# Wine's pass-through fails on the stand-in devices, so names and reports stay empty.
LETTER_FAULTS = (
    Fault("no library, 24 CD-ROM letters", None, LETTER_LABELS, aspi=False, select=23),
    Fault("library without SendASPI32Command", WITHOUT_SEND, LETTER_LABELS, select=23, then=library_not_called),
    Fault("library without GetASPI32SupportInfo", WITHOUT_INFO, LETTER_LABELS, select=23, then=library_not_called),
)


class FaultMatrixTest(ScenarioTest):
    """Faults of the drives and the library, one row each, several rows per prefix."""

    def run_rows(self, rows, cdrom_letters=()):
        scenario = RIG.scenario(self.id().split(".")[-1], cdrom_letters=cdrom_letters)
        self.addCleanup(scenario.stop)
        scenario.prepare()
        for row in rows:
            with self.subTest(row=row.name):
                scenario.rerun(row.fixture, aspi=row.aspi)
                self.check_row(scenario, row)

    def check_row(self, scenario, row):
        for box in row.boxes:
            self.assertMessageBox(scenario, box, main_visible=False)
        scenario.wait_window()
        self.assertEqual(scenario.drive_list(), (row.labels, 0 if row.labels else -1), scenario.diagnostics())
        if row.select is not None:
            scenario.robot("select", row.select)
        before = len(read_toc_requests(scenario))
        self.assertEqual(scenario.get_toc(), row.toc, scenario.diagnostics())
        if row.press_reads is not None:
            self.assertEqual(len(read_toc_requests(scenario)) - before, row.press_reads, "READ TOC of the press")
        self.assertNoDialog(scenario)
        if row.boxes:
            # The dialog stays usable after a failed start.
            scenario.click(SAVE_TOC)
            self.assertMessageBox(scenario, NO_DATA)
        if row.then is not None:
            row.then(self, scenario)
        self.assertIsNone(scenario.process.poll(), "ombrix.exe ended before Exit")
        self.exit_program(scenario)
        self.assertEqual(scenario.program_stdout().count(NOT_FOUND_LINE), 1 if row.not_found_line else 0)
        lines = scenario.log_lines()
        self.assertEqual([line for line in lines if line.startswith("FixtureError")], [])
        if row.fixture is not None:
            self.assertLibraryReleasedOnce(scenario)

    def test_aspi_faults(self):
        self.run_rows(ASPI_FAULTS)

    def test_cdrom_letters_c_to_z(self):
        self.run_rows(LETTER_FAULTS, cdrom_letters=LETTERS_C_TO_Z)


def control_rects(scenario, ids):
    """{id: (width, height)} of the controls' screen rectangles."""
    sizes = {}
    for ident in ids:
        args = ("rect",) if ident is None else ("rect", ident)
        left, top, right, bottom = (int(v) for v in scenario.robot(*args).get("rect").split(","))
        sizes[ident] = (right - left, bottom - top)
    return sizes


LABEL = 0xFFFF  # "Select a CD-ROM Drive:", the one control without an id of its own
DIALOG_CONTROLS = (GET_TOC, SAVE_TOC, EXIT, LABEL, 1004, 1005)
LABELLED_CONTROLS = (GET_TOC, SAVE_TOC, EXIT, LABEL)  # the buttons and the label above the drive list


class DpiTest(ScenarioTest):
    """The dialog at Wine's 96 DPI and at 144 DPI (LogPixels), where it and its font grow by half."""

    def run_at(self, dpi):
        scenario = RIG.scenario("%s-%d" % (self.id().split(".")[-1], dpi), fixture="sample_disc.fixture", dpi=dpi)
        self.addCleanup(scenario.stop)
        scenario.start()
        scenario.wait_window()
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT, "works at %d DPI" % dpi)
        sizes = control_rects(scenario, (None,) + DIALOG_CONTROLS)
        texts = {}
        for ident in LABELLED_CONTROLS:
            measured = scenario.robot("text-extent", ident)
            texts[ident] = (measured.text("text"), measured.number("font_height"),
                            tuple(int(v) for v in measured.get("extent").split(",")),
                            tuple(int(v) for v in measured.get("client").split(",")))
        self.exit_program(scenario)
        return sizes, texts

    def test_larger_at_144_and_no_text_cut_off(self):
        normal, normal_texts = self.run_at(96)
        large, large_texts = self.run_at(144)
        for ident in (None,) + DIALOG_CONTROLS:
            with self.subTest(control=ident or "dialog"):
                (w96, h96), (w144, h144) = normal[ident], large[ident]
                # Dialog units follow the font, so every rectangle grows by about half.
                self.assertTrue(1.3 * w96 <= w144 <= 1.7 * w96, "width %d at 96 DPI, %d at 144" % (w96, w144))
                if ident not in (None, 1005):  # the closed drive list is as high as its font's field
                    self.assertTrue(1.3 * h96 <= h144 <= 1.7 * h96, "height %d at 96 DPI, %d at 144" % (h96, h144))
                else:
                    self.assertGreater(h144, h96, "height at 144 DPI")
        for dpi, texts in ((96, normal_texts), (144, large_texts)):
            for ident, (text, _, (text_w, text_h), (client_w, client_h)) in texts.items():
                with self.subTest(dpi=dpi, text=text):
                    self.assertTrue(text, "control %d has its text" % ident)
                    self.assertLessEqual(text_w, client_w, "%r is %d px wide in a %d px control" % (text, text_w, client_w))
                    self.assertLessEqual(text_h, client_h, "%r is %d px high in a %d px control" % (text, text_h, client_h))
        for ident in LABELLED_CONTROLS:
            with self.subTest(font_of=ident):
                self.assertGreater(abs(large_texts[ident][1]), abs(normal_texts[ident][1]), "font height grows")


def pending_fixture(delay_ms):
    """The sample disc, every command of its drive completing delay_ms late on the library's thread."""
    with open(RIG.fixture_path("sample_disc.fixture")) as source:
        return source.read().replace("completion pending 20", "completion pending %d" % delay_ms)


def outstanding(scenario):
    """(commands sent but not completed, completions so far) by the library's log."""
    lines = scenario.log_lines()
    sent = len([line for line in lines if line.startswith("SendASPI32Command cmd=02 ")])
    done = len([line for line in lines if line.startswith("Complete cmd=02 ")])
    return sent - done, done


def wait_until(condition, what, timeout_s=wine_rig.WAIT_MS / 1000):
    deadline = time.monotonic() + timeout_s
    while not condition():
        if time.monotonic() > deadline:
            raise wine_rig.RigError("timed out waiting for %s" % what)
        time.sleep(0.05)


class CursorTest(ScenarioTest):
    """The hourglass while drives are asked, the class's arrow otherwise.

    Wine hands another process's cursor out as that process's handle (a handle
    of the robot's own LoadCursor is another one), so the readings are compared
    with each other: the same cursor in both busy spells, another one when idle."""

    DELAY_MS = 4000

    def busy_reading(self, scenario, *options):
        """(cursor, window visible) read while the library holds a command back, proven by its log."""
        for _ in range(3):
            wait_until(lambda: outstanding(scenario)[0] > 0, "a command held back by the library")
            _, done_before = outstanding(scenario)
            reading = scenario.robot("cursor", *options)
            pending, done_after = outstanding(scenario)
            if done_after == done_before and pending > 0:
                return reading.get("cursor"), reading.number("visible")
        self.fail("no cursor reading while a command was held back\n" + scenario.diagnostics())

    def test_wait_cursor_while_drives_are_asked(self):
        scenario = self.start(pending_fixture(self.DELAY_MS), wait=False)
        # The first reading puts the pointer over the window; from then on it stays there.
        at_start, visible = self.busy_reading(scenario)
        self.assertEqual(visible, 0, "read before the window showed")
        scenario.wait_window()
        idle = scenario.robot("cursor", "--stay").get("cursor")
        self.assertNotEqual(idle, at_start, "the class's cursor once the drive list is filled")

        # The command is posted rather than clicked: a pressed button moves the
        # pointer's state, which would bring the class's cursor back by itself.
        self.assertEqual(scenario.start_helper("command", GET_TOC), "posted=1")
        during_press, _ = self.busy_reading(scenario, "--stay")
        self.assertEqual(during_press, at_start, "the same wait cursor while Get TOC Info reads")
        helper = scenario.helpers[-1]
        self.assertEqual(helper.wait(wine_rig.WAIT_MS / 1000 + wine_rig.ROBOT_SLACK_S), 0, "command handled")
        self.assertEqual(scenario.toc_text(), SAMPLE_REPORT)
        self.assertEqual(scenario.robot("cursor", "--stay").get("cursor"), idle,
                         "the cursor from before the command is back")
        self.exit_program(scenario)


class ScreenshotTest(ScenarioTest):
    """The window showing the sample disc's report, for the docs."""

    def test_screenshot_of_report(self):
        scenario = self.start()
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        path = scenario.screenshot(CONFIG.screenshot)
        with open(path, "rb") as image:
            self.assertEqual(image.read(8), b"\x89PNG\r\n\x1a\n")
        if CONFIG.docs_screenshot:
            os.makedirs(os.path.dirname(CONFIG.docs_screenshot), exist_ok=True)
            shutil.copyfile(path, CONFIG.docs_screenshot)
        print("screenshot: %s" % path, file=sys.stderr)

    def test_screenshot_at_144_dpi(self):
        scenario = self.start(dpi=144)
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        base, extension = os.path.splitext(CONFIG.screenshot)
        path = scenario.screenshot(base + "-144dpi" + extension)
        with open(path, "rb") as image:
            self.assertEqual(image.read(8), b"\x89PNG\r\n\x1a\n")
        if CONFIG.docs_screenshot:
            shutil.copyfile(path, os.path.join(os.path.dirname(CONFIG.docs_screenshot), "screenshot-144dpi.png"))
        print("screenshot: %s" % path, file=sys.stderr)


def setUpModule():
    global RIG
    RIG = wine_rig.Rig(CONFIG.exe, CONFIG.robot, CONFIG.dll_dir, CONFIG.fixtures, CONFIG.work,
                       template=CONFIG.template, sgio_lib=CONFIG.sgio_lib).start()


def tearDownModule():
    if RIG is not None:
        RIG.stop()


def parse_arguments(argv):
    env = os.environ.get
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", default=env("OMBRIX_E2E_EXE"))
    parser.add_argument("--robot", default=env("OMBRIX_E2E_ROBOT"))
    parser.add_argument("--dll-dir", default=env("OMBRIX_E2E_DLL_DIR"))
    parser.add_argument("--sgio-lib", default=env("OMBRIX_E2E_SGIO_LIB"),
                        help="the SG_IO test library, for scenarios with pass-through drives")
    parser.add_argument("--probe", default=env("OMBRIX_E2E_PROBE"),
                        help="alignment_probe.exe, for BufferAlignmentTest")
    parser.add_argument("--fixtures", default=env("OMBRIX_E2E_FIXTURES", os.path.join(HERE, "fixtures")))
    parser.add_argument("--work", default=env("OMBRIX_E2E_WORK"))
    parser.add_argument("--screenshot", default=env("OMBRIX_E2E_SCREENSHOT"))
    parser.add_argument("--docs-screenshot", default=env("OMBRIX_E2E_DOCS_SCREENSHOT"))
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--make-template", action="store_true", help="make the shared template prefix and stop")
    mode.add_argument("--remove-template", action="store_true", help="remove the shared template prefix")
    mode.add_argument("--use-template", action="store_true", help="use (or make) the shared template prefix")
    options, rest = parser.parse_known_args(argv)
    return options, rest


def main(argv):
    global CONFIG
    options, rest = parse_arguments(argv[1:])
    temporary = options.work is None
    if temporary:
        options.work = wine_rig.make_temp_work_dir()
    options.template = os.path.join(options.work, "template")
    if options.remove_template:
        shutil.rmtree(options.template, ignore_errors=True)
        return 0
    for name in ("exe", "robot", "dll_dir"):
        if not getattr(options, name):
            print("run_e2e.py: --%s is needed" % name.replace("_", "-"), file=sys.stderr)
            return 2
    if options.screenshot is None:
        options.screenshot = os.path.join(options.work, "screenshot.png")
    CONFIG = options
    if options.make_template:
        shutil.rmtree(options.template, ignore_errors=True)
        rig = wine_rig.Rig(options.exe, options.robot, options.dll_dir, options.fixtures, options.work,
                           template=options.template)
        try:
            rig.start()
        finally:
            rig.stop()
        return 0
    try:
        program = unittest.main(module=sys.modules[__name__], argv=[argv[0]] + rest, exit=False)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        if temporary:
            shutil.rmtree(options.work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
