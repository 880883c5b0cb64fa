"""Switching the company restarts the app in place: the same process comes
back on the Start Page, which offers the choice with the last company, and
nothing of the image before is left behind, however often it happens."""

import os

import gnome
import harness
from harness import (START_PAGE, VERSION, E2ETestCase, WebDriverError, invoke, program_processes,
                     wait_until)

ORIGIN = "https://werkhof.tavo.test"
DASHBOARD = ORIGIN + "/"
COMPANY_FILE = b'{\n  "url": "https://werkhof.tavo.test"\n}'
START_LINES = [
    "start version " + VERSION,
    "navigation " + START_PAGE,
    "seite start " + START_PAGE,
    "seite fertig " + START_PAGE,
]


def children(pid: int) -> list[tuple[int, str, str]]:
    """(pid, state, name) of each child of pid, from /proc/*/stat."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        # The name stands in parentheses and may hold blanks and parentheses.
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        state, parent = stat[stat.rindex(")") + 2:].split()[:2]
        if int(parent) == pid:
            found.append((int(entry), state, name))
    return found


def resources(pid: int) -> dict:
    return {"descriptors": len(os.listdir(f"/proc/{pid}/fd")),
            "threads": len(os.listdir(f"/proc/{pid}/task")),
            "children": len(children(pid))}


class Neustart(E2ETestCase):
    def test_switch_command_restarts_into_the_company_choice(self):
        self.write_company_file(ORIGIN)
        app, port = self.start_app_for_webdriver()
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        wd = self.attach_webdriver(port)
        before = len(self.navlog.messages())

        # Never answered: the image that was asked ends in the call.
        with self.assertRaises(WebDriverError):
            invoke(wd, "firma_wechseln")

        restart = self.navlog.wait_for("start version " + VERSION, start=before)
        self.navlog.wait_for("seite fertig " + START_PAGE, start=restart)
        self.assertTrue(app.running())
        self.assertEqual(program_processes(self.app_binary()), [app.pid])

        wd = self.attach_webdriver(port)
        wd.wait_for("#wahl")
        self.assertEqual(wd.find("#wahl-titel").text, "Firma wechseln")
        self.assertTrue(wd.find("#zuletzt").is_displayed())
        self.assertEqual(wd.find("#zuletzt .adresse").text, "werkhof.tavo.test")
        self.assertEqual(wd.find("#eingabe").property("value"), "werkhof")
        # The Start Page took the marker with its first question; asking
        # again is like any other start.
        self.assertFalse(self.sandbox.switch_marker.exists())
        self.assertEqual(invoke(wd, "start_modus").json,
                         '{"url":"https://werkhof.tavo.test","wechsel":false,"version":"1.0.1"}')
        self.assertEqual(self.sandbox.company_file.read_bytes(), COMPANY_FILE)
        self.assertEqual(self.navlog.messages()[before:], START_LINES)

    def test_shortcut_restarts_five_times_leaving_nothing_behind(self):
        self.write_company_file(ORIGIN)
        if gnome.active():
            shell = gnome.Shell()
            self.addCleanup(shell.close)
            keyboard = gnome.Keyboard(shell)
            self.addCleanup(keyboard.close)

            def app_windows():
                return [w for w in shell.windows(harness.WINDOW_TITLE) if not w.hidden]

            def shortcut():
                wait_until(lambda: (f := shell.focused()) and f.title == harness.WINDOW_TITLE,
                           what="the window to have the focus")
                keyboard.press("ctrl+shift+f")
        else:
            def app_windows():
                return harness.windows()

            def shortcut():
                harness.key("ctrl+shift+f", window=wait_until(harness.windows, what="the window")[0])

        app = self.start_app()
        self.navlog.wait_for("seite fertig " + DASHBOARD)

        first = None
        for round_ in range(1, 6):
            before = len(self.navlog.messages())
            # From the dashboard first, then from the Start Page's choice:
            # the Page Shell Script's shortcut works in both.
            shortcut()
            restart = self.navlog.wait_for("start version " + VERSION, start=before)
            self.navlog.wait_for("seite fertig " + START_PAGE, start=restart)
            self.assertTrue(app.running(), f"round {round_}")
            self.assertEqual(program_processes(self.app_binary()), [app.pid], f"round {round_}")

            # WebKit's helpers of the image before end on their own; the new
            # image reaps them.
            wait_until(lambda: not [c for c in children(app.pid) if c[1] == "Z"],
                       what=f"no zombie children after round {round_}")
            if first is None:
                first = resources(app.pid)
            else:
                wait_until(lambda: all(v <= first[k] for k, v in resources(app.pid).items()),
                           what=f"no more than {first} after round {round_}")
        self.assertEqual(self.sandbox.company_file.read_bytes(), COMPANY_FILE)

        # The restarted image holds the single-instance claim: another copy
        # hands over to it and ends.
        second = self.run_app()
        self.assertEqual(second.popen.returncode, 0, second.stderr())
        self.assertEqual(program_processes(self.app_binary()), [app.pid])
        self.assertEqual(len(app_windows()), 1)

        # Each restart came back on the Start Page and stayed there (the
        # choice, not the connection to the remembered dashboard).
        messages = self.navlog.messages()
        starts = [i for i, m in enumerate(messages) if m == START_LINES[0]]
        self.assertEqual(len(starts), 6)
        runs = [messages[a:b] for a, b in zip(starts[1:], starts[2:] + [len(messages)])]
        self.assertEqual(runs, [START_LINES] * 5)
        self.assert_no_plain_http()


if __name__ == "__main__":
    harness.main(needs_app=True)
