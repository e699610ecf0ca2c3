#!/usr/bin/env python3
"""Scenarios of faults: drives that fail as real ones do, on both transports, and the fault
matrix of the drives and the library, several rows per prefix.

Arguments: see suite.py.
"""

import sys

import suite
from disc_fixtures import (SAMPLE_LABEL, SAMPLE_NAME, SAMPLE_REPORT, TRANSPORTS, acme_name, hex_lines,
                           long_disc_fixture, long_disc_report, one_drive, sample_disc, sample_disc_lines)
from main_dialog import INIT_FAILED, NO_DATA, NOT_FOUND_LINE, SAVE_TOC, drive_label
from suite import ScenarioTest, read_toc_requests, sgio_requests
from suite import setUpModule, tearDownModule  # noqa: F401 (unittest calls them: the rig)


class OnEachTransport:
    """Presses counted by the READ TOC requests that reach the drive, on either transport."""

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


class DriveStateTest(OnEachTransport, ScenarioTest):
    """A drive without a disc, with a disc just changed, or spinning up answers READ TOC with
    CHECK CONDITION and sense data: the test ASPI library ends the request with SS_ERR, the
    SG_IO library as Linux's sg driver does (carried out: ioctl 0, status 02, the sense bytes),
    which Wine's DeviceIoControl hands on as TRUE with ScsiStatus 2. Either way it is a failed
    read; only GOOD brings a report."""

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

    def test_slow_inquiry(self):
        # The drive takes 300 ms over INQUIRY: over ASPI the library returns SS_PENDING although
        # it completes everything else at once, and the program waits for the name.
        def check(scenario, aspi):
            self.assertEqual(scenario.drive_list(), ([drive_label(1, SAMPLE_NAME)], 0), scenario.diagnostics())
            if aspi:
                inquiries = [line for line in scenario.requests() if " cdb=12" in line]
                self.assertTrue(inquiries, scenario.diagnostics())
                self.assertTrue(all(" ret=00 " in line for line in inquiries), inquiries)
            self.assertEqual(self.press(scenario, aspi), (SAMPLE_REPORT, 1))
        self.on_each_transport(check, *sample_disc_lines(), "completion immediate", "inquiry_delay 300")

    def test_inquiry_with_check_condition(self):
        # Answered at once, the library's SS_ERR is final: no name, whatever bytes the drive
        # still sent; the pass-through leaves the list's emptied label as it was.
        def check(scenario, aspi):
            self.assertEqual(scenario.drive_list(), ([drive_label(1, "")], 0))
            self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        self.on_each_transport(check, *sample_disc_lines(), "inquiry_check 04 44 00")


class ShortChangedTest(OnEachTransport, ScenarioTest):
    """Drives and libraries that give less than they say: a READ TOC answer short of its own
    header, a request carried out with nothing transferred (both GOOD), and an ASPI library
    that returns an error without writing SRB_Status, as Wine's own does. Only a whole
    answer brings a report; a short one is a failed attempt, retried, and shows nothing."""

    # A one-track disc of 1,647 sectors: 20 bytes of READ TOC answer, header 00 12 01 01.
    ONE_TRACK = ["track 1 data 0", "leadout 1647 data"]

    def assertNoReport(self, scenario, aspi):
        for press in (1, 2):
            self.assertEqual(self.press(scenario, aspi), (b"", 3), "press %d: three attempts, no report" % press)
        scenario.click(SAVE_TOC)
        self.assertMessageBox(scenario, NO_DATA)

    def test_toc_two_bytes_short_of_its_header(self):
        # Wine's pass-through tells the program the 18 bytes that came in; ASPI tells nothing.
        scenario = self.start(one_drive(False, *self.ONE_TRACK, "toc_sends 18"), aspi=False)
        self.assertEqual(scenario.drive_list(), ([drive_label(1, SAMPLE_NAME)], 0))
        self.assertNoReport(scenario, False)
        self.assertEqual({r["bytes"] for r in sgio_requests(scenario) if r["cdb"].startswith("43")}, {"18"},
                         scenario.diagnostics())

    def test_nothing_transferred(self):
        def check(scenario, aspi):
            self.assertEqual(scenario.drive_list(), ([drive_label(1, SAMPLE_NAME)], 0))
            self.assertNoReport(scenario, aspi)
        self.on_each_transport(check, *self.ONE_TRACK, "toc_sends 0")

    def test_inquiry_status_left_unwritten(self):
        # Start-up's three READ TOC attempts and its INQUIRY meet the library's refusal; the
        # window comes all the same, the drive listed without a name, and the disc reads.
        scenario = self.start(one_drive(True, *sample_disc_lines(), "aspi_fault 4 e0 unwritten"))
        self.assertEqual(scenario.drive_list(), ([drive_label(1, "")], 0))
        self.assertEqual(self.press(scenario, True), (SAMPLE_REPORT, 1))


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
    # A pending INQUIRY is read whatever its final status; one answered at once only with SS_COMP.
    Fault("INQUIRY error status with an answer, pending",
          inquiry_fixture(inquiry_answer(31, 36), "inquiry_check 04 44 00", "completion pending 20"),
          [drive_label(1, NAME_28)]),
    Fault("INQUIRY error status with an answer, at once",
          inquiry_fixture(inquiry_answer(31, 36), "inquiry_check 04 44 00"), EMPTY_LABEL),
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
    # A claim that does not fit the answer's 1024 bytes is no whole answer: three attempts, no report.
    Fault("READ TOC claims 127 tracks", long_disc_fixture(127), SAMPLE_LABEL, b"", press_reads=3),
    Fault("READ TOC claims 200 tracks", long_disc_fixture(200), SAMPLE_LABEL, b"", press_reads=3,
          then=press_again_stays_empty),
)

LETTER_LABELS = [drive_label(i, "") for i in range(1, 25)]

# Wine's pass-through fails on the empty files behind these letters, so names and reports stay empty.
LETTER_FAULTS = (
    Fault("no library, 24 CD-ROM letters", None, LETTER_LABELS, aspi=False, select=23),
    Fault("library without SendASPI32Command", WITHOUT_SEND, LETTER_LABELS, select=23, then=library_not_called),
    Fault("library without GetASPI32SupportInfo", WITHOUT_INFO, LETTER_LABELS, select=23, then=library_not_called),
)


class RefusedFixtureTest(ScenarioTest):
    """A fixture line that the test libraries cannot take (misspelt, or one that only the host
    tests' machine honours) refuses the whole fixture, so that the program's run shows it: the
    ASPI library has no adapter. Each library logs the line with its file and number."""

    def test_refused_line_leaves_a_library_without_adapters(self):
        for line, what in (("becomming_ready 3", "unknown keyword 'becomming_ready'"),
                           ("drive_strings 00", "honoured only by the simulated machine of the host tests "
                                                "'drive_strings'")):
            with self.subTest(line=line):
                text = sample_disc(line)
                number = text.splitlines().index(line) + 1
                # Not a scenario that fails on fixture errors: these are the point.
                scenario = suite.RIG.scenario(self.id().split(".")[-1] + "-" + line.split()[0], fixture=text)
                self.addCleanup(scenario.stop)
                scenario.start()
                self.assertMessageBox(scenario, INIT_FAILED, main_visible=False)
                scenario.wait_window()
                self.assertEqual(scenario.drive_list(), ([], -1), scenario.diagnostics())
                no_aspi_request(self, scenario)
                self.exit_program(scenario)
                errors = scenario.fixture_errors()
                self.assertTrue(errors, "the refused line is logged")
                for error in errors:
                    self.assertTrue(error.endswith("disc.fixture:%d: %s" % (number, what)), error)
                scenario.stop()


class FaultMatrixTest(ScenarioTest):
    """Faults of the drives and the library, one row each, several rows per prefix."""

    def run_rows(self, rows, cdrom_letters=()):
        scenario = self.scenario(cdrom_letters=cdrom_letters)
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


if __name__ == "__main__":
    sys.exit(suite.main(sys.modules[__name__]))
