#!/usr/bin/env python3
"""Scenarios of start-up and of the two transports: start-ups that fail, the pass-through
transport over CD-ROM drive letters, data buffers on a 16-byte boundary, and closing.

Arguments: see suite.py.
"""

import re
import sys

import suite
from disc_fixtures import SAMPLE_NAME, SAMPLE_REPORT, acme_name, pass_through_disc, sample_disc
from main_dialog import EXIT, GET_TOC, INIT_FAILED, NO_DATA, NOT_FOUND_LINE, SAVE_TOC, drive_label
from suite import ScenarioTest, detach_lines, read_toc_requests, sgio_requests, summary
from suite import setUpModule, tearDownModule  # noqa: F401 (unittest calls them: the rig)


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
        self.assertEqual(scenario.program_stdout().count(NOT_FOUND_LINE), 1)


class PassThroughTest(ScenarioTest):
    """The pass-through transport over Wine's CD-ROM drive letters."""

    def test_aspi_disabled_letters_listed(self):
        scenario = self.start(None, aspi=False, cdrom_letters=("d", "e"))
        # Wine's pass-through fails on the empty files behind these letters, so the names are empty.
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


# The command blocks as the drive receives them, and what the program asks for with each.
READ_TOC_REQUEST = {"cdb": "430000000000000400000000", "cmd_len": "12", "dxfer_len": "1024", "dir": "from_dev"}

INQUIRY_REQUEST = {"cdb": "120000002400", "cmd_len": "6", "dxfer_len": "512", "dir": "from_dev"}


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


STACK_OFFSETS = (0, 4, 8, 12)

CHECK_STEP = re.compile(r"^step offset=(?P<offset>\d+) call_esp=0x(?P<call_esp>[0-9a-f]{8}) "
                        r"select=(?P<select>-?\d+) name=(?P<name>[0-9a-f]*) report=(?P<report>[0-9a-f]*)$")

CHECK_LOCAL = re.compile(r"^local offset=(?P<offset>\d+) address=0x(?P<address>[0-9a-f]{8})$")

CHECK_IOCTL = re.compile(r"^ioctl opcode=(?P<opcode>[0-9a-f]{2}) length=\d+ buffer=0x(?P<buffer>[0-9a-f]{8})$")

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
    the interface is called from a stack 0, 4, 8 or 12 bytes off one (alignment_check.exe),
    and both commands still succeed."""

    def run_check(self, fixture, aspi):
        self.assertTrue(suite.CONFIG.alignment_check, "--alignment-check alignment_check.exe is needed")
        scenario = self.scenario(fixture=fixture, aspi=aspi)
        scenario.prepare()
        returncode, output = scenario.run_console(suite.CONFIG.alignment_check)
        lines = output.decode("latin-1").splitlines()
        self.assertEqual(returncode, 0, "\n".join(lines) + "\n" + scenario.diagnostics())
        return scenario, lines

    def check_steps(self, lines, transport):
        self.assertEqual([line for line in lines if line.startswith("init ")],
                         ["init ok=1 transport=%s devices=1 hook=1" % transport])
        steps = [CHECK_STEP.match(line) for line in lines if line.startswith("step ")]
        locals_ = [CHECK_LOCAL.match(line) for line in lines if line.startswith("local ")]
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
        scenario, lines = self.run_check("sample_disc.fixture", aspi=True)
        self.check_steps(lines, "aspi")
        # The library receives the program's SRB_BufPointer itself.
        self.check_buffers(logged_buffers(scenario.requests()))

    def test_pass_through_buffers(self):
        scenario, lines = self.run_check(pass_through_disc(), aspi=False)
        self.check_steps(lines, "passthrough")
        handed = [(match["opcode"], int(match["buffer"], 16))
                  for match in (CHECK_IOCTL.match(line) for line in lines) if match is not None]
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


if __name__ == "__main__":
    sys.exit(suite.main(sys.modules[__name__]))
