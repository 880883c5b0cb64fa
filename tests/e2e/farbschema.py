"""The desktop's colour scheme reaches the page and follows changes while
the app runs: from the settings portal where one answers (a stand-in on the
test's session bus, einstellungsportal.py), which then wins over GNOME's
setting; from GNOME's setting (GSettings in a key file here) where no
portal answers or there is no session bus at all."""

from __future__ import annotations

import harness
from harness import E2ETestCase, WebDriver, wait_until
from standin import StandIn

PREFERS_DARK = "return matchMedia('(prefers-color-scheme: dark)').matches"


class Portal(StandIn):
    def __init__(self, test: E2ETestCase, value: int, old: bool = False):
        super().__init__(test, "einstellungsportal.py", [str(value), *(["--old"] if old else [])],
                         "the stand-in settings portal")

    def set(self, value: int) -> None:
        self.send(str(value), f"set {value}", "the change sent")

    def reads(self) -> list[str]:
        return [line for line in self.lines if line.startswith("read ")]


class Farbschema(E2ETestCase):
    def gnome_setting(self, scheme: str) -> dict[str, str]:
        """GNOME's colour scheme as GSettings keeps it (a key file here)."""
        folder = self.sandbox.config_home / "glib-2.0" / "settings"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "keyfile").write_text(f"[org/gnome/desktop/interface]\ncolor-scheme='{scheme}'\n")
        return {"GSETTINGS_BACKEND": "keyfile"}

    def on_start_page(self, env: dict[str, str]) -> WebDriver:
        wd = self.app_under_webdriver(env=env)
        wd.wait_for("#wahl")
        return wd

    @staticmethod
    def follows(wd: WebDriver, dark: bool, what: str) -> None:
        wait_until(lambda: wd.execute(PREFERS_DARK) == dark, what=what)

    def check_portal(self, old: bool) -> None:
        # The portal answers over GNOME's setting, which says the opposite.
        portal = Portal(self, 1, old=old)
        wd = self.on_start_page(self.gnome_setting("prefer-light"))
        self.follows(wd, True, "the portal's dark scheme in the page")
        self.assertEqual(portal.reads()[-1], "read Read" if old else "read ReadOne")
        portal.set(2)
        self.follows(wd, False, "the page to turn light")
        portal.set(1)
        self.follows(wd, True, "the page to turn dark again")
        # No preference: GTK's own (light here).
        portal.set(0)
        self.follows(wd, False, "the page to turn light without a preference")

    def test_portal_scheme_reaches_the_page_and_follows_changes(self):
        self.check_portal(old=False)

    def test_version_1_portal_is_read_too(self):
        self.check_portal(old=True)

    def test_portal_light_wins_over_gnome_dark(self):
        Portal(self, 2)
        wd = self.on_start_page(self.gnome_setting("prefer-dark"))
        # GNOME's setting may count for a moment at start; the portal's answer follows.
        self.follows(wd, False, "the portal's light scheme in the page")

    def test_without_portal_gnome_setting_counts_and_follows_changes(self):
        env = self.gnome_setting("prefer-dark")
        wd = self.on_start_page(env)
        self.assertTrue(wd.execute(PREFERS_DARK))
        # The key file backend notices the file changing.
        self.gnome_setting("prefer-light")
        self.follows(wd, False, "the page to turn light")
        self.gnome_setting("prefer-dark")
        self.follows(wd, True, "the page to turn dark again")

    def test_without_session_bus_gnome_setting_counts(self):
        env = self.environment(**self.gnome_setting("prefer-dark"))
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        wd = WebDriver.start(self.app_binary(), list(harness.AUTOMATION_ARGS), harness.BROWSER_NAME,
                             env=env, log_path=self.sandbox.logs / "webdriver-ohne-bus.log")
        self.addCleanup(wd.quit)
        wd.wait_for("#wahl")
        self.assertTrue(wd.execute(PREFERS_DARK))


if __name__ == "__main__":
    harness.main(needs_app=True)
