#!/usr/bin/env python3
"""Writes the release zip: in one folder (--folder, e.g. ombrix-1.0.0), so that it
unpacks into that folder, ombrix.exe, README.txt and LICENSE.txt with CR LF
line ends, and SHA256SUMS of the three, in that order, every entry with the
same fixed time and attributes, so that the same inputs give the same bytes.

    make_zip.py --exe ombrix.exe --readme README.txt --license LICENSE --folder NAME --out ZIP
"""

import argparse
import hashlib
import os
import sys
import zipfile

# The release's date, 2026-01-01 00:00 (zip entries keep local time, 2 s steps).
ENTRY_TIME = (2026, 1, 1, 0, 0, 0)


def crlf(data):
    """Text with CR LF line ends, whatever it had."""
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def entry(name):
    info = zipfile.ZipInfo(name, date_time=ENTRY_TIME)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 0    # MS-DOS: what Windows' own zip folders expect
    info.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE, nothing of the Unix file
    return info


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--license", required=True)
    parser.add_argument("--folder", required=True, help="the folder that holds the files in the zip")
    parser.add_argument("--out", required=True)
    options = parser.parse_args()

    files = []
    with open(options.exe, "rb") as f:
        files.append(("ombrix.exe", f.read()))
    with open(options.readme, "rb") as f:
        files.append(("README.txt", crlf(f.read())))
    with open(options.license, "rb") as f:
        files.append(("LICENSE.txt", crlf(f.read())))
    sums = "".join("%s  %s\r\n" % (hashlib.sha256(data).hexdigest(), name) for name, data in files)
    files.append(("SHA256SUMS", sums.encode("ascii")))

    os.makedirs(os.path.dirname(os.path.abspath(options.out)), exist_ok=True)
    partial = options.out + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for name, data in files:
            archive.writestr(entry(options.folder + "/" + name), data, compress_type=zipfile.ZIP_DEFLATED,
                             compresslevel=9)
    os.replace(partial, options.out)
    print(options.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
