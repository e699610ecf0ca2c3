#!/usr/bin/env python3
"""Scenarios of the drive list: what start-up fills it with, from the drives' answers.

Arguments: see suite.py.
"""

import sys

import suite
from disc_fixtures import DISC_Q_REPORT, SAMPLE_REPORT, acme_name, drives_fixture
from main_dialog import drive_label
from suite import ScenarioTest, read_toc_requests
from suite import setUpModule, tearDownModule  # noqa: F401 (unittest calls them: the rig)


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


if __name__ == "__main__":
    sys.exit(suite.main(sys.modules[__name__]))
