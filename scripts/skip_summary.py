#!/usr/bin/env python3
"""The test command's last line: the cases that the e2e groups skipped, counted, and how to
run them. Each group writes its skipped cases, "Class.test_name: reason" a line, into
skipped.txt in its work folder (e2e/suite.py).

    skip_summary.py --work build/win32/e2e/work --test-dir build/win32
"""

import argparse
import glob
import os
import sys


def read_skips(work):
    """{group: [(case, reason)]} of every group that skipped a case."""
    skips = {}
    for path in sorted(glob.glob(os.path.join(work, "*", "skipped.txt"))):
        group = "e2e_" + os.path.basename(os.path.dirname(path))
        with open(path, encoding="utf-8", errors="replace") as lines:
            for line in lines:
                case, _, reason = line.rstrip("\n").partition(": ")
                skips.setdefault(group, []).append((case, reason))
    return skips


def summary(skips, work, test_dir, as_root):
    if not skips:
        return "test: every case ran, none was skipped"
    count = sum(len(cases) for cases in skips.values())
    groups = ", ".join("%s (%d)" % (group, len(cases)) for group, cases in sorted(skips.items()))
    line = "test: %d case%s skipped, in %s" % (count, "" if count == 1 else "s", groups)
    root_groups = sorted(group for group, cases in skips.items()
                         if any("root" in reason for _, reason in cases))
    if root_groups and not as_root:
        pattern = "^(%s)$" % "|".join(root_groups)
        return "%s; they need root: run as root ctest --test-dir %s -R '%s' to cover them" % (
            line, test_dir, pattern)
    return "%s; the reasons: %s" % (line, " ".join(os.path.join(work, group[len("e2e_"):], "skipped.txt")
                                                    for group in sorted(skips)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--work", required=True, help="the e2e work folder, with a folder per group")
    parser.add_argument("--test-dir", required=True, help="the CTest build folder, for the command it names")
    options = parser.parse_args()
    print(summary(read_skips(options.work), options.work, options.test_dir, os.geteuid() == 0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
