"""The program's main dialog as the suites see it: its control ids (read from
resources/resource.h), the report of a disc in its text box, the labels of its drive list,
its message boxes and the line it prints when no drive is found."""

import os
import re

RESOURCE_H = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "resources", "resource.h")


# ---- control ids ----

def read_control_ids(path=RESOURCE_H):
    """{name: number} of the header's '#define ID..._NAME number' lines (the number may be
    in parentheses, as IDC_STATIC's (-1))."""
    ids = {}
    with open(path) as header:
        for line in header:
            match = re.fullmatch(r"#define\s+(ID[A-Z]*_\w+)\s+\(?(-?\d+)\)?\s*", line)
            if match is not None:
                ids[match.group(1)] = int(match.group(2))
    return ids


CONTROL_IDS = read_control_ids()
GET_TOC = CONTROL_IDS["IDC_GET_TOC"]
SAVE_TOC = CONTROL_IDS["IDC_SAVE_TOC"]
EXIT = CONTROL_IDS["IDC_EXIT"]
TOC_TEXT = CONTROL_IDS["IDC_TOC_TEXT"]
DRIVE_LIST = CONTROL_IDS["IDC_DRIVE_LIST"]
# The label above the drive list has no id of its own: IDC_STATIC, a WORD in the dialog template.
LABEL = CONTROL_IDS["IDC_STATIC"] & 0xFFFF
IDOK, IDCANCEL = 1, 2  # Windows' own command ids


# ---- reports and labels ----

def msf_text(lba):
    v = lba + 150
    return "%02d:%02d:%02d" % (v // 4500, v % 4500 // 75, v % 75)


def disc_report(disc):
    """The text box's report of a disc given as ((number, kind, LBA) of each track, lead-out LBA)."""
    tracks, leadout = disc
    lines = ["Track (%02d)\t%s\t%s\tLBA=%06d\r\n" % (number, kind, msf_text(lba), lba) for number, kind, lba in tracks]
    lines.append("Leadout: %s\tLBA %06d\r\n" % (msf_text(leadout), leadout))
    return "".join(lines).encode("latin-1")


def drive_label(number, name):
    return "%02d) %s" % (number, name)


NO_DATA = ("Error", "There is no TOC data to save.")
SAVE_FAILED = ("Error", "Failure to save TOC. No bytes written...")
INIT_FAILED = ("Initialization Error", "Failed initializing ASPI layer.")
NOT_FOUND_LINE = b"CDIF_Init: CD-ROM device not found."
