#!/usr/bin/env python3
"""Size of a Windows executable and the DLLs it imports (its import directory), as JSON.

System DLLs are the ones that every Windows installation has; anything else
(a C++ runtime, a toolchain's helper DLL) would have to ship with the program.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests"))

import pe_image  # noqa: E402

SYSTEM_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "ntdll.dll",
    "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "version.dll", "winmm.dll",
    "ws2_32.dll",
}


def imports(exe):
    with open(exe, "rb") as f:
        return pe_image.PeImage(f.read()).imported_dlls()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True)
    options = parser.parse_args(argv[1:])
    names = imports(options.exe)
    size = os.path.getsize(options.exe)
    result = {
        "bytes": size,
        "kib": round(size / 1024, 1),
        "imports": names,
        "non_system_imports": [name for name in names if name.lower() not in SYSTEM_DLLS],
    }
    json.dump(result, sys.stdout, indent=1)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
