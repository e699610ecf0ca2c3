"""Fixtures of simulated drives for the suites: the sample disc, its report and labels, and
the fixture text of other machines.

The sample disc is fixtures/sample_disc.fixture alone: its name, tracks and report are read
from there.
"""

import os

from fixture_facts import describe
from main_dialog import disc_report, drive_label

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
SAMPLE_FIXTURE = "sample_disc.fixture"


def acme_name(product, revision="1.00"):
    """A 36-byte INQUIRY identification: vendor 8, product 16, revision 4, blank-filled."""
    return "ACME    " + product.ljust(16) + revision


# ---- the sample disc ----

def read_fixture(name):
    with open(os.path.join(FIXTURES, name)) as source:
        return source.read()


def read_disc(text):
    """The disc of a fixture with one drive, as disc_report takes it."""
    return describe(text).only_drive().disc


SAMPLE_TEXT = read_fixture(SAMPLE_FIXTURE)
SAMPLE_NAME = describe(SAMPLE_TEXT).only_drive().name
SAMPLE_DISC = read_disc(SAMPLE_TEXT)
# As the text box shows it: 143 characters.
SAMPLE_REPORT = disc_report(SAMPLE_DISC)
SAMPLE_LABEL = [drive_label(1, SAMPLE_NAME)]
# An older report that a failed save must leave byte for byte.
OLDER_REPORT = b"an older report\r\n" + SAMPLE_REPORT
# Drive Q of three_drives.fixture: one data track.
DISC_Q_REPORT = (b"Track (01)\tdata\t00:02:00\tLBA=000000\r\n"
                 b"Leadout: 66:42:00\tLBA 300000\r\n")


def sample_disc_lines():
    """The statements of the sample disc's fixture that describe its disc, for another drive to hold it."""
    return describe(SAMPLE_TEXT).only_drive().disc_lines()


def sample_disc(*extra):
    """The sample disc's fixture with more statements for its drive: a later statement of a
    knob overrides the file's own."""
    return SAMPLE_TEXT + "\n".join(extra) + "\n"


# ---- fixture text of other machines ----

def fixture_text(lines):
    return "\n".join(lines) + "\n"


def disc_statements(disc):
    tracks, leadout = disc
    return ["track %d %s %d" % track for track in tracks] + ["leadout %d" % leadout]


def hex_lines(keyword, data, per_line=16):
    return ["%s %s" % (keyword, " ".join("%02x" % b for b in data[i:i + per_line]))
            for i in range(0, len(data), per_line)]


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
    return fixture_text(lines)


def one_drive(aspi, *extra):
    """One drive named SAMPLE_NAME, the ASPI device 0 1 0 or the pass-through drive D, with
    more statements for it (its disc among them, if any)."""
    head = ["support 01 1", "device 0 1 0"] if aspi else ["drive d d.dev"]
    return fixture_text(head + ["name " + SAMPLE_NAME] + list(extra))


def pass_through_disc(*extra):
    """Drive D on the pass-through transport holding the sample disc, with more statements for it."""
    return one_drive(False, *(sample_disc_lines() + list(extra)))


def aspi_drives(*discs):
    """One ASPI CD-ROM device per disc, at targets 1, 2, ... of adapter 0."""
    lines = ["support 01 1"]
    for index, disc in enumerate(discs):
        lines += ["device 0 %d 0" % (index + 1), "name " + acme_name("DRIVE %d" % (index + 1))]
        lines += disc_statements(disc)
    return fixture_text(lines)


def pass_through_drives(*discs):
    """One pass-through drive per disc, at letters D, E, ..."""
    lines = []
    for index, disc in enumerate(discs):
        letter = chr(ord("d") + index)
        lines += ["drive %s %s.dev" % (letter, letter), "name " + acme_name("DRIVE %d" % (index + 1))]
        lines += disc_statements(disc)
    return fixture_text(lines)


# (transport, fixture of drives holding the discs given, whether the ASPI library is there)
TRANSPORTS = (("ASPI", aspi_drives, True), ("pass-through", pass_through_drives, False))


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
    return fixture_text(["support 01 1", "device 0 1 0", "name " + SAMPLE_NAME] + hex_lines("toc", toc)
                        + ["completion immediate"])


def long_disc_report(last_track):
    tracks = tuple((k, "audio" if k % 2 else "data", track_lba(k)) for k in range(1, last_track + 1))
    return disc_report((tracks, track_lba(last_track + 1)))
