"""The window fits the screen it opens on. On a 1366 × 768 X11 screen and on
GNOME Shell at 200 % (TAVO_E2E_SCREEN, TAVO_E2E_SCALE), the whole window, the
page's bottom included, lies in the monitor's work area at the first start
and after a start with a size saved on a larger screen, and the Start Page's
„Weiter" can be clicked where it is."""

import json
import os
import re
import subprocess

import gi

import gnome
import harness
from harness import START_PAGE, WINDOW_TITLE, E2ETestCase, wait_until

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

DASHBOARD = "https://werkhof.tavo.test/"
# The page's size, and where „Weiter" is in it.
PAGE = """var r = document.getElementById('weiter').getBoundingClientRect();
return {inner: [innerWidth, innerHeight], weiter: [r.left, r.top, r.width, r.height]};"""
# Far larger than any screen the suite runs on, at a place off it.
SAVED_ON_A_LARGER_SCREEN = {"width": 2400, "height": 1500, "x": 1500, "y": 900, "maximized": False,
                            "fullscreen": False}


def numbers(text: str) -> list[int]:
    return [int(n) for n in re.findall(r"-?\d+", text.split("=", 1)[1])]


class DisplayScale:
    """The scale of the shell's one monitor, set for a test and set back."""

    def __init__(self) -> None:
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)

    def _call(self, method: str, args: GLib.Variant | None = None):
        return self.bus.call_sync("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                                  "org.gnome.Mutter.DisplayConfig", method, args, None,
                                  Gio.DBusCallFlags.NONE, 10_000, None).unpack()

    def current(self) -> float:
        return self._call("GetCurrentState")[2][0][2]

    def set(self, scale: float) -> None:
        serial, monitors, _, _ = self._call("GetCurrentState")
        connector, modes, _ = monitors[0][0][0], monitors[0][1], monitors[0][2]
        mode = next(m for m in modes if m[6].get("is-current"))
        layout = [(0, 0, scale, 0, True, [(connector, mode[0], {})])]
        self._call("ApplyMonitorsConfig",
                   GLib.Variant("(uua(iiduba(ssa{sv}))a{sv})", (serial, 1, layout, {})))  # 1: for now
        wait_until(lambda: self.current() == scale, what=f"the monitor at scale {scale}")


class Bildschirm(E2ETestCase):
    def setUp(self):
        super().setUp()
        scale = float(os.environ.get("TAVO_E2E_SCALE", "1"))
        self.shell = None
        if gnome.active():
            self.shell = gnome.Shell()
            self.addCleanup(self.shell.close)
            if scale != 1:
                display = DisplayScale()
                before = display.current()
                self.addCleanup(display.set, before)
                display.set(scale)

    # Where things are --------------------------------------------------------

    def work_area(self) -> tuple[int, int, int, int]:
        if self.shell:
            return tuple(self.shell.eval(
                "(a => [a.x, a.y, a.width, a.height])(Main.layoutManager.getWorkAreaForMonitor("
                f"{self.shell._meta_window(WINDOW_TITLE)}.get_monitor()))"))
        out = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], capture_output=True, text=True,
                             timeout=30, check=True).stdout
        return tuple(numbers(out)[:4])

    def frame(self) -> tuple[int, int, int, int]:
        """The window with the desktop's title bar and borders."""
        if self.shell:
            return tuple(self.shell.eval(
                f"(r => [r.x, r.y, r.width, r.height])({self.shell._meta_window(WINDOW_TITLE)}"
                ".get_frame_rect())"))
        window = harness.windows()[0]
        x, y, width, height = harness.window_rect(window)
        out = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], capture_output=True,
                             text=True, timeout=30, check=True).stdout
        left, right, top, bottom = numbers(out)
        return x - left, y - top, width + left + right, height + top + bottom

    def inside_area(self) -> bool:
        ax, ay, aw, ah = self.work_area()
        fx, fy, fw, fh = self.frame()
        return ax <= fx and ay <= fy and fx + fw <= ax + aw and fy + fh <= ay + ah

    def assert_fits(self, wd, what: str) -> None:
        # The desktop may still move or shrink the window a moment after it
        # is shown: wait for it to settle inside, else report where it is.
        try:
            wait_until(self.inside_area, timeout=10, what="the window inside the work area")
        except AssertionError:
            pass
        area, frame = self.work_area(), self.frame()
        self.assertTrue(self.inside_area(), f"{what}: window {frame} outside the work area {area}")
        page = wd.execute(PAGE)
        # The page's bottom is the window's: on X11 the window's inside ends
        # with the page.
        if not self.shell:
            x, y, width, height = harness.window_rect(harness.windows()[0])
            self.assertLessEqual(y + height, area[1] + area[3], f"{what}: the page's bottom")
        left, top, width, height = page["weiter"]
        self.assertGreater(width, 0, f"{what}: „Weiter\u201c shown")
        self.assertLessEqual(top + height, page["inner"][1], f"{what}: „Weiter\u201c inside the page")
        self.assertLessEqual(left + width, page["inner"][0], f"{what}: „Weiter\u201c inside the page")
        print(f"{what}: work area {area}, window {frame}, page {page['inner']}", flush=True)

    def click_weiter(self, wd) -> None:
        """„Weiter" with the company typed: on X11 a real click where it
        is on the screen, elsewhere through the page."""
        start = len(self.navlog.messages())
        wd.find("#eingabe").send_keys("werkhof")
        if self.shell:
            wd.find("#weiter").click()
        else:
            page = wd.execute(PAGE)
            x, y, width, height = harness.window_rect(harness.windows()[0])
            left, top, w, h = page["weiter"]
            # The page fills the window's inside below the menu bar.
            harness.xdotool("mousemove", "--sync", str(int(x + left + w / 2)),
                            str(int(y + height - page["inner"][1] + top + h / 2)), "click", "1")
        self.navlog.wait_for("navigation " + DASHBOARD, start=start)

    def start_window(self, wd=None):
        start = len(self.navlog.messages())
        wd = self.app_under_webdriver()
        self.navlog.wait_for("seite fertig " + START_PAGE, start=start)
        wait_until(lambda: self.frame()[2] > 0, what="the window")
        return wd

    # Tests -------------------------------------------------------------------

    def test_first_start_fits_and_weiter_can_be_clicked(self):
        wd = self.start_window()
        self.assert_fits(wd, "first start")
        self.click_weiter(wd)

    def test_a_size_saved_on_a_larger_screen_is_reduced(self):
        self.sandbox.app_config.mkdir(parents=True, exist_ok=True)
        (self.sandbox.app_config / "window-state.json").write_text(
            json.dumps({"main": SAVED_ON_A_LARGER_SCREEN}))
        wd = self.start_window()
        self.assert_fits(wd, "saved on a larger screen")
        self.click_weiter(wd)


if __name__ == "__main__":
    harness.main(needs_app=True)
