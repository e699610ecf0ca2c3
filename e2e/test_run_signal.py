#!/usr/bin/env python3
"""scripts/run.sh on the simulated drive: stopped by SIGTERM while the
program is busy, it ends the program and every process it started; its own
X server admits only clients with its cookie; its usage and refusals; the
report alone on standard output, with runs side by side; a display given.

    test_run_signal.py --work DIR

It works in DIR/run-signal.

The signal test runs run.sh without a display on a drive whose READ TOC is
held back for ten minutes, waits until the program is inside that command
(the test library's log says so), sends SIGTERM to run.sh and then looks
for what is left. Every process the run starts inherits a marker variable,
so only those are looked at.
"""

import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest
import uuid

import suite
from disc_fixtures import SAMPLE_REPORT, sample_disc
from suite import NOBODY, ROOT, command_line, end_run, marked_processes
from x_server import Xvfb, write_xauthority

NEEDS = ()
RUN_SH = os.path.join(ROOT, "scripts", "run.sh")
START_S = 240   # the first run makes a Wine prefix
END_S = 60


def work_folder():
    """This suite's own folder in the work folder: run.sh's runs and their prefixes."""
    return os.path.join(suite.CONFIG.work, "run-signal")


class RunScriptSignalTest(unittest.TestCase):

    def test_sigterm_ends_the_program_and_its_wine_processes(self):
        work = work_folder()
        for folder in glob.glob(os.path.join(work, "run-*")):
            shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(work, exist_ok=True)
        fixture = os.path.join(work, "held.fixture")
        with open(fixture, "w") as held:
            held.write(sample_disc("completion pending 600000"))
        # In the run's own folder, which run.sh makes in the work folder.
        log_pattern = os.path.join(work, "run-*", "01-sample", "app", "aspi.log")

        # The run's wine processes get a cleaned environment without WINE* and OMBRIX_* variables,
        # so the marker has a name of neither kind.
        marker = "RUN_SIGNAL_TEST_MARK=%s" % uuid.uuid4().hex
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env[marker.split("=")[0]] = marker.split("=", 1)[1]
        out_path, err_path = os.path.join(work, "run.stdout"), os.path.join(work, "run.stderr")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            run = subprocess.Popen(["bash", RUN_SH, "--work", work,
                                    "--fixture", fixture], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=err, start_new_session=True)
        try:
            deadline = time.monotonic() + START_S
            while not any(self.read_toc_held(log) for log in glob.glob(log_pattern)):
                self.assertIsNone(run.poll(), "run.sh ended before the program was busy:\n" + self.text(err_path))
                self.assertLess(time.monotonic(), deadline, "the program never got to READ TOC")
                time.sleep(0.2)
            before = marked_processes(marker)
            self.assertTrue(any("ombrix.exe" in command_line(pid) for pid in before),
                            "ombrix.exe among %s" % [command_line(pid) for pid in before])
            self.assertCookieKeepsOthersOut(glob.glob(os.path.join(work, "run-*", "xvfb-*.auth")))
            run_folders = glob.glob(os.path.join(work, "run-*", ""))
            self.assertEqual(len(run_folders), 1, run_folders)
            self.assertFalse(any(self.read_toc_completed(log) for log in glob.glob(log_pattern)),
                             "the program is still inside READ TOC when the signal comes")

            run.send_signal(signal.SIGTERM)
            code = run.wait(END_S)
            self.assertEqual(code, 128 + signal.SIGTERM, "run.sh exit code\n" + self.text(err_path))
            self.assertIn("stopped by signal %d" % signal.SIGTERM, self.text(err_path))
            deadline = time.monotonic() + END_S
            left = marked_processes(marker)
            while left and time.monotonic() < deadline:
                time.sleep(0.2)
                left = marked_processes(marker)
            self.assertEqual([command_line(pid) for pid in left], [], "processes of the run still there")
            self.assertEqual(glob.glob(os.path.join(work, "run-*", "")), [], "the run's folder is left")
        finally:
            end_run(run, marker)

    def assertCookieKeepsOthersOut(self, auth_files):
        """The run's X server admits a client with the cookie of its authority file, and refuses
        one without it (an empty authority file) or with another cookie."""
        self.assertEqual(len(auth_files), 1, "one authority file of the run's Xvfb: %s" % auth_files)
        auth = auth_files[0]
        self.assertEqual(os.stat(auth).st_mode & 0o077, 0, "others may read the cookie")
        display = ":" + re.search(r"xvfb-(\d+)-\w+\.auth$", auth).group(1)
        empty = auth + ".empty"
        open(empty, "wb").close()
        other = auth + ".other"
        write_xauthority(other, os.urandom(16))
        cases = ((auth, 0), (empty, 1), (other, 1))
        for path, refused in cases:
            with self.subTest(xauthority=os.path.basename(path)):
                env = dict(os.environ, XAUTHORITY=path)
                done = subprocess.run(["xdpyinfo", "-display", display], env=env, stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode != 0, bool(refused), done.stderr)

    @staticmethod
    def read_toc_held(log):
        try:
            with open(log, encoding="latin-1") as lines:
                return any(line.startswith("SendASPI32Command cmd=02 ") and " cdb=43" in line for line in lines)
        except OSError:
            return False

    @staticmethod
    def read_toc_completed(log):
        with open(log, encoding="latin-1") as lines:
            return any(line.startswith("Complete cmd=02 ") and " opcode=43 " in line for line in lines)

    @staticmethod
    def text(path):
        with open(path, encoding="latin-1") as f:
            return f.read()


def free_display():
    """A display number that no X server has: one that cannot be opened."""
    for number in range(189, 90, -1):
        if not os.path.exists("/tmp/.X%d-lock" % number) and not os.path.exists("/tmp/.X11-unix/X%d" % number):
            return ":%d" % number
    raise AssertionError("no free display number")


def plain_env(**values):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY") and not k.startswith("OMBRIX_")}
    env.update(values)
    return env


class RunScriptTest(unittest.TestCase):
    """run.sh's usage and refusals, which come before any set-up or build; its output; runs side by
    side; a display given."""

    def run_sh(self, script, *args, env=None, timeout_s=60):
        done = subprocess.run(["bash", os.path.join(ROOT, "scripts", script)] + list(args), env=env or plain_env(),
                              cwd=work_folder(), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=timeout_s)
        return done.returncode, done.stdout, done.stderr

    def test_usage_and_refusals(self):
        os.makedirs(work_folder(), exist_ok=True)
        code, usage, err = self.run_sh("run.sh", "--help")
        self.assertEqual((code, err), (0, ""))
        for words in ("usage: scripts/run.sh", "simulated CD-ROM drive", "--drive DEVICE", "--prefix DIR",
                      "With a display", "Without one", "One prefix serves one run at a time"):
            self.assertIn(words, usage)
        missing = os.path.join(work_folder(), "no-such.fixture")
        see = " (see scripts/run.sh --help)\n"
        cases = (
            # arguments, environment, exit code, standard error
            (["--bogus"], {}, 2, "run: unknown option --bogus" + see),
            (["-x"], {}, 2, "run: unknown option -x" + see),
            (["stray"], {}, 2, "run: unexpected argument stray" + see),
            (["--fixture"], {}, 2, "run: --fixture needs a value" + see),
            (["--prefix", "p"], {}, 2, "run: --prefix goes with --drive" + see),
            (["--drive", "/dev/sr0", "--fixture", "f"], {}, 2,
             "run: --drive takes no other option than --prefix" + see),
            (["--drive", "/dev/sr0", "--keep"], {}, 2,
             "run: --drive takes no other option than --prefix" + see),
            (["--fixture", missing], {}, 1, "run: --fixture %s: no such file\n" % missing),
            ([], {"DISPLAY": free_display()}, 1,
             "run: cannot open the display %s (DISPLAY); unset DISPLAY to run without one\n" % free_display()),
        )
        for args, env, code, err in cases:
            with self.subTest(args=args, env=env):
                self.assertEqual(self.run_sh("run.sh", *args, env=plain_env(**env)), (code, "", err))
        others = (
            # script, arguments, standard error
            ("package.sh", ["--build"], "package: --build needs a value (see scripts/package.sh --help)\n"),
            ("package.sh", ["--out"], "package: --out needs a value (see scripts/package.sh --help)\n"),
            ("package.sh", ["--build", ""], "package: --build needs a value (see scripts/package.sh --help)\n"),
            ("package.sh", ["--bogus"], "package: unknown option --bogus (see scripts/package.sh --help)\n"),
            ("package.sh", ["stray"], "package: unexpected argument stray (see scripts/package.sh --help)\n"),
            ("setup.sh", ["--bogus"], "setup: unknown option --bogus (see scripts/setup.sh --help)\n"),
            ("setup.sh", ["--run", "stray"], "setup: unexpected argument stray (see scripts/setup.sh --help)\n"),
            ("clean.sh", ["--bogus"], "clean: unknown option --bogus (see scripts/clean.sh --help)\n"),
            ("clean.sh", ["--list", "stray"], "clean: unexpected argument stray (see scripts/clean.sh --help)\n"),
            ("test.sh", ["--bogus"], "test: unexpected argument --bogus (scripts/test.sh takes none)\n"),
            ("analyze.sh", ["stray"], "analyze: unexpected argument stray (scripts/analyze.sh takes none)\n"),
        )
        for script, args, err in others:
            with self.subTest(script=script, args=args):
                self.assertEqual(self.run_sh(script, *args), (2, "", err))

    def test_refused_fixture_starts_nothing(self):
        """A fixture that the one parser refuses stops run.sh with its file and line, before any run."""
        work = os.path.join(work_folder(), "refused")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        cases = (
            ("misspelt.fixture", "becomming_ready 3", "unknown keyword 'becomming_ready'"),
            ("host_only.fixture", "drive_strings 00",
             "honoured only by the simulated machine of the host tests 'drive_strings'"),
        )
        for name, line, what in cases:
            with self.subTest(line=line):
                fixture = os.path.join(work, name)
                text = sample_disc(line)
                with open(fixture, "w") as out:
                    out.write(text)
                number = text.splitlines().index(line) + 1
                code, out, err = self.run_sh("run.sh", "--work", work, "--fixture", fixture, timeout_s=600)
                self.assertEqual((code, out), (1, ""), err)
                self.assertTrue(err.endswith("%s:%d: %s\nrun: --fixture %s is refused: nothing started\n"
                                             % (fixture, number, what, fixture)), err)
                self.assertEqual(glob.glob(os.path.join(work, "run-*")), [], "no run was started")

    def test_installs_only_what_running_needs(self):
        # A machine that has none of the packages: dpkg-query knows none, apt-get says what it was
        # asked on standard error (after the line that names them) and fails, which ends the command.
        stubs = os.path.join(work_folder(), "apt-stubs")
        shutil.rmtree(stubs, ignore_errors=True)
        os.makedirs(stubs)
        for name, body in (("dpkg-query", "exit 1"), ("dpkg", "echo i386"), ("sudo", 'exec "$@"'),
                           ("apt-get", 'echo "apt-get $*" >&2; [ "$1" = update ]')):
            with open(os.path.join(stubs, name), "w") as stub:
                stub.write("#!/bin/sh\n%s\n" % body)
            os.chmod(os.path.join(stubs, name), 0o755)
        env = plain_env(PATH=stubs + os.pathsep + os.environ["PATH"])
        test_only = {"libgtest-dev", "libbenchmark-dev", "clang-tidy", "cppcheck", "g++-multilib", "xdotool"}
        installed = {}
        for command in (["run.sh"], ["setup.sh"]):
            with self.subTest(command=command):
                code, out, err = self.run_sh(*command, env=env)
                lines = err.splitlines()
                self.assertEqual((code, out, len(lines)), (1, "", 5), err)
                names = re.fullmatch(r"setup: installing (.*) \(apt-get(, as root| through sudo)\)",
                                     lines[0]).group(1)
                # apt-get's own output, its progress, reaches standard error.
                self.assertEqual(lines[1:], ["setup: apt-get update", "apt-get update -q",
                                             "setup: apt-get install (some minutes on a fresh machine)",
                                             "apt-get install -y -q " + names])
                installed[command[0]] = set(names.split())
        self.assertEqual(installed["run.sh"] & test_only, set(), "run.sh installs what only the tests need")
        self.assertEqual(installed["setup.sh"] & test_only, test_only, "the test command's set")
        self.assertLess(installed["run.sh"], installed["setup.sh"])
        self.assertLessEqual({"wine", "wine32:i386", "xvfb", "g++-mingw-w64-i686"}, installed["run.sh"])

    def test_setup_without_root_or_sudo_says_what_to_run(self):
        # An unprivileged user on a machine without sudo: the PATH holds the package tools and the
        # few commands setup.sh uses, and no sudo.
        tools = os.path.join(work_folder(), "no-sudo")
        shutil.rmtree(tools, ignore_errors=True)
        os.makedirs(tools)
        for name, body in (("dpkg-query", "exit 1"), ("dpkg", "echo i386"), ("apt-get", "exit 1")):
            with open(os.path.join(tools, name), "w") as stub:
                stub.write("#!/bin/sh\n%s\n" % body)
            os.chmod(os.path.join(tools, name), 0o755)
        for name in ("id", "grep"):
            os.symlink(shutil.which(name), os.path.join(tools, name))
        as_user = NOBODY if os.geteuid() == 0 else []
        for args, command in (([], "scripts/setup.sh"), (["--run"], "scripts/setup.sh --run")):
            with self.subTest(args=args):
                done = subprocess.run(as_user + ["/bin/bash", os.path.join(ROOT, "scripts", "setup.sh")] + args,
                                      env=plain_env(PATH=tools), cwd=tools, stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual((done.returncode, done.stdout), (1, ""), done.stderr)
                self.assertRegex(done.stderr, r"^setup: installing [^\n]*wine32:i386[^\n]* needs root, and there is no "
                                 r"sudo here: run %s as root\n$" % re.escape(command))

    def test_a_run_keeps_to_its_folders(self):
        # A user whose home is new: the run writes nothing there (no menu entries, no file types,
        # no caches), and its folder is gone when it ends, unless --keep.
        work = os.path.join(work_folder(), "own-folders")
        home = os.path.join(work, "home")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(home)
        env = {k: v for k, v in plain_env(HOME=home).items() if not k.startswith("XDG_")}
        for args, kept in (([], 0), (["--keep"], 1)):
            with self.subTest(args=args):
                done = subprocess.run(["bash", RUN_SH, "--work", work] + args, env=env, stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, timeout=START_S + END_S)
                report = SAMPLE_REPORT.replace(b"\r\n", b"\n").decode("latin-1")
                self.assertEqual((done.returncode, done.stdout), (0, report), done.stderr)
                written = [os.path.relpath(os.path.join(folder, name), home)
                           for folder, folders, files in os.walk(home) for name in folders + files]
                self.assertEqual(written, [], "the run wrote into HOME")
                runs = glob.glob(os.path.join(work, "run-*", ""))
                self.assertEqual(len(runs), kept, runs)
                if kept:
                    self.assertIn("run: the run's folder is kept: %s " % runs[0].rstrip("/"), done.stderr)
                    shutil.rmtree(runs[0])

    def test_runs_side_by_side_print_only_the_report(self):
        # Two headless runs at once, each in a folder of its own; standard output holds the report
        # and nothing else, as when it goes to a file.
        work = os.path.join(work_folder(), "side-by-side")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        runs = []
        for n in range(2):
            out_path = os.path.join(work, "run-%d.stdout" % n)
            err_path = os.path.join(work, "run-%d.stderr" % n)
            with open(out_path, "wb") as out, open(err_path, "wb") as err:
                runs.append((subprocess.Popen(["bash", RUN_SH, "--work", work], env=plain_env(),
                                              stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                              start_new_session=True), out_path, err_path))
        try:
            for process, out_path, err_path in runs:
                code = process.wait(START_S + END_S)
                self.assertEqual((code, self.bytes(out_path)), (0, SAMPLE_REPORT.replace(b"\r\n", b"\n")),
                                 RunScriptSignalTest.text(err_path))
                self.assertRegex(RunScriptSignalTest.text(err_path), r"screenshot: %s/run-\w+\.png\n"
                                 % re.escape(work))
            self.assertEqual(len(glob.glob(os.path.join(work, "run-*.png"))), 2)
        finally:
            for process, _, _ in runs:
                if process.poll() is None:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait(15)

    def test_on_a_display_the_program_has_a_window_of_its_own(self):
        # A desktop's display (the test's Xvfb with its cookie): the program's window is a top-level
        # X window, not a part of an 800x600 Wine desktop window.
        work = os.path.join(work_folder(), "on-a-display")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        xvfb = Xvfb(work)
        xvfb.start()
        marker = "RUN_SIGNAL_TEST_MARK=%s" % uuid.uuid4().hex
        env = plain_env(DISPLAY=xvfb.display, XAUTHORITY=xvfb.xauthority, RUN_SIGNAL_TEST_MARK=marker.split("=")[1])
        err_path = os.path.join(work, "run.stderr")
        with open(err_path, "wb") as err:
            run = subprocess.Popen(["bash", RUN_SH, "--work", work], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
        try:
            x_env = dict(os.environ, DISPLAY=xvfb.display, XAUTHORITY=xvfb.xauthority)
            deadline = time.monotonic() + START_S
            found = None
            while found is None or found.returncode != 0:
                self.assertIsNone(run.poll(), "run.sh ended:\n" + RunScriptSignalTest.text(err_path))
                self.assertLess(time.monotonic(), deadline,
                                "no X window named Ombrix v1.0:\n" + RunScriptSignalTest.text(err_path))
                time.sleep(0.5)
                found = subprocess.run(["xdotool", "search", "--name", "^Ombrix v1\\.0$"], env=x_env,
                                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
            self.assertIn("run: Ombrix is open on %s" % xvfb.display, RunScriptSignalTest.text(err_path))
            desktops = subprocess.run(["xdotool", "search", "--name", "Wine desktop"], env=x_env,
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
            self.assertEqual(desktops.stdout, "", "a Wine desktop window")
            run.send_signal(signal.SIGTERM)
            self.assertEqual(run.wait(END_S), 128 + signal.SIGTERM, RunScriptSignalTest.text(err_path))
        finally:
            end_run(run, marker)
            xvfb.stop()

    @staticmethod
    def bytes(path):
        with open(path, "rb") as f:
            return f.read()


if __name__ == "__main__":
    sys.exit(suite.main(sys.modules[__name__], needs=NEEDS))
