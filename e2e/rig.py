"""Runs Ombrix under Wine for the end-to-end tests.

A Rig owns one Xvfb display and one template Wine prefix. Every scenario
gets a copy of that prefix and a folder with ombrix.exe, the variant of the
test ASPI library that its fixture asks for and the fixture, starts the program there and drives it with
robot.exe. A fixture's pass-through drives become CD-ROM drive letters whose
requests the SG_IO test library answers, preloaded into the program's wine
command alone. Only processes started here are ended, by their PID or by
`wineserver -k` of the rig's own prefixes.
"""

import os
import tempfile

from rig_error import RigError
from scenario import Scenario
from template_prefix import ensure_template
from x_server import Xvfb, x_environment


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


def make_temp_work_dir():
    return tempfile.mkdtemp(prefix="ombrix-e2e-")
