"""The template Wine prefix that every scenario copies: making it, checking it and the lock
that keeps a maker and the copiers apart."""

import fcntl
import glob
import os
import shutil
import subprocess
import tempfile

from rig_error import RigError
from wine_env import clean_environment, dll_overrides, end_wine_processes
from x_server import x_environment

TEMPLATE_STAMP = "ombrix-template.stamp"
# Wine draws caption buttons and scroll arrows with this font; a new prefix lacks it.
MARLETT_FONT = "/usr/share/wine/fonts/marlett.ttf"  # Debian's fonts-wine


def wine_version():
    try:
        return subprocess.run(["wine", "--version"], capture_output=True, text=True, timeout=60,
                              stdin=subprocess.DEVNULL).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return "unknown"


def marlett_font():
    """Where the fonts-wine package put marlett.ttf."""
    try:
        listed = subprocess.run(["dpkg", "-L", "fonts-wine"], capture_output=True, text=True, timeout=60,
                                stdin=subprocess.DEVNULL).stdout.split()
    except (OSError, subprocess.SubprocessError):
        listed = []
    for path in [p for p in listed if os.path.basename(p).lower() == "marlett.ttf"] + [MARLETT_FONT]:
        if os.path.isfile(path):
            return path
    raise RigError("marlett.ttf not found: install the package fonts-wine (scripts/setup.sh)")


def install_marlett(prefix):
    """Copies Marlett into a prefix's Fonts folder; do it before the program starts."""
    fonts = os.path.join(prefix, "drive_c", "windows", "Fonts")
    os.makedirs(fonts, exist_ok=True)
    shutil.copyfile(marlett_font(), os.path.join(fonts, "marlett.ttf"))


def make_template(path, display, log_dir, xauthority=None):
    """A fresh win32 prefix with Wine's virtual desktop, so windows get frames. It is made in a
    folder of its own beside path and moved into place when complete, so that whatever stops the
    making (a signal, a kill) never leaves a half-made template where others look for one."""
    parent = os.path.dirname(path)
    making = tempfile.mkdtemp(prefix=os.path.basename(path) + ".making-", dir=parent)
    try:
        _fill_template(making, display, log_dir, xauthority)
    except BaseException:
        end_wine_processes(making)
        shutil.rmtree(making, ignore_errors=True)
        raise
    if os.path.exists(path):
        end_wine_processes(path)
        shutil.rmtree(path)
    os.rename(making, path)


def _fill_template(path, display, log_dir, xauthority):
    env = clean_environment()
    env.update(x_environment(display, xauthority), WINEPREFIX=path,
               WINEDLLOVERRIDES=dll_overrides("mscoree,mshtml="))
    log_path = os.path.join(log_dir, "template.log")
    with open(log_path, "ab") as log:
        steps = [
            ["wineboot", "-i"],
            ["wine", "reg", "add", r"HKCU\Software\Wine\Explorer", "/v", "Desktop", "/d", "Default", "/f"],
            ["wine", "reg", "add", r"HKCU\Software\Wine\Explorer\Desktops", "/v", "Default", "/d", "800x600", "/f"],
            ["wineserver", "-w"],
        ]
        for step in steps:
            try:
                result = subprocess.run(step, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log, timeout=240)
            except subprocess.TimeoutExpired:
                subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
                raise RigError("making the template prefix timed out at %s (log %s)" % (step, log_path))
            if result.returncode != 0:
                raise RigError("making the template prefix failed at %s (log %s)" % (step, log_path))
    with open(os.path.join(path, "user.reg"), encoding="latin-1") as user_reg:
        if '"Desktop"="Default"' not in user_reg.read():
            raise RigError("virtual desktop key missing from the template's user.reg")
    install_marlett(path)
    with open(os.path.join(path, TEMPLATE_STAMP), "w") as stamp:
        stamp.write(wine_version() + "\n")


def template_is_valid(path):
    if not os.path.isfile(os.path.join(path, "drive_c", "windows", "Fonts", "marlett.ttf")):
        return False
    try:
        with open(os.path.join(path, TEMPLATE_STAMP)) as stamp:
            return stamp.read().strip() == wine_version()
    except OSError:
        return False


def ensure_template(path, display, log_dir, xauthority=None):
    """Makes the template unless a valid one is there; one maker at a time, and none while a
    copy of it is being made (copy_template)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            # What a maker that was killed left beside the template.
            for leftover in glob.glob(glob.escape(path) + ".making-*"):
                end_wine_processes(leftover)
                shutil.rmtree(leftover, ignore_errors=True)
            if not template_is_valid(path):
                make_template(path, display, log_dir, xauthority)
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def remove_template(path):
    """Removes the template, once no copy of it is being made."""
    if not os.path.isdir(os.path.dirname(path)):
        return
    with open(path + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            end_wine_processes(path)
            shutil.rmtree(path, ignore_errors=True)
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def copy_template(template, prefix):
    """A scenario's prefix, copied from the template while no maker replaces it."""
    with open(template + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_SH)
        try:
            if not os.path.isfile(os.path.join(template, TEMPLATE_STAMP)):
                raise RigError("no template prefix at %s" % template)
            subprocess.run(["cp", "-a", template, prefix], check=True, stdin=subprocess.DEVNULL)
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)
