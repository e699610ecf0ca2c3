#!/usr/bin/env python3
"""scripts/run.sh --drive: the program on a CD-ROM drive under Wine in one
command, and the devices it refuses.

    run_drive.py --exe ombrix.exe --robot robot.exe --sgio-lib sgio_drives.so --work DIR

The drive is a real block device node made in the work folder with mknod,
with the number of an unbound loop device: the product's checks see a block
device, Wine opens it, and the SG_IO test library, which the test alone has
run.sh preload (OMBRIX_TEST_PRELOAD), answers the requests on it from a
fixture that names it. run.sh runs on the test's own Xvfb; the robot reads
the window in run.sh's prefix. The refusals that depend on permissions are
checked as the unprivileged user nobody (setpriv), since the tests run as
root, whom no permission bit stops.
"""

import argparse
import grp
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

import wine_rig  # noqa: E402
from run_e2e import EXIT, SAMPLE_NAME, SAMPLE_REPORT, drive_label, sample_disc_lines  # noqa: E402
from run_signal import command_line, marked_processes  # noqa: E402

OPTIONS = None
RUN_SH = os.path.join(ROOT, "scripts", "run.sh")
START_S = 300    # the first run makes the Wine prefix
END_S = 60
CHECK_S = 120    # a refusal comes before anything starts
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
DEVICE_GROUP = "cdrom"
STARTING = "run: starting Ombrix on "
MAKING = "run: making a Wine prefix (once) in "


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
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(15)
        for pid in self.processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


class RunWindow(wine_rig.Scenario):
    """The program that run.sh started, read and driven by the robot in run.sh's prefix.
    Never stopped through the Scenario: the prefix is run.sh's."""

    def __init__(self, rig, name, prefix, sgio_log):
        wine_rig.Scenario.__init__(self, rig, name, aspi=False)
        self.prefix = prefix
        self.sgio_log_path = sgio_log
        os.makedirs(self.folder)


class RunDriveTest(unittest.TestCase):
    """run.sh --drive on a drive that holds the sample disc."""

    @classmethod
    def setUpClass(cls):
        cls.work = os.path.abspath(OPTIONS.work)
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)
        cls.xvfb = wine_rig.Xvfb(cls.work)
        cls.xvfb.start()
        cls.rig = wine_rig.Rig(OPTIONS.exe, OPTIONS.robot, cls.work, cls.work, cls.work, display=cls.xvfb.display)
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
        env.update(DISPLAY=self.xvfb.display, XDG_DATA_HOME=data_home or self.data_home,
                   OMBRIX_TEST_PRELOAD=OPTIONS.sgio_lib, OMBRIX_SGIO_FIXTURE=self.fixture,
                   OMBRIX_SGIO_LOG=self.sgio_log)
        run = DriveRun(self.work, run_name, ["--drive", device or self.device] + list(args), env)
        self.addCleanup(run.end)
        return run, run_name

    def start_run(self, *args, **options):
        """A run whose program has opened its window."""
        run, run_name = self.launch(*args, **options)
        run.wait_started()
        window = RunWindow(self.rig, run_name, self.prefix, self.sgio_log)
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

    def test_makes_the_prefix_once_then_reuses_it(self):
        for folder in (self.prefix, self.prefix + ".making"):
            shutil.rmtree(folder, ignore_errors=True)
        # Stopped while wineboot makes it: no prefix, so the next run makes it again.
        run, _ = self.launch()
        run.wait_for(lambda: any("wineboot" in command_line(pid) for pid in run.processes()), "wineboot")
        run.process.send_signal(signal.SIGTERM)
        self.assertEverythingEnded(run, 128 + signal.SIGTERM)
        self.assertFalse(os.path.exists(self.prefix), "a prefix cut short is there")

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
        self.assertFalse(os.path.exists(self.prefix + ".making"))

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
        cls.work = os.path.abspath(os.path.join(OPTIONS.work, "refusals"))
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)
        # The user nobody must reach the devices.
        for folder in (OPTIONS.work, cls.work):
            os.chmod(folder, 0o755)

    def refusal(self, device, as_nobody, prefix=None):
        """(exit code, standard output, standard error) of run.sh --drive DEVICE."""
        prefix = prefix or os.path.join(self.work, "prefix")
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY" and not k.startswith("OMBRIX_")}
        command = (NOBODY if as_nobody else []) + ["bash", RUN_SH, "--drive", device, "--prefix", prefix]
        done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=CHECK_S)
        return done.returncode, done.stdout, done.stderr

    def test_devices_refused(self):
        def path(name):
            return os.path.join(self.work, name)
        with open(path("regular"), "w") as f:
            f.write("not a drive\n")
        os.makedirs(path("folder"))
        os.mknod(path("character"), stat.S_IFCHR | 0o666, os.stat("/dev/null").st_rdev)
        not_there = "%s does not exist. Connect the drive, or name its device: usually /dev/sr0 (ls -l /dev/sr*)."
        not_block = "%s is not a block device. Name the drive's device: usually /dev/sr0 (ls -l /dev/sr*)."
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
            ("character device", path("character"), False, [not_block % path("character")]),
            ("group may read and write", path("b660"), True, [cannot % (path("b660"), "brw-rw----"), join]),
            ("others may read", path("b664"), True, [cannot % (path("b664"), "brw-rw-r--"), join]),
            ("others may write", path("b602"), True, [cannot % (path("b602"), "brw-----w-"), no_group]),
            ("group may read", path("b640"), True, [cannot % (path("b640"), "brw-r-----"), no_group]),
        )
        for mode in (0o660, 0o664, 0o602, 0o640):
            make_block_device(path("b%o" % mode), mode, DEVICE_GROUP)
        for name, device, as_nobody, lines in cases:
            with self.subTest(device=name):
                code, out, err = self.refusal(device, as_nobody)
                self.assertEqual((code, err.splitlines()), (1, ["run: " + lines[0]] + lines[1:]))
                self.assertEqual(out, "", "nothing ran (setup, build)")
                self.assertFalse(os.path.lexists(os.path.join(self.work, "prefix")), "no prefix made")

    def test_usable_device_goes_on_to_the_display(self):
        # A device that the user nobody may read and write passes the checks; without a display
        # nothing starts either.
        device = make_block_device(os.path.join(self.work, "b666"), 0o666, DEVICE_GROUP)
        code, out, err = self.refusal(device, True)
        self.assertEqual((code, out, err), (1, "", "run: --drive opens the program on your display, "
                                                  "but DISPLAY is not set.\n"))

    def test_folder_not_made_here_is_left_alone(self):
        device = make_block_device(os.path.join(self.work, "b660-root"), 0o660, DEVICE_GROUP)
        foreign = os.path.join(self.work, "wine")
        os.makedirs(os.path.join(foreign, "drive_c"))
        code, out, err = self.refusal(device, False, prefix=foreign)
        self.assertEqual((code, out, err), (1, "", "run: %s is there but was not made by this command; "
                                                  "name another folder with --prefix.\n" % foreign))
        self.assertEqual(sorted(os.listdir(foreign)), ["drive_c"])


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--robot", required=True)
    parser.add_argument("--sgio-lib", required=True)
    parser.add_argument("--work", required=True, help="the tests' folder (the prefix run.sh makes lives there)")
    OPTIONS, rest = parser.parse_known_args()
    OPTIONS.sgio_lib = os.path.abspath(OPTIONS.sgio_lib)
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
