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

    def only_the_step_after(self, wd, start: int, do, target: str) -> None:
        """Input before start that should have done nothing, then a step
        that does something (do, arriving at target): X input arrives in
        order, so once the step has come, so has the input before it. The
        lines since start must be that step's own: one navigation, to
        target."""
        self.step(wd, do, target)
        end = self.navlog.wait_for("seite fertig " + target, start=start)
        lines = self.navlog.messages()[start:end + 1]
        self.assertEqual([line for line in lines if line.startswith("navigation")],
                         ["navigation " + target], lines)
        self.assertEqual(lines[0], "navigation " + target, lines)
        self.assertEqual([line for line in lines if not line.endswith(" " + target)], [], lines)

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
        # At the end of the history a forward step does nothing: no new load
        # before the step back that follows.
        start = len(self.navlog.messages())
        harness.xdotool("click", "9")
        harness.key("alt+Right")
        self.only_the_step_after(wd, start, lambda: harness.key("alt+Left"), DASHBOARD)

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
        # Nothing before the reload that follows.
        start = len(self.navlog.messages())
        harness.key("alt+Left", window=window)
        self.only_the_step_after(wd, start, lambda: harness.key("F5"), DASHBOARD)


if __name__ == "__main__":
    harness.main(needs_app=True)
