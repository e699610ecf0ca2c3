"""Runs Ombrix under Wine for the end-to-end tests.

A Rig owns one Xvfb display and one template Wine prefix. Every scenario
gets a copy of that prefix and a folder with ombrix.exe, the variant of the
test ASPI library that its fixture asks for and the fixture, starts the program there and drives it with
robot.exe. A fixture's pass-through drives become CD-ROM drive letters whose
requests the SG_IO test library answers, preloaded into the program's wine
command alone. Only processes started here are ended, by their PID or by
`wineserver -k` of the rig's own prefixes.
"""

import fcntl
import glob
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time

from shared import GET_TOC, TOC_TEXT

WAIT_MS = 20000          # the robot's own time-out for a window to come
ROBOT_SLACK_S = 40       # on top of that, for Wine to start the robot
PROGRAM_EXIT_S = 30      # for ombrix.exe to end after it was told to
TEMPLATE_STAMP = "ombrix-template.stamp"
# Wine draws caption buttons and scroll arrows with this font; a new prefix lacks it.
MARLETT_FONT = "/usr/share/wine/fonts/marlett.ttf"  # Debian's fonts-wine

DLL_VARIANTS = {
    frozenset(["GetASPI32SupportInfo", "SendASPI32Command"]): "wnaspi32.dll",
    frozenset(["GetASPI32SupportInfo"]): "wnaspi32_nosend.dll",
    frozenset(["SendASPI32Command"]): "wnaspi32_noinfo.dll",
}


class RigError(AssertionError):
    """The rig could not do what a test asked of it."""


def windows_path(path):
    """The Z: path under which Wine sees a Unix path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# Wine's menu builder writes menu entries, icons and file types into the user's home
# (~/.config/menus, ~/.local/share/applications, mime, icons); a prefix of the rig keeps to its folder.
NO_HOME_WRITES = "winemenubuilder.exe=d"


def dll_overrides(*overrides):
    """WINEDLLOVERRIDES: the given ones, and the menu builder off."""
    return ";".join(list(overrides) + [NO_HOME_WRITES])


def _clean_environment():
    env = {k: v for k, v in os.environ.items() if not k.startswith("WINE") and not k.startswith("OMBRIX_")}
    env["WINEDEBUG"] = "-all"
    env["WINEARCH"] = "win32"
    env["WINEDLLOVERRIDES"] = dll_overrides()
    return env


def _wine_version():
    try:
        return subprocess.run(["wine", "--version"], capture_output=True, text=True, timeout=60,
                              stdin=subprocess.DEVNULL).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return "unknown"


def write_xauthority(path, cookie):
    """An authority file with one MIT-MAGIC-COOKIE-1 entry for every display (family Wild):
    the server takes its cookie from it (-auth), a client finds the cookie there for any display
    it opens. Each field is a big-endian 16-bit length and the bytes; the family, 16 bits."""
    def field(data):
        return struct.pack(">H", len(data)) + data
    entry = struct.pack(">H", 0xFFFF) + field(b"") + field(b"") + field(b"MIT-MAGIC-COOKIE-1") + field(cookie)
    if os.path.lexists(path):
        os.remove(path)
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(descriptor, "wb") as out:
        out.write(entry)


def display_lock_folder():
    """Where the rigs of this user hold a lock on each display number they run a server on."""
    return os.path.join(tempfile.gettempdir(), "ombrix-displays-%d" % os.geteuid())


class Xvfb:
    """A private X server on the first free display number from 90 up, which admits only the
    clients that show its cookie: a fresh one per server, in an authority file of its own
    (XAUTHORITY) that only this user may read.

    Rigs started at the same moment must not pick one number: each holds a lock on its number
    (flock, in display_lock_folder()) from the choice until its server ends, and the X server's
    own lock file settles it against servers of others. The authority file and the log have
    names of their own, so two servers never share a file even in one folder."""

    def __init__(self, log_dir):
        self.log_dir = log_dir
        self.process = None
        self.display = None
        self.xauthority = None
        self.lock = None

    @staticmethod
    def _take_number(number):
        """The lock on a display number, or None when another rig of this user holds it."""
        folder = display_lock_folder()
        os.makedirs(folder, mode=0o700, exist_ok=True)
        if os.lstat(folder).st_uid != os.geteuid():
            raise RigError("%s belongs to another user" % folder)
        lock = open(os.path.join(folder, "%d.lock" % number), "w")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            lock.close()
            return None
        return lock

    def start(self):
        for number in range(90, 190):
            if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            lock = self._take_number(number)
            if lock is None:
                continue
            descriptor, auth = tempfile.mkstemp(prefix="xvfb-%d-" % number, suffix=".auth", dir=self.log_dir)
            os.close(descriptor)
            write_xauthority(auth, os.urandom(16))
            log = open(auth[:-len(".auth")] + ".log", "wb")
            process = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                                        "-auth", auth],
                                       stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
            log.close()
            if self._wait_ready(process, number, auth):
                self.process = process
                self.display = ":%d" % number
                self.xauthority = auth
                self.lock = lock
                return self.display
            # Another server took the number: its start left nothing of ours.
            self._end(process)
            os.remove(auth)
            os.remove(auth[:-len(".auth")] + ".log")
            lock.close()
        raise RigError("no free X display found for Xvfb")

    @staticmethod
    def _lock_holder(number):
        """The process id in the display's lock file, which the X server that has it writes."""
        try:
            with open("/tmp/.X%d-lock" % number) as lock:
                return int(lock.read().strip())
        except (OSError, ValueError):
            return None

    @staticmethod
    def _wait_ready(process, number, auth):
        deadline = time.monotonic() + 20
        env = dict(os.environ, XAUTHORITY=auth)
        while time.monotonic() < deadline:
            if process.poll() is not None:
                return False  # another server took the number first
            ready = subprocess.run(["xdpyinfo", "-display", ":%d" % number], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
            # The server that answers must be ours, not one that took the number meanwhile.
            if ready and process.poll() is None and Xvfb._lock_holder(number) == process.pid:
                return True
            time.sleep(0.1)
        return False

    @staticmethod
    def _end(process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(10)

    def stop(self):
        if self.process is not None:
            self._end(self.process)
            self.process = None
        if self.lock is not None:
            self.lock.close()
            self.lock = None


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


def x_environment(display, xauthority):
    """DISPLAY, and XAUTHORITY when the display is the rig's own (a user's display keeps the
    user's XAUTHORITY)."""
    env = {"DISPLAY": display}
    if xauthority is not None:
        env["XAUTHORITY"] = xauthority
    return env


def end_wine_processes(prefix):
    """Ends the Wine processes of one prefix (wineserver -k), if the prefix is there."""
    if not os.path.isdir(prefix):
        return
    env = _clean_environment()
    env["WINEPREFIX"] = prefix
    subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)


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
    env = _clean_environment()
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
        stamp.write(_wine_version() + "\n")


def template_is_valid(path):
    if not os.path.isfile(os.path.join(path, "drive_c", "windows", "Fonts", "marlett.ttf")):
        return False
    try:
        with open(os.path.join(path, TEMPLATE_STAMP)) as stamp:
            return stamp.read().strip() == _wine_version()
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


class RobotResult:
    """The key=value lines that robot.exe printed; hex texts decoded on demand."""

    def __init__(self, args, returncode, stdout, stderr):
        self.args = args
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.values = {}
        for line in stdout.splitlines():
            key, sep, value = line.strip().partition("=")
            if sep:
                self.values.setdefault(key, []).append(value)

    def get(self, key, default=None):
        values = self.values.get(key)
        return values[0] if values else default

    def number(self, key):
        value = self.get(key)
        if value is None:
            raise RigError("robot %s printed no %s:\n%s" % (self.args, key, self.stdout))
        return int(value)

    def data(self, key):
        """A hex-printed text as bytes."""
        value = self.get(key)
        if value is None:
            raise RigError("robot %s printed no %s:\n%s" % (self.args, key, self.stdout))
        return bytes.fromhex(value)

    def text(self, key):
        return self.data(key).decode("latin-1")

    def texts(self, key):
        return [bytes.fromhex(v).decode("latin-1") for v in self.values.get(key, [])]

    def __str__(self):
        return "robot %s -> %d\n%s%s" % (" ".join(self.args), self.returncode, self.stdout, self.stderr)


class Rig:
    """One display and one template prefix, shared by the scenarios of a run."""

    def __init__(self, exe, robot, dll_dir, fixtures, work_dir, template=None, display=None, sgio_lib=None,
                 xauthority=None):
        for path, what in ((exe, "ombrix.exe"), (robot, "robot.exe")):
            if not os.path.isfile(path):
                raise RigError("%s not found at %s" % (what, path))
        self.exe = os.path.abspath(exe)
        self.robot = os.path.abspath(robot)
        self.dll_dir = os.path.abspath(dll_dir)
        self.sgio_lib = os.path.abspath(sgio_lib) if sgio_lib else None
        self.fixtures = os.path.abspath(fixtures)
        os.makedirs(work_dir, exist_ok=True)
        self.work_dir = os.path.abspath(work_dir)
        self.template = template or os.path.join(self.work_dir, "template")
        # A given display (the user's, or a test's Xvfb with its authority file) is used as it is;
        # otherwise the rig runs its own Xvfb.
        self.xvfb = Xvfb(self.work_dir) if display is None else None
        self.display = display
        self.xauthority = xauthority
        self.count = 0

    def start(self):
        if self.xvfb is not None:
            self.display = self.xvfb.start()
            self.xauthority = self.xvfb.xauthority
        try:
            ensure_template(self.template, self.display, self.work_dir, self.xauthority)
        except Exception:
            self.stop()
            raise
        return self

    def stop(self):
        if self.xvfb is not None:
            self.xvfb.stop()

    def x_env(self):
        return x_environment(self.display, self.xauthority)

    def fixture_path(self, name):
        return os.path.join(self.fixtures, name)

    def scenario(self, name, **options):
        self.count += 1
        return Scenario(self, "%02d-%s" % (self.count, name), **options)


def read_exports(fixture_text):
    """The entry points that a fixture's 'exports' line asks for (both by default)."""
    for line in fixture_text.splitlines():
        words = line.split()
        if words and words[0] == "exports":
            return frozenset(words[1:])
    return frozenset(["GetASPI32SupportInfo", "SendASPI32Command"])


def read_drives(fixture_text):
    """The pass-through drives of a fixture: (lower-case letter, device file) of each 'drive' line."""
    drives = []
    for line in (fixture_text or "").splitlines():
        words = line.split()
        if len(words) >= 3 and words[0] == "drive":
            drives.append((words[1].lower(), words[2]))
    return drives


class Scenario:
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
        env = _clean_environment()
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

    # ---- driving ----

    def _output_files(self):
        self.outputs += 1
        base = os.path.join(self.root, "robot-%03d" % self.outputs)
        return base + ".out", base + ".err"

    def robot(self, *args, check=True, timeout_s=None):
        """Runs one robot action; with check, a failed action fails the test."""
        args = [str(a) for a in args]
        timeout_s = timeout_s or (WAIT_MS / 1000 + ROBOT_SLACK_S)
        for attempt in range(2):
            # Output goes to files, not pipes: Wine's own processes (wineserver,
            # services) may be started by this call and would hold a pipe open.
            out_path, err_path = self._output_files()
            with open(out_path, "wb") as out, open(err_path, "wb") as err:
                process = subprocess.Popen(["wine", self.rig.robot] + args, cwd=self.folder, env=self.env(),
                                           stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                           start_new_session=True)
            try:
                returncode = process.wait(timeout_s)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait(15)
                raise RigError("robot %s did not finish in %d s\n%s" % (" ".join(args), timeout_s,
                                                                        self.diagnostics()))
            with open(out_path, "rb") as out, open(err_path, "rb") as err:
                result = RobotResult(args, returncode, out.read().decode("latin-1"), err.read().decode("latin-1"))
            # 0: done, 1: usage, 2: the action failed. Anything else is Wine
            # failing to start the robot at all, which is worth one more try.
            if returncode in (0, 1, 2) or attempt == 1:
                break
        if check and result.returncode != 0:
            raise RigError("%s\n%s" % (result, self.diagnostics()))
        return result

    def start_helper(self, *args):
        """Starts a long-running robot action (e.g. hold) and waits for its first output line."""
        out_path, err_path = self._output_files()
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            process = subprocess.Popen(["wine", self.rig.robot] + [str(a) for a in args], cwd=self.folder,
                                       env=self.env(), stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                       start_new_session=True)
        self.helpers.append(process)
        deadline = time.monotonic() + WAIT_MS / 1000 + ROBOT_SLACK_S
        while time.monotonic() < deadline:
            with open(out_path, "rb") as out:
                text = out.read().decode("latin-1")
            if "\n" in text:
                return text.splitlines()[0].strip()
            if process.poll() is not None:
                break
            time.sleep(0.1)
        raise RigError("robot %s printed nothing (exit %s)" % (args, process.poll()))

    def wait_window(self):
        return self.robot("wait-window", WAIT_MS)

    def drive_list(self):
        result = self.robot("list")
        return result.texts("item"), result.number("cursel")

    def toc_text(self):
        return self.robot("get-text", TOC_TEXT).data("text")

    def click(self, control_id):
        return self.robot("click", control_id)

    def message_box(self):
        """Waits for a message box, returns (caption, text, main window visible) and presses OK."""
        result = self.robot("msgbox", WAIT_MS)
        return result.text("caption"), result.text("text"), result.number("main_visible") == 1

    def dialogs(self):
        result = self.robot("dialogs")
        return list(zip(result.values.get("dialog", []), result.texts("title")))

    def save_as(self, windows_name):
        return self.robot("saveas", windows_name, WAIT_MS)

    def get_toc(self):
        """Presses "Get TOC Info" and returns the text box once the command has run."""
        self.click(GET_TOC)
        # The click is posted; a message sent afterwards is handled after it.
        return self.toc_text()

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
        try:
            with open(self.log_path, encoding="latin-1") as log:
                return [line.rstrip("\n") for line in log]
        except FileNotFoundError:
            return []

    def requests(self):
        return [line for line in self.log_lines() if line.startswith("SendASPI32Command ")]

    def sgio_log_lines(self):
        try:
            with open(self.sgio_log_path, encoding="latin-1") as log:
                return [line.rstrip("\n") for line in log]
        except FileNotFoundError:
            return []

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


def make_temp_work_dir():
    return tempfile.mkdtemp(prefix="ombrix-e2e-")
