#!/usr/bin/env python3
"""scripts/run.sh --drive: the program on a CD-ROM drive under Wine in one
command, and the devices it refuses.

    test_run_drive.py --exe ombrix.exe --robot robot.exe --sgio-lib sgio_drives.so --work DIR

It works in DIR/run-drive.

The drive is a real block device node made in the work folder with mknod,
with the number of an unbound loop device: the product's checks see a block
device, Wine opens it, and the SG_IO test library, which the test alone has
run.sh preload (OMBRIX_TEST_PRELOAD), answers the requests on it from a
fixture that names it. run.sh runs on the test's own Xvfb; the robot reads
the window in run.sh's prefix. The refusals that depend on permissions are
checked as the unprivileged user nobody (setpriv), since the tests run as
root, whom no permission bit stops. Run as another user, the cases that make
device nodes or change user are skipped, saying so.
"""

import glob
import grp
import os
import pwd
import re
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest
import uuid

import suite
from disc_fixtures import SAMPLE_NAME, SAMPLE_REPORT, sample_disc_lines
from main_dialog import EXIT, drive_label
from rig import Rig
from scenario import Scenario
from suite import NOBODY, ROOT, check_fixture, command_line, end_run, marked_processes
from x_server import Xvfb

NEEDS = ("exe", "robot", "sgio_lib")
RUN_SH = os.path.join(ROOT, "scripts", "run.sh")
START_S = 300    # the first run makes the Wine prefix
END_S = 60
CHECK_S = 120    # a refusal comes before anything starts
DEVICE_GROUP = "cdrom"
STARTING = "run: starting Ombrix on "
MAKING = "run: making a Wine prefix (once) in "
BUSY = "run: another run uses the Wine prefix %s; wait until it ends, or name another folder with --prefix.\n"
ROOT_ONLY = unittest.skipUnless(os.geteuid() == 0, "needs root: makes device nodes (mknod) and runs as the "
                                                   "user nobody (setpriv); run the tests as root for these cases")


def work_folder():
    """This suite's own folder in the work folder."""
    return os.path.join(suite.CONFIG.work, "run-drive")


def cd_drives_hint():
    """What run.sh says of the machine's CD/DVD drives: those that the kernel gives SCSI type 5."""
    found = sorted("/dev/" + os.path.basename(os.path.dirname(os.path.dirname(path)))
                   for path in glob.glob("/sys/class/block/*/device/type") if text(path).strip() == "5")
    if not found:
        return "No CD/DVD drive was found on this machine: connect one, then name its device."
    return "The CD/DVD drives here: %s." % ", ".join(found)


def unbound_loop_device():
    """The device number of a loop device with no file behind it, which opens and holds nothing."""
    for name in sorted(os.listdir("/dev")):
        path = os.path.join("/dev", name)
        if re.fullmatch(r"loop\d+", name) and stat.S_ISBLK(os.stat(path).st_mode) \
                and not os.path.exists("/sys/block/%s/loop" % name):
            return os.stat(path).st_rdev
    raise AssertionError("no unbound loop device in /dev: the drive's stand-in needs one (modprobe loop)")


def make_block_device(path, mode, group):
    if os.path.lexists(path):
        os.remove(path)
    os.mknod(path, stat.S_IFBLK | mode, unbound_loop_device())
    os.chown(path, 0, grp.getgrnam(group).gr_gid)
    os.chmod(path, mode)
    return path


def text(path):
    with open(path, encoding="latin-1") as f:
        return f.read()


class DriveRun:
    """One run.sh --drive in the background, with its output in files and a marker in the
    environment of every process it starts."""

    def __init__(self, work, name, args, env):
        self.marker = "RUN_DRIVE_TEST_MARK"
        self.mark = uuid.uuid4().hex
        self.out_path = os.path.join(work, name + ".stdout")
        self.err_path = os.path.join(work, name + ".stderr")
        env = dict(env, **{self.marker: self.mark})
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(["bash", RUN_SH] + args, env=env, cwd=work,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                            start_new_session=True)

    def stderr(self):
        return text(self.err_path)

    def wait_for(self, done, what):
        deadline = time.monotonic() + START_S
        while not done():
            if self.process.poll() is not None:
                raise AssertionError("run.sh ended with %d before %s:\n%s"
                                     % (self.process.returncode, what, self.stderr()))
            if time.monotonic() > deadline:
                raise AssertionError("run.sh never got to %s:\n%s" % (what, self.stderr()))
            time.sleep(0.2)

    def wait_started(self):
        """Until run.sh says that it starts the program (the prefix is ready then)."""
        self.wait_for(lambda: STARTING in self.stderr(), "starting the program")

    def processes(self):
        return marked_processes("%s=%s" % (self.marker, self.mark))

    def wait_gone(self):
        """run.sh's exit code; the program and the prefix's wineserver still there when it had
        exited; and what is left of the run after a while."""
        code = self.process.wait(END_S)
        at_exit = [command_line(pid) for pid in self.processes()]
        deadline = time.monotonic() + END_S
        while self.processes() and time.monotonic() < deadline:
            time.sleep(0.2)
        core = [line for line in at_exit if "ombrix.exe" in line or "wineserver" in line]
        return code, core, [command_line(pid) for pid in self.processes()]

    def end(self):
        """Whatever is left is this run's own: ended by PID."""
        end_run(self.process, "%s=%s" % (self.marker, self.mark))


class RunWindow(Scenario):
    """The program that run.sh started, read and driven by the robot in run.sh's prefix.
    Never stopped through the Scenario: the prefix is run.sh's."""

    def __init__(self, rig, name, prefix, sgio_log):
        Scenario.__init__(self, rig, name, aspi=False)
        self.prefix = prefix
        self.sgio_log_path = sgio_log
        os.makedirs(self.folder)


class RunDriveTest(unittest.TestCase):
    """run.sh --drive on a drive that holds the sample disc."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root: the drive's stand-in is a block device node made with mknod")
        cls.work = work_folder()
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)
        cls.xvfb = Xvfb(cls.work)
        cls.xvfb.start()
        cls.rig = Rig(suite.CONFIG.exe, suite.CONFIG.robot, cls.work, cls.work, cls.work,
                      display=cls.xvfb.display, xauthority=cls.xvfb.xauthority)
        cls.device = make_block_device(os.path.join(cls.work, "cdrom"), 0o660, DEVICE_GROUP)
        cls.fixture = os.path.join(cls.work, "drive.fixture")
        with open(cls.fixture, "w") as fixture:
            fixture.write("\n".join(["drive d cdrom", "name " + SAMPLE_NAME] + sample_disc_lines()) + "\n")
        cls.data_home = os.path.join(cls.work, "data")
        # The default place, under XDG_DATA_HOME, named after the device.
        cls.prefix = os.path.join(cls.data_home, "ombrix", "wine-cdrom")
        cls.runs = 0

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()
        if not os.environ.get("OMBRIX_E2E_KEEP_PREFIXES"):
            shutil.rmtree(cls.prefix, ignore_errors=True)

    def launch(self, *args, data_home=None, device=None):
        """run.sh --drive on the test's device and display, with the SG_IO library for the test;
        run from the work folder."""
        RunDriveTest.runs += 1
        run_name = "run-%02d" % self.runs
        self.sgio_log = os.path.join(self.work, run_name + "-sgio.log")
        env = {k: v for k, v in os.environ.items() if not k.startswith("WINE") and not k.startswith("OMBRIX_")}
        env.update(DISPLAY=self.xvfb.display, XAUTHORITY=self.xvfb.xauthority,
                   XDG_DATA_HOME=data_home or self.data_home,
                   OMBRIX_TEST_PRELOAD=suite.CONFIG.sgio_lib, OMBRIX_SGIO_FIXTURE=self.fixture,
                   OMBRIX_SGIO_LOG=self.sgio_log)
        run = DriveRun(self.work, run_name, ["--drive", device or self.device] + list(args), env)
        self.addCleanup(run.end)
        return run, run_name

    def start_run(self, *args, **options):
        """A run whose program has opened its window."""
        run, run_name = self.launch(*args, **options)
        run.wait_started()
        window = check_fixture(self, RunWindow(self.rig, run_name, self.prefix, self.sgio_log))
        window.wait_window()
        return run, window

    def assertDriveAndReport(self, window):
        self.assertEqual(window.drive_list(), ([drive_label(1, SAMPLE_NAME)], 0), window.diagnostics())
        self.assertEqual(window.get_toc(), SAMPLE_REPORT, window.diagnostics())
        drives = {re.search(r" drive=(\S+) file=(\S+) ", line).groups() for line in window.sgio_requests()}
        self.assertEqual(drives, {("D", "cdrom")}, "the requests reached the device")

    def assertEverythingEnded(self, run, code):
        # run.sh returns once the program and the wineserver have ended; the rest follows them.
        self.assertEqual(run.wait_gone(), (code, [], []),
                         "run.sh's exit code, what was running when it exited, what is left\n" + run.stderr())

    def making(self):
        """The folders in which prefixes are being made, beside the prefix."""
        return glob.glob(glob.escape(self.prefix) + ".making*")

    def start_wineboot(self):
        """A run that makes the prefix, once wineboot runs."""
        for folder in [self.prefix] + self.making():
            shutil.rmtree(folder, ignore_errors=True)
        run, _ = self.launch()
        run.wait_for(lambda: any("wineboot" in command_line(pid) for pid in run.processes()), "wineboot")
        return run

    def test_makes_the_prefix_once_then_reuses_it(self):
        # Stopped while wineboot makes it (Ctrl+C reaches the terminal's whole process group; kill,
        # run.sh alone): the message on run.sh's standard error, not in wineboot's log, and no
        # prefix, so the next run makes it again.
        for number, whole_group in ((signal.SIGINT, True), (signal.SIGTERM, False)):
            with self.subTest(signal=signal.Signals(number).name):
                run = self.start_wineboot()
                if whole_group:
                    os.killpg(run.process.pid, number)
                else:
                    run.process.send_signal(number)
                self.assertEverythingEnded(run, 128 + number)
                self.assertIn("run: stopped by signal %d; ending Ombrix" % number, run.stderr())
                self.assertFalse(os.path.exists(self.prefix), "a prefix cut short is there")
                self.assertEqual(self.making(), [], "what was being made is left")

        run, window = self.start_run()
        self.assertIn(MAKING + self.prefix, run.stderr())
        self.assertDriveAndReport(window)
        window.click(EXIT)
        self.assertEverythingEnded(run, 0)

        dosdevices = os.path.join(self.prefix, "dosdevices")
        self.assertEqual(os.readlink(os.path.join(dosdevices, "d::")), self.device)
        self.assertTrue(os.path.isdir(os.path.join(dosdevices, "d:")), "d: is a folder")
        # As Wine saved it again at the end: the key, its time, its values.
        drives = re.search(r'\n\[Software\\\\Wine\\\\Drives\] \d+\n(#time=\w+\n)?((?:".*\n)*)',
                           text(os.path.join(self.prefix, "system.reg")))
        self.assertEqual(drives.group(2) if drives else None, '"d:"="cdrom"\n', "the drive types in system.reg")
        self.assertTrue(os.path.isfile(os.path.join(self.prefix, "drive_c", "windows", "Fonts", "marlett.ttf")))
        self.assertEqual(self.making(), [])

        # Named with --prefix this time, away from the default place, and used as it is; the
        # device named from the folder run.sh runs in.
        kept = os.path.join(self.prefix, "drive_c", "kept.txt")
        with open(kept, "w") as f:
            f.write("from the first run\n")
        elsewhere = os.path.join(self.work, "elsewhere")
        run, window = self.start_run("--prefix", self.prefix, data_home=elsewhere,
                                     device=os.path.basename(self.device))
        self.assertNotIn(MAKING, run.stderr())
        self.assertDriveAndReport(window)
        window.click(EXIT)
        self.assertEverythingEnded(run, 0)
        self.assertTrue(os.path.isfile(kept), "the prefix was made again")
        self.assertFalse(os.path.exists(os.path.join(elsewhere, "ombrix")), "a prefix in the default place")
        self.assertEqual(os.readlink(os.path.join(dosdevices, "d::")), self.device)

    def test_killed_while_making_the_prefix_then_a_run_works(self):
        # SIGKILL leaves run.sh no time to clean up: its lock goes with it, wineboot runs on in
        # its folder. The next run is not kept waiting, ends and removes what is left, and works.
        run = self.start_wineboot()
        left = self.making()
        self.assertEqual(len(left), 1, "one folder being made")
        os.kill(run.process.pid, signal.SIGKILL)
        run.process.wait(END_S)
        dead_run = run

        run, window = self.start_run()
        self.assertIn(MAKING + self.prefix, run.stderr())
        self.assertDriveAndReport(window)
        self.assertFalse(os.path.exists(left[0]), "the killed run's folder is left")
        window.click(EXIT)
        self.assertEverythingEnded(run, 0)
        self.assertEqual(self.making(), [])
        self.assertEqual([command_line(pid) for pid in dead_run.processes()], [],
                         "processes of the killed run still there")

    def test_second_run_on_the_prefix_is_refused(self):
        # The device named again, or through a link to it (/dev/cdrom for /dev/sr0): one prefix.
        link = os.path.join(self.work, "dvd")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(self.device, link)
        first, window = self.start_run()
        for name, device in (("the same device", self.device), ("a link to it", link)):
            with self.subTest(device=name):
                second, _ = self.launch(device=device)
                code = second.process.wait(CHECK_S)
                self.assertEqual((code, second.stderr(), text(second.out_path)), (1, BUSY % self.prefix, ""))
        # The first run is unharmed.
        self.assertDriveAndReport(window)
        window.click(EXIT)
        self.assertEverythingEnded(first, 0)

    def test_signal_ends_the_program_and_its_wine_processes(self):
        # Ctrl+C reaches the terminal's whole process group; kill, run.sh alone.
        for number, whole_group in ((signal.SIGINT, True), (signal.SIGTERM, False), (signal.SIGHUP, False)):
            with self.subTest(signal=signal.Signals(number).name):
                run, window = self.start_run()
                self.assertTrue(any("ombrix.exe" in command_line(pid) for pid in run.processes()),
                                "ombrix.exe among %s" % [command_line(pid) for pid in run.processes()])
                if whole_group:
                    os.killpg(run.process.pid, number)
                else:
                    run.process.send_signal(number)
                self.assertEverythingEnded(run, 128 + number)
                self.assertIn("stopped by signal %d" % number, run.stderr())


class DeviceRefusalTest(unittest.TestCase):
    """A device that cannot be used is refused with what to do about it, and nothing starts."""

    @classmethod
    def setUpClass(cls):
        cls.work = os.path.join(work_folder(), "refusals")
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)
        # The user nobody must reach the devices.
        for folder in (suite.CONFIG.work, work_folder(), cls.work):
            os.chmod(folder, 0o755)

    def refusal(self, device, as_nobody, prefix=None, stand_in=True, env=None):
        """(exit code, standard output, standard error) of run.sh --drive DEVICE [--prefix DIR]; with
        stand_in the test-only preload lets a node that the kernel does not know as a CD/DVD drive
        through. env: variables to set (None: to remove) for it."""
        prefix = os.path.join(self.work, "prefix") if prefix is None else prefix
        run_env = {k: v for k, v in os.environ.items() if k != "DISPLAY" and not k.startswith("OMBRIX_")}
        if stand_in:
            run_env["OMBRIX_TEST_PRELOAD"] = suite.CONFIG.sgio_lib
        for name, value in (env or {}).items():
            if value is None:
                run_env.pop(name, None)
            else:
                run_env[name] = value
        env = run_env
        command = (NOBODY if as_nobody else []) + ["bash", RUN_SH, "--drive", device] + \
            (["--prefix", prefix] if prefix else [])
        done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=CHECK_S)
        return done.returncode, done.stdout, done.stderr

    def test_devices_refused(self):
        def path(name):
            return os.path.join(self.work, name)
        with open(path("regular"), "w") as f:
            f.write("not a drive\n")
        os.makedirs(path("folder"))
        not_there = "%s does not exist. " + cd_drives_hint()
        not_block = "%s is not a block device. " + cd_drives_hint()
        cannot = "the user nobody cannot read and write %s (%s, owner root, group " + DEVICE_GROUP + ")."
        join = "Join the group that owns it: sudo usermod -aG %s nobody, then log in again." % DEVICE_GROUP
        no_group = ("Its group %s cannot read and write it either: ask an administrator for read and write access"
                    ' (for example a udev rule with GROUP="cdrom", MODE="0660"), or run this as a user who has it.'
                    % DEVICE_GROUP)
        cases = (
            # name, device, run as nobody, what run.sh says
            ("missing", path("none"), False, [not_there % path("none")]),
            ("regular file", path("regular"), False, [not_block % path("regular")]),
            ("folder", path("folder"), False, [not_block % path("folder")]),
        )
        self.assertRefused(cases)
        if os.geteuid() != 0:
            self.skipTest("the device node cases need root (mknod, setpriv); run the tests as root for them")
        os.mknod(path("character"), stat.S_IFCHR | 0o666, os.stat("/dev/null").st_rdev)
        cases = (
            ("character device", path("character"), False, [not_block % path("character")]),
            ("group may read and write", path("b660"), True, [cannot % (path("b660"), "brw-rw----"), join]),
            ("others may read", path("b664"), True, [cannot % (path("b664"), "brw-rw-r--"), join]),
            ("others may write", path("b602"), True, [cannot % (path("b602"), "brw-----w-"), no_group]),
            ("group may read", path("b640"), True, [cannot % (path("b640"), "brw-r-----"), no_group]),
        )
        for mode in (0o660, 0o664, 0o602, 0o640):
            make_block_device(path("b%o" % mode), mode, DEVICE_GROUP)
        self.assertRefused(cases)

    def assertRefused(self, cases):
        for name, device, as_nobody, lines in cases:
            with self.subTest(device=name):
                code, out, err = self.refusal(device, as_nobody)
                self.assertEqual((code, err.splitlines()), (1, ["run: " + lines[0]] + lines[1:]))
                self.assertEqual(out, "", "nothing ran (setup, build)")
                self.assertFalse(os.path.lexists(os.path.join(self.work, "prefix")), "no prefix made")

    @ROOT_ONLY
    def test_usable_device_goes_on_to_the_display(self):
        # A device that the user nobody may read and write passes the checks; without a display
        # nothing starts either.
        device = make_block_device(os.path.join(self.work, "b666"), 0o666, DEVICE_GROUP)
        code, out, err = self.refusal(device, True)
        self.assertEqual((code, out, err), (1, "", "run: --drive opens the program on your display, "
                                                  "but DISPLAY is not set: run this from a desktop session, "
                                                  "or set DISPLAY.\n"))
        # A display that cannot be opened is named, and nothing starts.
        display = ":%d" % next(n for n in range(189, 90, -1) if not os.path.exists("/tmp/.X11-unix/X%d" % n))
        code, out, err = self.refusal(device, True, env={"DISPLAY": display})
        self.assertEqual((code, out, err), (1, "", "run: cannot open the display %s (DISPLAY); run this from a "
                                                  "desktop session, or set DISPLAY to a display you may use\n"
                                           % display))

    @ROOT_ONLY
    def test_device_that_is_no_cd_drive(self):
        # What the kernel says of the numbers, by sysfs: the stand-in's loop device, and a disk of
        # this machine. The test-only preload is not given here.
        loop = make_block_device(os.path.join(self.work, "loop-node"), 0o660, DEVICE_GROUP)
        cases = [("loop device", loop, os.stat(loop).st_rdev)]
        disks = [name for name in sorted(os.listdir("/sys/block"))
                 if not re.match(r"(loop|sr|ram|zram)\d", name) and os.path.exists("/dev/" + name)]
        if disks:
            disk = os.path.join(self.work, "disk-node")
            if os.path.lexists(disk):
                os.remove(disk)
            os.mknod(disk, stat.S_IFBLK | 0o600, os.stat("/dev/" + disks[0]).st_rdev)
            cases.append(("disk", disk, os.stat(disk).st_rdev))
        for name, node, rdev in cases:
            with self.subTest(device=name):
                code, out, err = self.refusal(node, False, stand_in=False)
                known = os.path.basename(os.path.realpath("/sys/dev/block/%d:%d" % (os.major(rdev), os.minor(rdev))))
                self.assertEqual((code, out), (1, ""))
                self.assertRegex(err, r"^run: %s is not a CD/DVD drive: the kernel knows it as %s \(block %d:%d, "
                                      r"driver \w+(, SCSI [\w -]+)?\)\. %s\n$"
                                 % (re.escape(node), re.escape(known), os.major(rdev), os.minor(rdev),
                                    re.escape(cd_drives_hint())))

    @ROOT_ONLY
    def test_prefix_place(self):
        # The default place follows the XDG rules; a double quote in the prefix's path, which Wine
        # cannot use, is refused before anything is made, naming the path: here the device's name
        # carries it into the default place.
        device = make_block_device(os.path.join(self.work, 'cd"rom'), 0o660, DEVICE_GROUP)
        home = pwd.getpwuid(os.getuid()).pw_dir
        cases = (
            # name, environment, where the default prefix goes
            ("XDG_DATA_HOME", {"XDG_DATA_HOME": "/srv/data", "HOME": "/home/u"}, "/srv/data"),
            ("relative XDG_DATA_HOME ignored", {"XDG_DATA_HOME": "data", "HOME": "/home/u"}, "/home/u/.local/share"),
            ("HOME unset", {"XDG_DATA_HOME": None, "HOME": None}, home + "/.local/share"),
            ("HOME unset, relative XDG_DATA_HOME", {"XDG_DATA_HOME": "data", "HOME": None}, home + "/.local/share"),
        )
        refused = 'run: Wine cannot use a prefix whose path holds a double quote: %s; name another folder with ' \
                  '--prefix.\n'
        for name, env, data_home in cases:
            with self.subTest(place=name):
                self.assertEqual(self.refusal(device, False, prefix="", env=env),
                                 (1, "", refused % (data_home + '/ombrix/wine-cd"rom')))
        quoted = os.path.join(self.work, 'my "wine"')
        self.assertEqual(self.refusal(device, False, prefix=quoted), (1, "", refused % quoted))
        self.assertFalse(os.path.lexists(quoted))

    @ROOT_ONLY
    def test_folder_not_made_here_is_left_alone(self):
        device = make_block_device(os.path.join(self.work, "b660-root"), 0o660, DEVICE_GROUP)
        foreign = os.path.join(self.work, "wine")
        os.makedirs(os.path.join(foreign, "drive_c"))
        code, out, err = self.refusal(device, False, prefix=foreign)
        self.assertEqual((code, out, err), (1, "", "run: %s is there but was not made by this command; "
                                                  "name another folder with --prefix.\n" % foreign))
        self.assertEqual(sorted(os.listdir(foreign)), ["drive_c"])


if __name__ == "__main__":
    sys.exit(suite.main(sys.modules[__name__], needs=NEEDS))
