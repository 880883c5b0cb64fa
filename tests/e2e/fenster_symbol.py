"""The window's icon comes from the icon theme under the app id, as the
desktop entry names it, and from the program itself where no theme has it.
Read from the window's _NET_WM_ICON: GTK puts every size the theme offers
there, the program's own icon is a single 32 × 32 picture. The window's name
in window lists and the application's name for screen readers are the
product's, not the app id."""

import re
import shutil
import subprocess
from pathlib import Path

import harness
from atspi_bus import AccessibilityBus
from harness import APP_ID, START_PAGE, E2ETestCase, wait_until

ICONS = Path(__file__).resolve().parents[2] / "icons"


def icon_sizes(window: str) -> list[tuple[int, int]]:
    out = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], capture_output=True, text=True,
                         timeout=30, check=True).stdout
    return sorted((int(w), int(h)) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", out))


class FensterSymbol(E2ETestCase):
    def window_icon_sizes(self) -> list[tuple[int, int]]:
        self.start_app()
        window = wait_until(harness.windows, what="the window")[0]
        return wait_until(lambda: icon_sizes(window), what="the window's icon")

    def test_without_a_theme_icon_the_window_shows_the_program_s_own(self):
        self.assertEqual(self.window_icon_sizes(), [(32, 32)])

    def test_the_theme_s_icon_under_the_app_id_comes_first(self):
        hicolor = self.sandbox.data_home / "icons" / "hicolor"
        for size in (48, 64, 128):
            folder = hicolor / f"{size}x{size}" / "apps"
            folder.mkdir(parents=True)
            shutil.copy(ICONS / f"{size}x{size}.png", folder / f"{APP_ID}.png")
        (hicolor / "scalable" / "apps").mkdir(parents=True)
        shutil.copy(ICONS / "icon.svg", hicolor / "scalable" / "apps" / f"{APP_ID}.svg")

        sizes = self.window_icon_sizes()
        self.assertLessEqual({(48, 48), (64, 64), (128, 128)}, set(sizes), sizes)


class FensterName(E2ETestCase):
    def test_screen_readers_and_window_lists_call_it_by_its_name(self):
        bus = AccessibilityBus(self, self.sandbox.logs)
        self.app_under_webdriver()
        self.navlog.wait_for("seite fertig " + START_PAGE)
        app = bus.application(self.app_binary())
        self.assertEqual(app.get_name(), "TaVo Dashboard")
        frames = [app.get_child_at_index(i) for i in range(app.get_child_count())]
        self.assertIn("TaVo Dashboard", [f.get_name() for f in frames if f])
        # Window lists show the window's title.
        self.assertEqual(len(wait_until(lambda: harness.windows("TaVo Dashboard"),
                                        what="the window by its title")), 1)


if __name__ == "__main__":
    harness.main(needs_app=True)
