#!/usr/bin/env python3
"""Scenarios of the window: commands, the keyboard, the window class, the message boxes, the
Save As dialog, DPI, the cursor, screenshots, and the robot that drives them.

Arguments: see suite.py.
"""

import os
import re
import shutil
import sys

import program_copies
import suite
from disc_fixtures import SAMPLE_REPORT, sample_disc
from main_dialog import (DRIVE_LIST, EXIT, GET_TOC, IDCANCEL, IDOK, INIT_FAILED, LABEL, NO_DATA, SAVE_FAILED, SAVE_TOC,
                         TOC_TEXT)
from robot_calls import ROBOT_SLACK_S, WAIT_MS
from suite import HERE, ScenarioTest, read_toc_requests, wait_until
from suite import setUpModule, tearDownModule  # noqa: F401 (unittest calls them: the rig)
from wine_env import windows_path


# The controls with a tab stop, in template order.
TAB_ORDER = (GET_TOC, SAVE_TOC, EXIT, DRIVE_LIST)

ONLY_OK = "%d" % IDOK

TOC_SAVED = ("Success", "TOC saved! 139 bytes written.")


class CommandTest(ScenarioTest):
    """Commands that do nothing, and commands whatever their notification code."""

    def test_ok_and_cancel_do_nothing(self):
        scenario = self.start()
        for command in (IDOK, IDCANCEL):
            with self.subTest(command=command):
                scenario.robot("command", command)
                self.assertEqual(scenario.robot("visible").number("visible"), 1)
                self.assertNoDialog(scenario)
        # Still responsive.
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        self.exit_program(scenario)

    def test_get_toc_whatever_the_notification_code(self):
        scenario = self.start()
        scenario.robot("command", GET_TOC, 0x1234)
        self.assertEqual(scenario.toc_text(), SAMPLE_REPORT)

    def test_changing_the_selection_reads_nothing(self):
        scenario = self.start("three_drives.fixture")
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        before = len(read_toc_requests(scenario))
        scenario.robot("select", 1)
        scenario.robot("command", DRIVE_LIST, 1)  # CBN_SELCHANGE, as a user's pick sends it
        self.assertEqual(scenario.toc_text(), SAMPLE_REPORT)
        self.assertEqual(len(read_toc_requests(scenario)), before)


class KeyboardTest(ScenarioTest):
    """Real key presses on the X display, through the program's message loop."""

    def start_with_keyboard(self):
        scenario = self.scenario(fixture="sample_disc.fixture")
        scenario.start()
        scenario.take_keyboard(scenario.wait_window().text("caption"))
        return scenario

    def press(self, scenario, key, focus):
        """Presses the key, then waits until the control focus has the focus. Keys are
        handled in order, so whatever a key before this one did has been done by then."""
        scenario.keys(key)
        scenario.robot("focus", focus)

    def test_tab_and_shift_tab_follow_the_template_order(self):
        scenario = self.start_with_keyboard()
        self.assertEqual(scenario.robot("focus").get("focus"), "main", "no control has the focus at first")
        for control in TAB_ORDER + (GET_TOC,):
            self.press(scenario, "Tab", control)
        for control in reversed(TAB_ORDER):
            self.press(scenario, "shift+Tab", control)

    def test_tab_from_the_drive_list_searches_from_the_list_itself(self):
        # The drive list holds the focus in its edit; the next tab stop is searched from
        # the list, the dialog's own control, whichever way Tab goes.
        scenario = self.start_with_keyboard()
        scenario.robot("calls")  # the program's searches are noted from here on
        for control in TAB_ORDER:
            self.press(scenario, "Tab", control)
        # (key pressed in the drive list, where the focus goes, the key that comes back)
        for key, following, back in (("Tab", GET_TOC, "shift+Tab"), ("shift+Tab", EXIT, "Tab")):
            with self.subTest(key=key):
                searches = scenario.robot("calls").number("tab_searches")
                self.press(scenario, key, following)
                calls = scenario.robot("calls")
                self.press(scenario, back, DRIVE_LIST)
                self.assertEqual(calls.number("tab_searches"), searches + 1, "one search for the key")
                self.assertEqual({name: calls.get(name) for name in ("tab_dialog", "tab_start", "tab_found")},
                                 {"tab_dialog": "main", "tab_start": str(DRIVE_LIST), "tab_found": str(following)})

    def test_arrow_keys_move_within_the_buttons(self):
        # The three buttons are one group. (Past its end Wine goes on to the label, which
        # has WS_GROUP, instead of round to the group's start: not looked at here.)
        scenario = self.start_with_keyboard()
        self.press(scenario, "Tab", GET_TOC)
        for key, control in (("Right", SAVE_TOC), ("Down", EXIT), ("Left", SAVE_TOC), ("Up", GET_TOC)):
            self.press(scenario, key, control)

    def test_space_presses_the_focused_button(self):
        scenario = self.start_with_keyboard()
        self.press(scenario, "Tab", GET_TOC)
        scenario.keys("space")
        self.press(scenario, "Tab", SAVE_TOC)
        self.assertEqual(scenario.toc_text(), SAMPLE_REPORT)
        self.press(scenario, "Tab", EXIT)
        scenario.keys("space")
        self.assertEqual(scenario.wait_exit(), 0, "exit code")

    def test_enter_and_escape_do_nothing(self):
        # No button is a default push button, so Enter presses none; Escape is IDCANCEL.
        scenario = self.start_with_keyboard()
        self.press(scenario, "Tab", GET_TOC)
        for control, following in zip(TAB_ORDER, TAB_ORDER[1:] + TAB_ORDER[:1]):
            with self.subTest(focus=control):
                scenario.keys("Return", "Escape")
                self.press(scenario, "Tab", following)
                self.assertEqual(scenario.robot("visible").number("visible"), 1)
                self.assertNoDialog(scenario)
                self.assertEqual(scenario.toc_text(), b"", "nothing was read")


class WindowClassTest(ScenarioTest):
    """The main window's class as the program registered it, read inside the program."""

    def test_registered_class(self):
        scenario = self.start()
        found = scenario.robot("class")
        expected = {"style": "0", "cls_extra": "0", "wnd_extra": "30", "background": "16", "menu": "0",
                    "icon": "application", "cursor": "arrow"}
        self.assertEqual({key: found.get(key) for key in expected}, expected)


class MessageBoxTest(ScenarioTest):
    """Every message box: caption and text, only an OK button, its owner and its icon."""

    @staticmethod
    def look(scenario):
        """Waits for a message box, returns (caption, text, buttons, owner, icon) and presses OK."""
        box = scenario.robot("msgbox", WAIT_MS)
        return box.text("caption"), box.text("text"), box.get("buttons"), box.get("owner"), box.get("icon")

    def test_boxes_of_the_main_window_have_no_icon(self):
        def nothing_to_save(scenario):
            scenario.click(SAVE_TOC)

        def saved(scenario):
            scenario.get_toc()
            scenario.click(SAVE_TOC)
            scenario.save_as(windows_path(os.path.join(scenario.folder, "report.txt")))

        def not_written(scenario):
            target = os.path.join(scenario.folder, "full.txt")
            os.symlink("/dev/full", target)
            scenario.get_toc()
            scenario.click(SAVE_TOC)
            scenario.save_as(windows_path(target))

        # (case, fixture, what leads to the box, the box); None: the box comes at start-up,
        # owned by the main window while it is still hidden
        cases = (
            ("nothing to save", "sample_disc.fixture", nothing_to_save, NO_DATA),
            ("saved", "sample_disc.fixture", saved, TOC_SAVED),
            ("nothing written", "sample_disc.fixture", not_written, SAVE_FAILED),
            ("ASPI layer failed", "bad_status.fixture", None, INIT_FAILED),
        )
        for case, fixture, lead, expected in cases:
            with self.subTest(case=case):
                scenario = self.start(fixture, wait=lead is not None)
                if lead is not None:
                    lead(scenario)
                self.assertEqual(self.look(scenario), expected + (ONLY_OK, "main", "none"), scenario.diagnostics())
                scenario.stop()

    def test_start_up_failures_have_the_error_icon(self):
        # Copies of the program in which WinMain's two calls fail: the template names a
        # class that nobody registers, or the class to register has an empty name.
        cases = (
            ("window not created", "Failed creating main window.",
             lambda copy: program_copies.copy_with_dialog_class(suite.RIG.exe, copy, "OmbrixClasX")),
            ("class not registered", "Failed registering window class.",
             lambda copy: program_copies.copy_with_empty_class_name(suite.RIG.exe, copy)),
        )
        for case, text, make_copy in cases:
            with self.subTest(case=case):
                scenario = self.scenario(fixture="sample_disc.fixture")
                scenario.prepare()
                make_copy(os.path.join(scenario.folder, "ombrix.exe"))
                scenario.launch()
                self.assertEqual(self.look(scenario), ("Ombrix", text, ONLY_OK, "none", "error"))
                self.assertEqual(scenario.wait_exit(), 0, "exit code")
                self.assertEqual([line for line in scenario.log_lines() if line.startswith("GetASPI32")], [],
                                 "the CD interface was never started")
                scenario.stop()


class SaveAsDialogTest(ScenarioTest):
    """The Save As dialog as the program's flags and filter make it."""

    def open_dialog(self):
        scenario = self.start()
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        scenario.click(SAVE_TOC)
        return scenario

    def test_one_file_type_and_no_read_only_box(self):
        scenario = self.open_dialog()
        dialog = scenario.robot("saveas-info", WAIT_MS)
        self.assertEqual(list(zip(dialog.texts("type"), dialog.texts("pattern"))), [("TOC files", "*.txt")])
        # Wine hides the box in every Save As dialog, OFN_HIDEREADONLY or not; an Open dialog shows it.
        self.assertEqual(dialog.number("read_only_visible"), 0)
        scenario.robot("saveas-cancel", WAIT_MS)
        self.assertNoDialog(scenario)

    def test_initial_folder_is_the_last_saved_path(self):
        # Read in the program as it calls the dialog: the first starts from the empty path,
        # each later one from the path of the last save, which a cancel leaves alone.
        scenario = self.start()
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        self.assertEqual(scenario.robot("calls").number("save_dialogs"), 0)
        first = windows_path(os.path.join(scenario.folder, "first.txt"))
        second = windows_path(os.path.join(scenario.folder, "second.txt"))
        # (dialog, the name saved in it or None for Cancel, the initial folder it was given)
        dialogs = (("first", first, ""), ("after a save", None, first), ("after a cancel", second, first),
                   ("after another save", None, second))
        for number, (case, name, initial) in enumerate(dialogs, 1):
            with self.subTest(dialog=case):
                scenario.click(SAVE_TOC)
                if name is None:
                    scenario.robot("saveas-cancel", WAIT_MS)
                else:
                    scenario.save_as(name)
                    self.assertEqual(scenario.message_box()[:2], TOC_SAVED)
                calls = scenario.robot("calls")
                self.assertEqual((calls.number("save_dialogs"), calls.number("initial_dir_given"),
                                  calls.text("initial_dir")), (number, 1, initial))

    def test_name_in_a_missing_folder_refused_by_the_dialog(self):
        scenario = self.open_dialog()
        missing = os.path.join(scenario.folder, "missing")
        refused = scenario.robot("saveas-refused", windows_path(os.path.join(missing, "report.txt")),
                                 WAIT_MS)
        self.assertEqual(refused.number("still_open"), 1, "the dialog stays open after its complaint")
        scenario.robot("saveas-cancel", WAIT_MS)
        self.assertNoDialog(scenario)
        self.assertFalse(os.path.exists(missing))
        self.assertEqual(scenario.toc_text(), SAMPLE_REPORT)


def control_rects(scenario, ids):
    """{id: (width, height)} of the controls' screen rectangles."""
    sizes = {}
    for ident in ids:
        args = ("rect",) if ident is None else ("rect", ident)
        left, top, right, bottom = (int(v) for v in scenario.robot(*args).get("rect").split(","))
        sizes[ident] = (right - left, bottom - top)
    return sizes


DIALOG_CONTROLS = (GET_TOC, SAVE_TOC, EXIT, LABEL, TOC_TEXT, DRIVE_LIST)

LABELLED_CONTROLS = (GET_TOC, SAVE_TOC, EXIT, LABEL)  # the buttons and the label above the drive list


class DpiTest(ScenarioTest):
    """The dialog at Wine's 96 DPI and at 144 DPI (LogPixels), where it and its font grow by half."""

    def run_at(self, dpi):
        scenario = self.scenario(str(dpi), fixture="sample_disc.fixture", dpi=dpi)
        scenario.start()
        scenario.wait_window()
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT, "works at %d DPI" % dpi)
        sizes = control_rects(scenario, (None,) + DIALOG_CONTROLS)
        texts = {}
        for ident in LABELLED_CONTROLS:
            measured = scenario.robot("text-extent", ident)
            texts[ident] = (measured.text("text"), measured.number("font_height"),
                            tuple(int(v) for v in measured.get("extent").split(",")),
                            tuple(int(v) for v in measured.get("client").split(",")))
        self.exit_program(scenario)
        return sizes, texts

    def test_larger_at_144_and_no_text_cut_off(self):
        normal, normal_texts = self.run_at(96)
        large, large_texts = self.run_at(144)
        for ident in (None,) + DIALOG_CONTROLS:
            with self.subTest(control=ident or "dialog"):
                (w96, h96), (w144, h144) = normal[ident], large[ident]
                # Dialog units follow the font, so every rectangle grows by about half.
                self.assertTrue(1.3 * w96 <= w144 <= 1.7 * w96, "width %d at 96 DPI, %d at 144" % (w96, w144))
                if ident not in (None, DRIVE_LIST):  # the closed drive list is as high as its font's field
                    self.assertTrue(1.3 * h96 <= h144 <= 1.7 * h96, "height %d at 96 DPI, %d at 144" % (h96, h144))
                else:
                    self.assertGreater(h144, h96, "height at 144 DPI")
        for dpi, texts in ((96, normal_texts), (144, large_texts)):
            for ident, (text, _, (text_w, text_h), (client_w, client_h)) in texts.items():
                with self.subTest(dpi=dpi, text=text):
                    self.assertTrue(text, "control %d has its text" % ident)
                    self.assertLessEqual(text_w, client_w, "%r is %d px wide in a %d px control" % (text, text_w, client_w))
                    self.assertLessEqual(text_h, client_h, "%r is %d px high in a %d px control" % (text, text_h, client_h))
        for ident in LABELLED_CONTROLS:
            with self.subTest(font_of=ident):
                self.assertGreater(abs(large_texts[ident][1]), abs(normal_texts[ident][1]), "font height grows")


def pending_fixture(delay_ms):
    """The sample disc, every command of its drive completing delay_ms late on the library's thread."""
    return sample_disc("completion pending %d" % delay_ms)


def outstanding(scenario):
    """(commands sent but not completed, completions so far) by the library's log."""
    lines = scenario.log_lines()
    sent = len([line for line in lines if line.startswith("SendASPI32Command cmd=02 ")])
    done = len([line for line in lines if line.startswith("Complete cmd=02 ")])
    return sent - done, done


class CursorTest(ScenarioTest):
    """The hourglass while drives are asked, the class's arrow otherwise.

    Wine hands another process's cursor out as that process's handle (a handle
    of the robot's own LoadCursor is another one), so the readings are compared
    with each other: the same cursor in both busy spells, another one when idle."""

    DELAY_MS = 4000

    def busy_reading(self, scenario, *options):
        """(cursor, window visible) read while the library holds a command back, proven by its log."""
        for _ in range(3):
            wait_until(lambda: outstanding(scenario)[0] > 0, "a command held back by the library")
            _, done_before = outstanding(scenario)
            reading = scenario.robot("cursor", *options)
            pending, done_after = outstanding(scenario)
            if done_after == done_before and pending > 0:
                return reading.get("cursor"), reading.number("visible")
        self.fail("no cursor reading while a command was held back\n" + scenario.diagnostics())

    def test_arrow_after_start_up(self):
        # Before start-up the program's thread has no cursor; putting that back would leave
        # none until the pointer moves. The pointer stays off Wine's desktop until the first
        # reading, so that only start-up sets the cursor.
        scenario = self.scenario(fixture="sample_disc.fixture")
        scenario.prepare()
        scenario._xdotool("mousemove", "1000", "750")
        scenario.launch()
        scenario.wait_window()
        # The robot fails when the program's thread shows no cursor within the time given.
        reading = scenario.robot("cursor", "--stay", "3000", check=False)
        self.assertTrue(reading.get("cursor"), "a cursor once start-up is done\n" + scenario.diagnostics())
        self.exit_program(scenario)

    def test_wait_cursor_while_drives_are_asked(self):
        scenario = self.start(pending_fixture(self.DELAY_MS), wait=False)
        # The first reading puts the pointer over the window; from then on it stays there.
        at_start, visible = self.busy_reading(scenario)
        self.assertEqual(visible, 0, "read before the window showed")
        scenario.wait_window()
        idle = scenario.robot("cursor", "--stay").get("cursor")
        self.assertNotEqual(idle, at_start, "the class's cursor once the drive list is filled")

        # The command is posted rather than clicked: a pressed button moves the
        # pointer's state, which would bring the class's cursor back by itself.
        self.assertEqual(scenario.start_helper("command", GET_TOC), "posted=1")
        during_press, _ = self.busy_reading(scenario, "--stay")
        self.assertEqual(during_press, at_start, "the same wait cursor while Get TOC Info reads")
        helper = scenario.helpers[-1]
        self.assertEqual(helper.wait(WAIT_MS / 1000 + ROBOT_SLACK_S), 0, "command handled")
        self.assertEqual(scenario.toc_text(), SAMPLE_REPORT)
        self.assertEqual(scenario.robot("cursor", "--stay").get("cursor"), idle,
                         "the cursor from before the command is back")
        self.exit_program(scenario)


class ScreenshotTest(ScenarioTest):
    """The window showing the sample disc's report, for the docs."""

    def test_screenshot_of_report(self):
        scenario = self.start()
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        path = scenario.screenshot(suite.CONFIG.screenshot)
        with open(path, "rb") as image:
            self.assertEqual(image.read(8), b"\x89PNG\r\n\x1a\n")
        if suite.CONFIG.docs_screenshot:
            os.makedirs(os.path.dirname(suite.CONFIG.docs_screenshot), exist_ok=True)
            shutil.copyfile(path, suite.CONFIG.docs_screenshot)
        print("screenshot: %s" % path, file=sys.stderr)

    def test_screenshot_at_144_dpi(self):
        scenario = self.start(dpi=144)
        self.assertEqual(scenario.get_toc(), SAMPLE_REPORT)
        base, extension = os.path.splitext(suite.CONFIG.screenshot)
        path = scenario.screenshot(base + "-144dpi" + extension)
        with open(path, "rb") as image:
            self.assertEqual(image.read(8), b"\x89PNG\r\n\x1a\n")
        if suite.CONFIG.docs_screenshot:
            shutil.copyfile(path, os.path.join(os.path.dirname(suite.CONFIG.docs_screenshot), "screenshot-144dpi.png"))
        print("screenshot: %s" % path, file=sys.stderr)


# A robot command as the suites, the rig and the benchmarks call it: robot("list", ...),
# start_helper("hold", ...), ["wine", robot, "watch-window", ...].
ROBOT_CALL = re.compile(r'(?:robot|start_helper)(?:\(\s*|, )"([a-z][a-z0-9-]*)"')


def robot_commands_called():
    commands = set()
    for folder in (HERE, os.path.join(HERE, "..", "benchmarks")):
        for name in sorted(os.listdir(folder)):
            if name.endswith(".py"):
                with open(os.path.join(folder, name)) as source:
                    commands.update(ROBOT_CALL.findall(source.read()))
    return commands


class RobotTest(ScenarioTest):
    """The robot's usage: shown on every call it cannot take, each command listed once,
    every command that the suites call among them."""

    def test_usage_on_bad_calls(self):
        scenario = self.scenario()
        scenario.prepare()
        called = robot_commands_called()
        self.assertIn("wait-window", called, "the search finds the rig's calls")
        for case, args in (("no command", ()), ("unknown command", ("no-such-command",)),
                           ("argument missing", ("select",))):
            with self.subTest(case=case):
                result = scenario.robot(*args, check=False)
                self.assertEqual(result.returncode, 1, str(result))
                lines = result.stderr.splitlines()
                self.assertEqual(lines[:1], ["usage: robot COMMAND [ARGS]"], str(result))
                listed = [line.split()[0] for line in lines[1:]]
                self.assertEqual(sorted(set(listed)), sorted(listed), "each command once")
                self.assertEqual(called - set(listed), set(), "commands called but not listed")


if __name__ == "__main__":
    sys.exit(suite.main(sys.modules[__name__]))
