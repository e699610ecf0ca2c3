"""The environment of every Wine command the rig runs, and the Windows side of its paths.

Only processes started here are ended, by their PID or by `wineserver -k` of the rig's own
prefixes.
"""

import os
import subprocess


def windows_path(path):
    """The Z: path under which Wine sees a Unix path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# Wine's menu builder writes menu entries, icons and file types into the user's home
# (~/.config/menus, ~/.local/share/applications, mime, icons); a prefix of the rig keeps to its folder.
NO_HOME_WRITES = "winemenubuilder.exe=d"


def dll_overrides(*overrides):
    """WINEDLLOVERRIDES: the given ones, and the menu builder off."""
    return ";".join(list(overrides) + [NO_HOME_WRITES])


def clean_environment():
    env = {k: v for k, v in os.environ.items() if not k.startswith("WINE") and not k.startswith("OMBRIX_")}
    env["WINEDEBUG"] = "-all"
    env["WINEARCH"] = "win32"
    env["WINEDLLOVERRIDES"] = dll_overrides()
    return env


def end_wine_processes(prefix):
    """Ends the Wine processes of one prefix (wineserver -k), if the prefix is there."""
    if not os.path.isdir(prefix):
        return
    env = clean_environment()
    env["WINEPREFIX"] = prefix
    subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)
