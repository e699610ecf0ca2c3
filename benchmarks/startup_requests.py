#!/usr/bin/env python3
"""The requests that ombrix.exe sends while it starts, counted from the log of
the test ASPI library, with four CD-ROM drives on one adapter
(e2e/fixtures/four_drives.fixture). Start-up ends when the main window is
visible; the program is then closed with Exit.

Prints one JSON object: the support-information calls, the SC_GET_DEV_TYPE
requests per adapter, and the READ TOC and INQUIRY requests per device. A
figure to write down, not a test.
"""

import argparse
import collections
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from main_dialog import EXIT  # noqa: E402
from rig import Rig  # noqa: E402

REQUEST = re.compile(r"^SendASPI32Command cmd=(?P<cmd>[0-9a-f]{2}) ha=(?P<ha>\d+) target=(?P<target>\d+) "
                     r"lun=(?P<lun>\d+)(?P<rest>.*)$")


def count_requests(lines):
    support_calls = sum(1 for line in lines if line.startswith("GetASPI32SupportInfo"))
    device_type = collections.Counter()
    per_device = collections.defaultdict(collections.Counter)
    other = []
    for line in lines:
        match = REQUEST.match(line)
        if match is None:
            if line.startswith("SendASPI32Command"):
                other.append(line)
            continue
        address = "%s:%s:%s" % (match["ha"], match["target"], match["lun"])
        if match["cmd"] == "01":
            device_type[match["ha"]] += 1
        elif match["cmd"] == "02" and " cdb=43" in match["rest"]:
            per_device[address]["read_toc"] += 1
        elif match["cmd"] == "02" and " cdb=12" in match["rest"]:
            per_device[address]["inquiry"] += 1
        else:
            other.append(line)
    return {
        "support_info_calls": support_calls,
        "get_dev_type_per_adapter": dict(device_type),
        "per_device": {address: dict(counts) for address, counts in sorted(per_device.items())},
        "other_requests": other,
        "total_requests": sum(1 for line in lines if line.startswith("SendASPI32Command")),
    }


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True, help="ombrix.exe")
    parser.add_argument("--robot", required=True)
    parser.add_argument("--dll-dir", required=True)
    parser.add_argument("--fixtures", default=os.path.join(HERE, "..", "e2e", "fixtures"))
    parser.add_argument("--work", required=True, help="work folder; its template prefix is made or reused")
    options = parser.parse_args(argv[1:])

    rig = Rig(options.exe, options.robot, options.dll_dir, options.fixtures, options.work).start()
    scenario = rig.scenario("startup-requests", fixture="four_drives.fixture")
    try:
        scenario.start()
        scenario.wait_window()
        # Everything up to here was start-up: the window shows once the list is filled.
        startup = scenario.log_lines()
        scenario.click(EXIT)
        exit_code = scenario.wait_exit()
    finally:
        scenario.stop()
        rig.stop()
    result = count_requests(startup)
    result["exit_code"] = exit_code
    result["log"] = scenario.log_path
    json.dump(result, sys.stdout, indent=1)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
