"""The rig's own X server (Xvfb) and the authority file that admits its clients."""

import fcntl
import os
import struct
import subprocess
import tempfile
import time

from rig_error import RigError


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


def x_environment(display, xauthority):
    """DISPLAY, and XAUTHORITY when the display is the rig's own (a user's display keeps the
    user's XAUTHORITY)."""
    env = {"DISPLAY": display}
    if xauthority is not None:
        env["XAUTHORITY"] = xauthority
    return env
