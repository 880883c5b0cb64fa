"""Back and forward in the real window: Alt+Left/Alt+Right, the mouse's back
and forward buttons, and the two menu entries, greyed while there is no page
that way. Every step is a navigation the guard judges and logs."""

import harness
from harness import E2ETestCase, wait_until
from menue import text_rows

ORIGIN = "https://werkhof.tavo.test"
DASHBOARD = ORIGIN + "/"
SUB = ORIGIN + "/seite/zwei"

# The rows of "Dashboard" with text, top to bottom.
ROWS = ["Firma wechseln…", "Neu laden", "Anhalten", "Zurück", "Vorwärts", "Suchen…", "Drucken…",
        "Nach Hüllen-Update suchen", "Desktop-App Version", "Beenden"]
BACK, FORWARD = ROWS.index("Zurück"), ROWS.index("Vorwärts")


class Verlauf(E2ETestCase):
    def open_dashboard_with_history(self):
        """The dashboard, then its sub-page by a link: one step back exists."""
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver()
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        window = wait_until(harness.windows, what="the app's window")[0]
        wd.find("#unterseite").click()
        self.navlog.wait_for("seite fertig " + SUB)
        return wd, window

    def step(self, wd, do, target: str) -> None:
        start = len(self.navlog.messages())
        do()
        # The guard judged the step like any navigation, and it arrived.
        self.navlog.wait_for("navigation " + target, start=start)
        self.navlog.wait_for("seite fertig " + target, start=start)
        wait_until(lambda: wd.current_url() == target, what=f"the window on {target}")

    def test_keys_and_mouse_buttons_step_through_the_history(self):
        wd, window = self.open_dashboard_with_history()
        x, y, width, height = harness.window_rect(window)
        # On the page, below the menu bar.
        harness.xdotool("mousemove", str(x + width // 2), str(y + height // 2))
        harness.activate(window)
        steps = [
            ("alt+Left", lambda: harness.key("alt+Left"), DASHBOARD),
            ("alt+Right", lambda: harness.key("alt+Right"), SUB),
            ("button 8", lambda: harness.xdotool("click", "8"), DASHBOARD),
            ("button 9", lambda: harness.xdotool("click", "9"), SUB),
        ]
        for name, do, target in steps:
            with self.subTest(step=name):
                self.step(wd, do, target)
        # At the end of the history a forward step does nothing: no new load.
        start = len(self.navlog.messages())
        harness.xdotool("click", "9")
        harness.key("alt+Right")
        wd.execute("return 1")  # a round trip through the page's process
        self.assertEqual(self.navlog.messages()[start:], [])
        self.assertEqual(wd.current_url(), SUB)

    def menu_rows(self, window: str):
        """Opens "Dashboard" with F10; the rows of its popup and where it is."""
        harness.xdotool("mousemove", "0", "0")
        before = set(harness.windows())
        harness.key("F10", window=window)
        popup = wait_until(lambda: set(harness.windows()) - before, what="the open menu")
        rect = harness.window_rect(popup.pop())

        def shot():
            path = harness.screenshot(harness.picture_path("menue-verlauf.png"))
            rows = text_rows(harness.Pixels(path), rect)
            return len(rows) == len(ROWS) and rows
        return wait_until(shot, what=f"{len(ROWS)} rows of text in the open menu"), rect

    def greyed(self, rows) -> set[str]:
        darkest = min(row[2] for row in rows)
        return {ROWS[i] for i, row in enumerate(rows) if row[2] > darkest + 40}

    def test_menu_entries_greyed_while_there_is_nothing_that_way(self):
        wd, window = self.open_dashboard_with_history()
        rows, rect = self.menu_rows(window)
        self.assertEqual(self.greyed(rows), {"Anhalten", "Vorwärts", "Desktop-App Version"})

        top, bottom, _ = rows[BACK]
        self.step(wd, lambda: harness.xdotool("mousemove", str(rect[0] + 40), str((top + bottom) // 2),
                                              "click", "1"), DASHBOARD)
        rows, rect = self.menu_rows(window)
        self.assertEqual(self.greyed(rows), {"Anhalten", "Zurück", "Desktop-App Version"})

        top, bottom, _ = rows[FORWARD]
        self.step(wd, lambda: harness.xdotool("mousemove", str(rect[0] + 40), str((top + bottom) // 2),
                                              "click", "1"), SUB)
        harness.key("Escape")

    def test_nothing_to_go_back_to_after_the_start_page(self):
        # The Start Page replaces itself with the dashboard: no step back to it.
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver()
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        window = wait_until(harness.windows, what="the app's window")[0]
        rows, _ = self.menu_rows(window)
        self.assertEqual(self.greyed(rows), {"Anhalten", "Zurück", "Vorwärts", "Desktop-App Version"})
        harness.key("Escape")
        start = len(self.navlog.messages())
        harness.key("alt+Left", window=window)
        wd.execute("return 1")
        self.assertEqual(self.navlog.messages()[start:], [])
        self.assertEqual(wd.current_url(), DASHBOARD)


if __name__ == "__main__":
    harness.main(needs_app=True)
