"""What robot.exe is asked and what it answers: the actions a scenario drives the program
with, and the key=value lines they print."""

import os
import signal
import subprocess
import time

from main_dialog import GET_TOC, TOC_TEXT
from rig_error import RigError

WAIT_MS = 20000          # the robot's own time-out for a window to come
ROBOT_SLACK_S = 40       # on top of that, for Wine to start the robot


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


class RobotCalls:
    """A scenario's robot actions; the scenario gives its rig, root and folder, env() and
    diagnostics()."""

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
