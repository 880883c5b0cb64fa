"""A window nobody sees makes its page hidden, so the engine rests it (no
animation frames, slow timers), and visible again once it can be seen: on
X11 (Xvfb + openbox) when minimised, wholly covered or on another
workspace; on GNOME Shell (Wayland) when minimised or wholly covered. The
verdicts are the page's own: the visibilitychange events it reports."""

import subprocess
import sys

import decke
import gnome
import harness
from dienst import busy_page
from harness import WINDOW_TITLE, E2ETestCase, wait_until

HOST = "werkhof.tavo.test"
ORIGIN = f"https://{HOST}"
DASHBOARD = ORIGIN + "/"
COVER = decke.TITLE


class Seite:
    """What the page reported about its visibility."""

    def __init__(self, test: E2ETestCase):
        self.test = test

    def changes(self) -> list[str]:
        return [r["zustand"] for r in self.test.service.reports(host=HOST, event="sichtbarkeit")]

    def mark(self) -> int:
        return len(self.changes())

    def wait_for(self, state: str, start: int) -> None:
        """The page's next visibility change after start is to state."""
        def changed():
            after = self.changes()[start:]
            return after[0] if after else None
        self.test.assertEqual(wait_until(changed, what=f"the page to turn {state}"), state)

    def counts_while(self, state: str, start_reports: int) -> dict:
        """A count report made in state after start_reports count reports: the
        page's timers still run."""
        def found():
            rows = self.test.service.reports(host=HOST, event="zaehler")[start_reports:]
            return next((r for r in rows if r["zustand"] == state), None)
        return wait_until(found, what=f"a count report while {state}")

    def count_reports(self) -> int:
        return len(self.test.service.reports(host=HOST, event="zaehler"))


class Gemeinsam(E2ETestCase):
    def start_on_busy_page(self) -> Seite:
        self.service.route(HOST, "/", busy_page(every_ms=500))
        self.write_company_file(ORIGIN)
        self.start_app()
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        seite = Seite(self)
        start = self.wait_for_report(HOST, "sichtbarkeit-start")
        self.assertEqual(start["zustand"], "visible")
        return seite

    def cover(self) -> None:
        """Another program's window over the whole screen."""
        proc = subprocess.Popen([sys.executable, decke.__file__],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.uncover, proc)
        self.cover_process = proc

    @staticmethod
    def uncover(proc: subprocess.Popen) -> None:
        if proc.poll() is None:
            proc.kill()
            proc.wait(timeout=30)


class Sichtbarkeit(Gemeinsam):
    def setUp(self):
        super().setUp()
        if gnome.active():
            self.skipTest("X11 window manager only; see SichtbarkeitGnome")

    def the_window(self) -> str:
        return wait_until(harness.windows, what="the app's window")[0]

    def test_minimised_hidden_restored_visible_and_the_page_lives_on(self):
        seite = self.start_on_busy_page()
        window = self.the_window()
        mark, counts = seite.mark(), seite.count_reports()
        harness.xdotool("windowminimize", "--sync", window)
        seite.wait_for("hidden", mark)
        # Resting, not stopped: its timers still run.
        hidden = seite.counts_while("hidden", counts)
        self.assertGreaterEqual(hidden["takte"], 1)
        mark = seite.mark()
        harness.activate(window)
        seite.wait_for("visible", mark)

    def test_covered_hidden_uncovered_visible_and_typing_reaches_the_page(self):
        seite = self.start_on_busy_page()
        window = self.the_window()
        mark = seite.mark()
        self.cover()
        wait_until(lambda: harness.windows(COVER), what="the covering window")
        seite.wait_for("hidden", mark)
        mark = seite.mark()
        self.uncover(self.cover_process)
        seite.wait_for("visible", mark)
        # The page's field still has the keyboard.
        harness.type_text("abc", window=window)
        harness.key("Return")
        self.assertEqual(self.wait_for_report(HOST, "enter")["value"], "abc")

    def test_other_workspace_hidden_back_visible(self):
        seite = self.start_on_busy_page()
        self.the_window()
        self.assertGreaterEqual(int(harness.xdotool("get_num_desktops")), 2)
        self.addCleanup(harness.xdotool, "set_desktop", "0")
        mark = seite.mark()
        harness.xdotool("set_desktop", "1")
        seite.wait_for("hidden", mark)
        mark = seite.mark()
        harness.xdotool("set_desktop", "0")
        seite.wait_for("visible", mark)


class SichtbarkeitGnome(Gemeinsam):
    """The same on GNOME Shell, which minimises and covers the window here as
    a user's clicks would (its Eval, in unsafe mode)."""

    def setUp(self):
        super().setUp()
        self.shell = gnome.shell_for(self)

    def start_on_busy_page(self) -> Seite:
        seite = super().start_on_busy_page()
        wait_until(lambda: self.shell.windows(WINDOW_TITLE), what="the window")
        return seite

    def test_minimised_hidden_restored_visible_and_the_page_lives_on(self):
        seite = self.start_on_busy_page()
        window = self.shell._meta_window(WINDOW_TITLE)
        mark, counts = seite.mark(), seite.count_reports()
        self.shell.eval(f"{window}.minimize()")
        seite.wait_for("hidden", mark)
        hidden = seite.counts_while("hidden", counts)
        self.assertGreaterEqual(hidden["takte"], 1)
        mark = seite.mark()
        self.shell.eval(f"{window}.unminimize()")
        seite.wait_for("visible", mark)

    def test_covered_hidden_uncovered_visible(self):
        seite = self.start_on_busy_page()
        mark = seite.mark()
        self.cover()
        wait_until(lambda: self.shell.windows(COVER), what="the covering window")
        seite.wait_for("hidden", mark)
        mark = seite.mark()
        self.uncover(self.cover_process)
        seite.wait_for("visible", mark)


if __name__ == "__main__":
    harness.main(needs_app=True)
