"""What a fixture describes, as fixture_info (sim/tools/) says: the rig and the suites ask it
instead of reading fixture text themselves, so that the one parser decides.

fixture_info is found at OMBRIX_FIXTURE_INFO (the e2e tests set it), else where the Windows
build makes it (build/win32/e2e/tools/fixture_info). It reads a fixture as the two test
libraries under Wine do: a fixture that they refuse describes nothing, and they answer as a
library without adapters and without drives.
"""

import functools
import os
import subprocess
import tempfile

from rig_error import RigError

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BOTH_EXPORTS = frozenset(["GetASPI32SupportInfo", "SendASPI32Command"])


def fixture_info_path():
    return os.environ.get("OMBRIX_FIXTURE_INFO") or os.path.join(ROOT, "build", "win32", "e2e", "tools",
                                                                  "fixture_info")


class Drive:
    """A device or drive of the fixture: its address (ha, target, lun) or (letter, file), and
    its drive's lines as fixture_info prints them, by keyword."""

    def __init__(self, kind, words):
        self.kind = kind
        self.words = words
        self.lines = []       # each split into words
        self.text_lines = []  # each as printed, without the indent

    def values(self, keyword):
        return [words[1:] for words in self.lines if words[0] == keyword]

    @property
    def name(self):
        (line,) = [text for text in self.text_lines if text.startswith("name ")]
        return line[len("name "):]

    @property
    def disc(self):
        """The disc as disc_report takes it: ((number, kind, lba), ...), the lead-out's LBA."""
        tracks = tuple((int(number), kind, int(lba)) for number, kind, lba in self.values("track"))
        ((leadout, _),) = self.values("leadout")
        return tracks, int(leadout)

    def disc_lines(self):
        """Its disc as fixture statements, for another drive to hold it."""
        return [text for text in self.text_lines if text.split()[0] in ("track", "leadout")]


class Facts:
    """A fixture's machine: errors (FILE:LINE: what 'word', empty when none), exports, devices
    and drives."""

    def __init__(self, output, errors):
        self.errors = errors
        self.exports = BOTH_EXPORTS
        self.has_library = False
        self.devices = []
        self.drives = []
        current = None
        for text in output.splitlines():
            words = text.split()
            if not words:
                continue
            if text.startswith("  "):
                current.lines.append(words)
                current.text_lines.append(text.strip())
            elif words[0] == "library":
                self.has_library = words[1] != "none"
            elif words[0] == "exports":
                self.exports = frozenset(words[1:])
            elif words[0] in ("device", "drive"):
                current = Drive(words[0], words[1:])
                (self.devices if words[0] == "device" else self.drives).append(current)

    def drive_letters(self):
        """The pass-through drives: (lower-case letter, device file) of each."""
        return [(drive.words[0], drive.words[1]) for drive in self.drives]

    def only_drive(self):
        (drive,) = self.devices + self.drives
        return drive


@functools.lru_cache(maxsize=None)
def describe(text):
    """The Facts of a fixture's text (None: no fixture)."""
    if text is None:
        return Facts("", [])
    tool = fixture_info_path()
    if not os.access(tool, os.X_OK):
        raise RigError("no fixture_info at %s (the Windows build makes it; OMBRIX_FIXTURE_INFO names "
                       "another)" % tool)
    with tempfile.NamedTemporaryFile("w", suffix=".fixture", delete=False) as out:
        out.write(text)
    try:
        done = subprocess.run([tool, out.name], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              timeout=60)
    finally:
        os.remove(out.name)
    if done.returncode == 1:
        return Facts("", [line.replace(out.name, "disc.fixture") for line in done.stderr.splitlines()])
    if done.returncode != 0:
        raise RigError("fixture_info ended with %d: %s" % (done.returncode, done.stderr))
    return Facts(done.stdout, [])
