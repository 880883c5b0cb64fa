"""The window keeps its size, place and maximised state from one start to the
next, ignores a damaged state file, and never gives the page less than
1024 × 700. On GNOME Shell (Wayland), where only the desktop places
windows, size and maximised state come back and no place is kept."""

import json
import re
import subprocess
import time

import gnome
import harness
from harness import START_PAGE, WINDOW_TITLE, E2ETestCase, program_processes, wait_until

CONTENT = "return [innerWidth, innerHeight]"
INITIAL = [1280, 800]
MINIMUM = [1024, 700]
MAXIMISED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
FULL = "_NET_WM_STATE_FULLSCREEN"

DAMAGED = [
    b"\x00\xff kein JSON",
    b'{"main": {"width": 1500, "height": ',
    b'{"main": {"width": "1500", "height": 900, "x": 10, "y": 10}}',
]


def title_bar(window: str) -> tuple[int, int]:
    """The middle of the window's title bar, which the window manager draws
    above the window's inside."""
    x, y, width, _ = harness.window_rect(window)
    extents = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], capture_output=True,
                             text=True, timeout=30, check=True).stdout
    top = int(re.findall(r"-?\d+", extents.split("=", 1)[1])[2])  # left, right, top, bottom
    return x + width // 2, y - top // 2


def toggle_maximised(window: str) -> None:
    """A double click on the title bar, as a user would."""
    x, y = title_bar(window)
    harness.xdotool("mousemove", "--sync", str(x), str(y), "click", "--repeat", "2",
                    "--delay", "80", "1")


class Fensterzustand(E2ETestCase):
    def setUp(self):
        super().setUp()
        if gnome.active():
            self.skipTest("X11 window manager only; see FensterzustandGnome")

    def start_window(self):
        """The app under WebDriver, on its Start Page; (driver, X window)."""
        start = len(self.navlog.messages())
        wd = self.app_under_webdriver()
        self.navlog.wait_for("seite fertig " + START_PAGE, start=start)
        return wd, wait_until(harness.windows, what="the window")[0]

    def quit(self, window: str) -> None:
        harness.key("ctrl+q", window=window)
        wait_until(lambda: not program_processes(self.app_binary()), what="the app to end")

    def changed_content(self, wd, old: list[int]) -> list[int]:
        """The page's size once it differs from old."""
        return wait_until(lambda: (lambda now: now != old and now)(wd.execute(CONTENT)),
                          what=f"the page to get other than {old}")

    def settles(self, probe, expected, what: str) -> None:
        """probe() comes to expected: the window manager and the page follow
        a change a little later."""
        try:
            wait_until(lambda: probe() == expected, timeout=10, what=what)
        except AssertionError:
            self.assertEqual(probe(), expected, what)

    def test_size_place_and_maximised_state_survive_a_restart(self):
        wd, window = self.start_window()
        self.assertEqual(wd.execute(CONTENT), INITIAL)  # nothing saved yet

        # Smaller than allowed: the window manager stops at the minimum.
        harness.xdotool("windowsize", "--sync", window, "600", "400")
        self.settles(lambda: wd.execute(CONTENT), MINIMUM, "the page at its minimum")

        harness.xdotool("windowsize", "--sync", window, "1500", "900")
        harness.xdotool("windowmove", "--sync", window, "150", "120")
        content = self.changed_content(wd, MINIMUM)
        self.assertEqual(content[0], 1500)
        placed = wait_until(lambda: (lambda r: r[2:] == (1500, 900) and r)(
            harness.window_rect(window)), what="the new size")
        self.quit(window)
        saved = json.loads((self.sandbox.app_config / "window-state.json").read_text())["main"]
        self.assertEqual((saved["width"], saved["height"]), (1500, 900))
        self.assertIn("x", saved)
        self.assertIn("y", saved)

        wd, window = self.start_window()
        self.settles(lambda: harness.window_rect(window), placed, "the window where it was")
        self.settles(lambda: wd.execute(CONTENT), content, "the page as large as before")
        self.assertFalse(MAXIMISED & harness.window_state(window))

        toggle_maximised(window)
        wait_until(lambda: MAXIMISED <= harness.window_state(window), what="maximised")
        maximised = self.changed_content(wd, content)
        self.quit(window)

        wd, window = self.start_window()
        wait_until(lambda: MAXIMISED <= harness.window_state(window), what="maximised again")
        self.settles(lambda: wd.execute(CONTENT), maximised, "the page maximised")
        # What it was before maximising was kept.
        toggle_maximised(window)
        wait_until(lambda: not MAXIMISED & harness.window_state(window), what="not maximised")
        self.settles(lambda: wd.execute(CONTENT), content, "the page as before maximising")
        self.settles(lambda: harness.window_rect(window), placed, "the window as before")

    def test_full_screen_has_a_way_out_and_a_pages_is_not_kept(self):
        state_file = self.sandbox.app_config / "window-state.json"
        self.sandbox.app_config.mkdir(parents=True, exist_ok=True)
        # Full screen as an earlier run left it.
        state_file.write_text(json.dumps({"main": {"width": 1300, "height": 820, "maximized": False,
                                                   "visible": True, "decorated": True,
                                                   "fullscreen": True}}))
        wd, window = self.start_window()
        wait_until(lambda: FULL in harness.window_state(window), what="restored full screen")
        harness.xdotool("mousemove", "--sync", "400", "300")
        harness.key("F11", window=window)
        wait_until(lambda: FULL not in harness.window_state(window), what="F11 to leave full screen")
        harness.key("F11", window=window)
        wait_until(lambda: FULL in harness.window_state(window), what="F11 to enter full screen")
        harness.key("F11", window=window)
        wait_until(lambda: FULL not in harness.window_state(window), what="F11 to leave it again")

        # A page's full screen: Esc leaves it, even when the page's own
        # exitFullscreen is replaced; and it is not kept for the next start.
        wd.execute("""
            var b = document.createElement('button');
            b.id = 'voll'; b.textContent = 'Vollbild';
            b.onclick = function () { document.documentElement.requestFullscreen(); };
            document.body.appendChild(b);
            Document.prototype.exitFullscreen = function () {};
            document.exitFullscreen = function () {};""")
        wd.find("#voll").click()
        wait_until(lambda: FULL in harness.window_state(window), what="the page's full screen")
        harness.key("Escape", window=window)
        wait_until(lambda: FULL not in harness.window_state(window), what="Esc to leave it")
        wait_until(lambda: wd.execute("return document.fullscreenElement === null"),
                   what="the page to know")
        # Asked again the moment the way out is done, the request was once
        # dropped under load (WebKit most likely still finishing the way out;
        # a user's click at that instant would do nothing either). A second
        # click is what the user would do.
        wd.find("#voll").click()
        try:
            wait_until(lambda: FULL in harness.window_state(window), timeout=5)
        except AssertionError:
            wd.find("#voll").click()
            wait_until(lambda: FULL in harness.window_state(window), what="the page's full screen again")
        self.quit(window)
        self.assertFalse(json.loads(state_file.read_text())["main"]["fullscreen"])

        wd, window = self.start_window()
        self.assertNotIn(FULL, harness.window_state(window))

    def test_damaged_state_file_is_ignored(self):
        state_file = self.sandbox.app_config / "window-state.json"
        for damage in DAMAGED:
            with self.subTest(damage=damage):
                self.sandbox.app_config.mkdir(parents=True, exist_ok=True)
                state_file.write_bytes(damage)
                wd, window = self.start_window()
                self.assertEqual(wd.execute(CONTENT), INITIAL)
                self.assertFalse(MAXIMISED & harness.window_state(window))
                self.quit(window)


class FensterzustandGnome(E2ETestCase):
    """The same on GNOME Shell, which resizes and maximises the window here
    as a user's drag or double click would (its Eval, in unsafe mode)."""

    def setUp(self):
        super().setUp()
        if not gnome.active():
            self.skipTest("GNOME Shell only")
        self.shell = gnome.Shell()
        self.addCleanup(self.shell.close)
        self.state_file = self.sandbox.app_config / "window-state.json"

    def start_window(self):
        start = len(self.navlog.messages())
        wd = self.app_under_webdriver()
        self.navlog.wait_for("seite fertig " + START_PAGE, start=start)
        wait_until(lambda: self.shell.windows(WINDOW_TITLE), what="the window")
        return wd

    def quit(self) -> dict:
        """Closes the window as its close button would; what was saved."""
        self.shell.eval(f"{self.shell._meta_window(WINDOW_TITLE)}"
                        ".delete(global.display.get_current_time_roundtrip())")
        wait_until(lambda: not program_processes(self.app_binary()), what="the app to end")
        return json.loads(self.state_file.read_text())["main"]

    def changed_content(self, wd, old: list[int]) -> list[int]:
        """The page's size once it differs from old and has stayed the same
        for a second (the shell's resizing passes through sizes between)."""
        seen: list = []

        def settled():
            now = wd.execute(CONTENT)
            seen.append((time.monotonic(), now))
            if now == old:
                return None
            steady = [t for t, size in seen if size == now]
            return seen[-1][0] - steady[0] >= 1.0 and all(
                size == now for t, size in seen if t >= steady[0]) and now
        return wait_until(settled, interval=0.2, what=f"the page to settle other than {old}")

    def test_size_and_maximised_state_survive_a_restart_without_a_place(self):
        # A file from a session on X11: its place cannot be used here and
        # is not written back.
        self.sandbox.app_config.mkdir(parents=True, exist_ok=True)
        self.state_file.write_text(json.dumps({"main": {
            "x": 600, "y": 500, "width": 1100, "height": 800, "maximized": False,
            "visible": True, "decorated": True, "fullscreen": False}}))
        wd = self.start_window()
        # The page is as wide as the window; the menu bar takes some height.
        self.assertEqual(wd.execute(CONTENT)[0], 1100)
        saved = self.quit()
        self.assertNotIn("x", saved)
        self.assertNotIn("y", saved)
        self.assertEqual((saved["width"], saved["height"]), (1100, 800))

        wd = self.start_window()
        before = wd.execute(CONTENT)
        self.shell.resize(WINDOW_TITLE, 1500, 900)
        content = self.changed_content(wd, before)
        saved = self.quit()
        self.assertNotIn("x", saved)
        self.assertNotIn("y", saved)
        self.assertFalse(saved["maximized"])
        self.assertEqual(saved["width"], content[0])

        wd = self.start_window()
        wait_until(lambda: wd.execute(CONTENT) == content, timeout=10,
                   what=f"the page as large as before ({content})")
        self.assertFalse(self.shell.maximised(WINDOW_TITLE))
        self.shell.set_maximised(WINDOW_TITLE, True)
        maximised = self.changed_content(wd, content)
        self.assertEqual(maximised[0], 1920)  # the screen's width
        saved = self.quit()
        self.assertTrue(saved["maximized"])
        self.assertNotIn("x", saved)

        wd = self.start_window()
        wait_until(lambda: self.shell.maximised(WINDOW_TITLE), what="maximised again")
        wait_until(lambda: wd.execute(CONTENT) == maximised, timeout=10,
                   what=f"the page maximised ({maximised})")
        # What it was before maximising was kept.
        self.shell.set_maximised(WINDOW_TITLE, False)
        wait_until(lambda: wd.execute(CONTENT) == content, timeout=10,
                   what=f"the page as before maximising ({content})")


if __name__ == "__main__":
    harness.main(needs_app=True)
