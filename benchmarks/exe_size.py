#!/usr/bin/env python3
"""Size of a Windows executable and the DLLs it imports (objdump -p), as JSON.

System DLLs are the ones that every Windows installation has; anything else
(a C++ runtime, a toolchain's helper DLL) would have to ship with the program.
"""

import argparse
import json
import os
import subprocess
import sys

SYSTEM_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "ntdll.dll",
    "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "version.dll", "winmm.dll",
    "ws2_32.dll",
}


def imports(objdump, exe):
    text = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    return [line.split(":", 1)[1].strip() for line in text.splitlines() if line.strip().startswith("DLL Name:")]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    options = parser.parse_args(argv[1:])
    names = imports(options.objdump, options.exe)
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
