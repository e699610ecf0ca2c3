"""One run of ombrix.exe in its own copy of the template prefix: the prefix and the folder laid
out, the program's environment and start, the keyboard, the logs and the end.

A scenario's folder holds ombrix.exe, the variant of the test ASPI library that its fixture
asks for and the fixture. A fixture's pass-through drives become CD-ROM drive letters whose
requests the SG_IO test library answers, preloaded into the program's wine command alone.
"""

import glob
import os
import re
import shutil
import signal
import subprocess
import time

from fixture_facts import describe
from rig_error import RigError
from robot_calls import RobotCalls
from template_prefix import copy_template
from wine_env import clean_environment, dll_overrides, windows_path

PROGRAM_EXIT_S = 30      # for ombrix.exe to end after it was told to

DLL_VARIANTS = {
    frozenset(["GetASPI32SupportInfo", "SendASPI32Command"]): "wnaspi32.dll",
    frozenset(["GetASPI32SupportInfo"]): "wnaspi32_nosend.dll",
    frozenset(["SendASPI32Command"]): "wnaspi32_noinfo.dll",
}


def read_exports(fixture_text):
    """The entry points that a fixture's library has (both by default)."""
    return describe(fixture_text).exports


def read_drives(fixture_text):
    """The pass-through drives of a fixture: (lower-case letter, device file) of each."""
    return describe(fixture_text).drive_letters()


def log_file_lines(path):
    """The lines of a test library's log, none while the library has not written it."""
    try:
        with open(path, encoding="latin-1") as log:
            return [line.rstrip("\n") for line in log]
    except FileNotFoundError:
        return []


class Scenario(RobotCalls):
    """One run of ombrix.exe in its own copy of the template prefix.

    fixture: file name in e2e/fixtures/, or fixture text (containing a newline),
    or None for no test ASPI library at all. aspi: False disables WNASPI32 in Wine
    (wnaspi32=d), so that LoadLibraryA fails. cdrom_letters: drive letters that
    Wine reports as CD-ROM drives (each backed by an empty regular file, on
    which the pass-through request fails). The fixture's 'drive' lines are
    CD-ROM drive letters too, backed by the files they name (relative to the
    scenario's folder), whose requests the SG_IO test library answers. dpi: the
    screen's DPI that Wine lays dialogs out for (LogPixels), None for Wine's 96. desktop: False
    takes Wine's virtual desktop away, so that on a user's display, where a window manager draws
    the frames, the program opens as a window of its own.
    """

    def __init__(self, rig, name, fixture=None, aspi=True, cdrom_letters=(), dpi=None, desktop=True):
        self.rig = rig
        self.name = name
        self.root = os.path.join(rig.work_dir, name)
        if os.path.exists(self.root):
            shutil.rmtree(self.root)
        self.prefix = os.path.join(self.root, "prefix")
        self.folder = os.path.join(self.root, "app")
        self.log_path = os.path.join(self.folder, "aspi.log")
        self.fixture = fixture
        self.aspi = aspi
        self.cdrom_letters = tuple(cdrom_letters)
        self.drive_letters = ()
        self.sgio_log_path = os.path.join(self.folder, "sgio.log")
        self.dpi = dpi
        self.desktop = desktop
        self.process = None
        self.helpers = []
        self.outputs = 0
        self.runs = 0
        self.returncode = None

    # ---- setting up ----

    def _fixture_text(self):
        if self.fixture is None:
            return None
        if "\n" in self.fixture:
            return self.fixture
        with open(self.rig.fixture_path(self.fixture)) as source:
            return source.read()

    def _set_up_drives(self):
        media = os.path.join(self.root, "media")
        devices = [(letter.lower(), os.path.join(media, letter.lower() + ".dev")) for letter in self.cdrom_letters]
        fixture_drives = read_drives(self._fixture_text())
        devices += [(letter, os.path.join(self.folder, name)) for letter, name in fixture_drives]
        self.drive_letters = tuple(letter for letter, _ in fixture_drives)
        if not devices:
            return
        letters = [letter for letter, _ in devices]
        if len(set(letters)) != len(letters):
            raise RigError("drive letters given twice: %s" % letters)
        os.makedirs(media)
        lines = ["", "[Software\\\\Wine\\\\Drives] %d" % int(time.time())]
        for letter, device in devices:
            os.makedirs(os.path.dirname(device), exist_ok=True)
            open(device, "wb").close()
            # C: and Z: exist already (Wine's system drive and the Unix root) and keep
            # their folders; only their type and the device behind them change.
            root_link = os.path.join(self.prefix, "dosdevices", letter + ":")
            if not os.path.lexists(root_link):
                folder = os.path.join(media, letter)
                os.makedirs(folder)
                os.symlink(folder, root_link)
            os.symlink(device, os.path.join(self.prefix, "dosdevices", letter + "::"))
            lines.append('"%s:"="cdrom"' % letter)
        # Wine reads the drive types only when the prefix's first process starts.
        with open(os.path.join(self.prefix, "system.reg"), "a", encoding="latin-1") as system_reg:
            system_reg.write("\n".join(lines) + "\n")

    def _drop_desktop(self):
        """Removes the template's Desktop value; the prefix is not running, so its user.reg is the
        registry that its first process reads."""
        if self.desktop:
            return
        path = os.path.join(self.prefix, "user.reg")
        with open(path, encoding="latin-1") as user_reg:
            lines = user_reg.readlines()
        kept = [line for line in lines if line.strip() != '"Desktop"="Default"']
        if len(kept) == len(lines):
            raise RigError("no virtual desktop value in %s to take away" % path)
        with open(path, "w", encoding="latin-1") as user_reg:
            user_reg.writelines(kept)

    def _set_dpi(self):
        """LogPixels through regedit, and the prefix's processes ended before the program starts."""
        if self.dpi is None:
            return
        reg = os.path.join(self.root, "dpi.reg")
        with open(reg, "w", encoding="latin-1", newline="\r\n") as out:
            out.write("REGEDIT4\n\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"
                      '"LogPixels"=dword:%08x\n' % self.dpi)
        env = self.env()
        with open(os.path.join(self.root, "dpi.log"), "wb") as log:
            for step in (["wine", "regedit", "/S", windows_path(reg)], ["wineserver", "-w"]):
                if subprocess.run(step, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                  timeout=120).returncode != 0:
                    raise RigError("setting %d DPI failed at %s" % (self.dpi, step))
        with open(os.path.join(self.prefix, "user.reg"), encoding="latin-1") as user_reg:
            if '"LogPixels"=dword:%08x' % self.dpi not in user_reg.read():
                raise RigError("LogPixels %d missing from the prefix's user.reg" % self.dpi)

    def env(self):
        env = clean_environment()
        env.update(self.rig.x_env(), WINEPREFIX=self.prefix,
                   WINEDLLOVERRIDES=dll_overrides("wnaspi32=n" if self.aspi else "wnaspi32=d"),
                   OMBRIX_ASPI_LOG=windows_path(self.log_path))
        if self.fixture is not None:
            env["OMBRIX_ASPI_FIXTURE"] = windows_path(os.path.join(self.folder, "disc.fixture"))
        return env

    def program_env(self):
        """The environment of the program's wine command: with pass-through drives in the
        fixture, the SG_IO library preloaded (32-bit: other commands would only complain)."""
        env = self.env()
        if read_drives(self._fixture_text()):
            if self.rig.sgio_lib is None:
                raise RigError("the fixture has pass-through drives but the rig has no SG_IO library")
            env.update(LD_PRELOAD=self.rig.sgio_lib, OMBRIX_SGIO_LOG=self.sgio_log_path,
                       OMBRIX_SGIO_FIXTURE=os.path.join(self.folder, "disc.fixture"))
        return env

    def start(self):
        """Lays out the prefix and the folder, then starts ombrix.exe."""
        self.prepare()
        self.launch()
        return self

    def prepare(self):
        """Lays out the prefix and the folder without starting anything."""
        os.makedirs(self.root)
        copy_template(self.rig.template, self.prefix)
        os.makedirs(self.folder)
        self._set_up_drives()
        self._drop_desktop()
        self._set_dpi()
        shutil.copy(self.rig.exe, os.path.join(self.folder, "ombrix.exe"))
        return self

    def install_fixture(self):
        """Writes the fixture and the DLL variant it asks for; no fixture, no library."""
        library = os.path.join(self.folder, "WNASPI32.DLL")
        text = self._fixture_text()
        if text is None:
            if os.path.exists(library):
                os.remove(library)
            return
        with open(os.path.join(self.folder, "disc.fixture"), "w") as fixture:
            fixture.write(text)
        variant = DLL_VARIANTS.get(read_exports(text))
        if variant is None:
            raise RigError("no DLL variant exports %s" % sorted(read_exports(text)))
        shutil.copy(os.path.join(self.rig.dll_dir, variant), library)

    def launch(self):
        """Starts ombrix.exe in the prepared folder; each run has its own log and output files."""
        self.runs += 1
        suffix = "" if self.runs == 1 else "-%02d" % self.runs
        self.log_path = os.path.join(self.folder, "aspi%s.log" % suffix)
        self.sgio_log_path = os.path.join(self.folder, "sgio%s.log" % suffix)
        self.install_fixture()
        self.returncode = None
        self.stdout_path = os.path.join(self.root, "ombrix%s.stdout" % suffix)
        with open(self.stdout_path, "wb") as out, \
                open(os.path.join(self.root, "ombrix%s.stderr" % suffix), "wb") as err:
            self.process = subprocess.Popen(["wine", "ombrix.exe"], cwd=self.folder, env=self.program_env(),
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                            start_new_session=True)
        return self

    def run_console(self, exe, *args, timeout_s=120):
        """Runs a console program of the rig in the prepared folder, in the environment of
        the program's own wine command, to its end; returns (exit code, standard output)."""
        name = os.path.basename(exe)
        shutil.copy(exe, os.path.join(self.folder, name))
        self.install_fixture()
        base = os.path.join(self.root, os.path.splitext(name)[0])
        with open(base + ".stdout", "wb") as out, open(base + ".stderr", "wb") as err:
            process = subprocess.Popen(["wine", name] + [str(a) for a in args], cwd=self.folder,
                                       env=self.program_env(), stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                       start_new_session=True)
        self.helpers.append(process)
        try:
            returncode = process.wait(timeout_s)
        except subprocess.TimeoutExpired:
            raise RigError("%s did not end in %d s\n%s" % (name, timeout_s, self.diagnostics()))
        with open(base + ".stdout", "rb") as out:
            return returncode, out.read()

    def rerun(self, fixture=None, aspi=True):
        """Starts ombrix.exe again in the same prefix, which saves a copy and a Wine start.
        A program still running from the run before is ended first."""
        if self.process is not None and self.process.poll() is None:
            subprocess.run(["wineserver", "-k"], env=self.env(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(15)
        self.fixture = fixture
        self.aspi = aspi
        # Wine reads the drive letters once, at the prefix's first start.
        unprepared = [letter for letter, _ in read_drives(self._fixture_text()) if letter not in self.drive_letters]
        if unprepared:
            raise RigError("pass-through drives %s were not in the fixture the prefix was prepared for"
                           % unprepared)
        return self.launch()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    def wait_exit(self, timeout_s=PROGRAM_EXIT_S):
        try:
            self.returncode = self.process.wait(timeout_s)
        except subprocess.TimeoutExpired:
            raise RigError("ombrix.exe still running %d s after it was told to end\n%s"
                           % (timeout_s, self.diagnostics()))
        return self.returncode

    # ---- the keyboard: real key presses on the X display ----

    def _xdotool(self, *args):
        env = dict(os.environ, **self.rig.x_env())
        result = subprocess.run(["xdotool"] + list(args), env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise RigError("xdotool %s failed: %s" % (" ".join(args), result.stderr))

    def take_keyboard(self, caption):
        """Gives the X keyboard focus to the window with that caption, as a click into it would."""
        self._xdotool("search", "--sync", "--name", "^%s$" % re.escape(caption), "windowfocus", "--sync")

    def keys(self, *names):
        """Presses and releases each key (xdotool names: Tab, shift+Tab, space, Return, Escape)."""
        self._xdotool("key", *names)

    # ---- looking at the results ----

    def log_lines(self):
        return log_file_lines(self.log_path)

    def requests(self):
        return [line for line in self.log_lines() if line.startswith("SendASPI32Command ")]

    def sgio_log_lines(self):
        return log_file_lines(self.sgio_log_path)

    def sgio_requests(self):
        """The SG_IO requests that the fixture's pass-through drives received, in order."""
        return [line for line in self.sgio_log_lines() if line.startswith("SG_IO drive=")]

    def fixture_errors(self):
        """The FixtureError lines that the test libraries logged in any run of the scenario."""
        errors = []
        logs = set(glob.glob(os.path.join(self.folder, "aspi*.log")))
        logs.update(glob.glob(os.path.join(self.folder, "sgio*.log")))
        logs.update(path for path in (self.log_path, self.sgio_log_path) if os.path.isfile(path))
        for path in sorted(logs):
            with open(path, encoding="latin-1") as log:
                errors += ["%s: %s" % (os.path.basename(path), line.rstrip("\n"))
                           for line in log if line.startswith("FixtureError")]
        return errors

    def program_stdout(self):
        with open(self.stdout_path, "rb") as out:
            return out.read()

    def diagnostics(self):
        lines = self.log_lines()
        tail = "\n".join(lines[-15:]) if lines else "(no ASPI log)"
        sgio = self.sgio_log_lines()
        if sgio:
            tail += "\nlast SG_IO log lines:\n" + "\n".join(sgio[-15:])
        state = "running" if self.process is not None and self.process.poll() is None else \
            "ended with %s" % (self.process.poll() if self.process is not None else "not started")
        return "scenario %s: ombrix.exe %s; last ASPI log lines:\n%s" % (self.name, state, tail)

    def screenshot(self, path, crop=True):
        """The whole virtual desktop, or the main window's rectangle of it."""
        geometry = []
        if crop:
            rect = self.robot("rect").get("rect")
            left, top, right, bottom = (int(v) for v in rect.split(","))
            left, top = max(left, 0), max(top, 0)
            if right > left and bottom > top:
                geometry = ["-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top), "+repage"]
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        raw = path + ".full.png"
        subprocess.run(["import", "-display", self.rig.display, "-window", "root", raw], check=True,
                       env=dict(os.environ, **self.rig.x_env()), stdin=subprocess.DEVNULL, timeout=60)
        subprocess.run(["convert", raw] + geometry + [path], check=True, stdin=subprocess.DEVNULL, timeout=60)
        os.remove(raw)
        return path

    # ---- ending ----

    def stop(self):
        """Ends this prefix's Wine processes and the helpers started here."""
        env = self.env()
        if os.path.isdir(self.prefix):
            subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        for process in [self.process] + self.helpers:
            if process is None:
                continue
            try:
                process.wait(15)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait(15)
        if os.path.isdir(self.prefix):
            try:
                subprocess.run(["wineserver", "-w"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
            except subprocess.TimeoutExpired:
                pass
            # A prefix is some 600 MB; the folder with the logs and files stays.
            if not os.environ.get("OMBRIX_E2E_KEEP_PREFIXES"):
                shutil.rmtree(self.prefix, ignore_errors=True)
