"""The menu in the real window: zoom by its shortcuts while the page has the
focus, reload by its item, the greyed version item, mnemonics on both menus
and their items, the full-screen item, and no shortcut drawn where an item
has only hidden keys."""

import harness
from harness import E2ETestCase, wait_until

ORIGIN = "https://werkhof.tavo.test"
DASHBOARD = ORIGIN + "/"
FULL = "_NET_WM_STATE_FULLSCREEN"


def luminance(rgb: tuple[int, int, int]) -> int:
    r, g, b = rgb
    return (299 * r + 587 * g + 114 * b) // 1000


def inked_at_right(pixels: harness.Pixels, rect: tuple[int, int, int, int], row: tuple[int, int, int]) -> int:
    """How many pixels at a menu row's right end, where the shortcuts stand
    right-aligned (and beyond the longest label), are drawn darker than the
    menu's background."""
    x0, y0, width, height = rect
    background = luminance(pixels.at(x0 + width - 3, y0 + height // 2))
    top, bottom, _ = row
    return sum(1 for y in range(top, bottom + 1) for x in range(x0 + width - 45, x0 + width - 4)
               if luminance(pixels.at(x, y)) < background - 30)


def text_rows(pixels: harness.Pixels, rect: tuple[int, int, int, int]) -> list[tuple[int, int, int]]:
    """The rows of text in a menu drawn at rect: (top, bottom, darkest
    luminance) per row, top to bottom. Only the left half is looked at, where
    the labels are (the shortcuts stand at the right); lines thinner than
    4 pixels are separators."""
    x0, y0, width, height = rect
    columns = range(x0 + 2, x0 + width // 2)
    background = luminance(pixels.at(x0 + width - 3, y0 + height // 2))
    darkest = [min(luminance(pixels.at(x, y)) for x in columns) for y in range(y0, y0 + height)]
    rows, top = [], None
    for y, value in enumerate(darkest + [background]):
        inked = value < background - 30
        if inked and top is None:
            top = y
        elif not inked and top is not None:
            if y - top >= 4:
                rows.append((y0 + top, y0 + y - 1, min(darkest[top:y])))
            top = None
    return rows


class Zoom(E2ETestCase):
    def test_zoom_shortcuts_step_through_the_table(self):
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver()
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        window = wait_until(harness.windows, what="the app's window")[0]
        harness.activate(window)
        self.assertEqual(wd.execute("return document.hasFocus() && document.activeElement.id"), "suche")
        width = wd.execute("return innerWidth")  # at factor 1.0

        # (keys, factor afterwards). A step that must change nothing is
        # proven by the step after it, which starts from its result.
        steps = [
            ("ctrl+equal", 1.1), ("ctrl+plus", 1.25), ("ctrl+KP_Add", 1.5), ("ctrl+equal", 1.75),
            ("ctrl+equal", 1.75), ("ctrl+minus", 1.5),
            ("ctrl+0", 1.0),
            ("ctrl+minus", 0.9), ("ctrl+KP_Subtract", 0.75), ("ctrl+minus", 0.75), ("ctrl+equal", 0.9),
            ("ctrl+KP_0", 1.0),
        ]
        for i, (keys, factor) in enumerate(steps):
            with self.subTest(step=i, keys=keys):
                harness.key(keys)
                # The page sees innerWidth = width / factor.
                expected = width / factor
                wait_until(lambda: abs(wd.execute("return innerWidth") - expected) <= 1,
                           what=f"innerWidth {expected:.1f} after {keys}")
        self.assertEqual(wd.current_url(), DASHBOARD)


class Menueleiste(E2ETestCase):
    def open_dashboard_menu(self, window: str) -> tuple[int, int, int, int]:
        """Opens "Dashboard" with F10; gives where its popup is on the screen."""
        # Away from where the menu opens, so no item is lit up under the pointer.
        harness.xdotool("mousemove", "0", "0")
        before = set(harness.windows())
        harness.key("F10", window=window)
        popup = wait_until(lambda: set(harness.windows()) - before, what="the open menu")
        self.assertEqual(len(popup), 1)
        return harness.window_rect(popup.pop())

    def menu_rows(self, rect: tuple[int, int, int, int], count: int, name: str):
        """The open menu's rows of text once all count of them are drawn,
        and its picture."""
        def shot():
            path = harness.screenshot(harness.picture_path(name))
            rows = text_rows(harness.Pixels(path), rect)
            return len(rows) == count and (rows, harness.Pixels(path))
        return wait_until(shot, what=f"{count} rows of text in the open menu")

    def test_update_item_draws_no_shortcut(self):
        self.write_company_file(ORIGIN)
        self.app_under_webdriver()
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        window = wait_until(harness.windows, what="the app's window")[0]
        rect = self.open_dashboard_menu(window)
        rows, pixels = self.menu_rows(rect, 10, "menue-kuerzel.png")
        # "Neu laden" shows Ctrl+R; "Nach Hüllen-Update suchen" (Ctrl+Shift+U
        # works, hidden) shows nothing, neither the key nor a stand-in.
        self.assertGreater(inked_at_right(pixels, rect, rows[1]), 20, "no shortcut drawn for Neu laden")
        self.assertEqual(inked_at_right(pixels, rect, rows[7]), 0, "something drawn beside the update item")

    def test_mnemonics_open_both_menus_and_choose_items(self):
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver()
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        window = wait_until(harness.windows, what="the app's window")[0]
        harness.xdotool("mousemove", "0", "0")

        # Alt+D opens „Dashboard", N there is „Neu laden".
        wd.execute("window.__vorher = true")
        start = len(self.navlog.messages())
        before = set(harness.windows())
        harness.key("alt+d", window=window)
        wait_until(lambda: set(harness.windows()) - before, what="„Dashboard“ open by Alt+D")
        harness.key("n")
        self.navlog.wait_for("seite fertig " + DASHBOARD, start=start)
        wait_until(lambda: wd.execute("return document.readyState === 'complete' && !window.__vorher"),
                   what="the page reloaded by N")

        # Alt+A opens „Ansicht": its last item, „Vollbild" with F11 beside it;
        # V chooses it, and again leaves the full screen.
        for on in (True, False):
            with self.subTest(full_screen=on):
                before = set(harness.windows())
                harness.key("alt+a", window=window)
                popup = wait_until(lambda: set(harness.windows()) - before,
                                   what="„Ansicht“ open by Alt+A")
                if on:
                    rect = harness.window_rect(popup.pop())
                    rows, pixels = self.menu_rows(rect, 4, "menue-ansicht.png")
                    self.assertGreater(inked_at_right(pixels, rect, rows[3]), 10, "no F11 beside „Vollbild“")
                harness.key("v")
                wait_until(lambda: (FULL in harness.window_state(window)) == on,
                           what=f"full screen {'on' if on else 'off'} by „Vollbild“")

    def test_version_item_is_greyed_and_reload_item_reloads(self):
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver()
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        window = wait_until(harness.windows, what="the app's window")[0]

        rect = self.open_dashboard_menu(window)
        # The popup may still be drawing its rows: wait for all of them.
        def shot():
            path = harness.screenshot(harness.picture_path("menue-dashboard.png"))
            rows = text_rows(harness.Pixels(path), rect)
            return len(rows) == 10 and rows
        rows = wait_until(shot, what="ten rows of text in the open menu")

        # Firma wechseln…, Neu laden, Anhalten, Zurück, Vorwärts, Suchen…,
        # Drucken…, Nach Hüllen-Update suchen, the version, Beenden. Nothing
        # loads, and the dashboard was the first page: nothing to go back or
        # forward to yet.
        greyed = {2, 3, 4, 8}
        lit = [row[2] for i, row in enumerate(rows) if i not in greyed]
        for i in sorted(greyed):
            self.assertGreater(rows[i][2], max(lit) + 40,
                               f"row {i} is not greyed: darkest {rows[i][2]} against {lit}")

        wd.execute("window.__vorher = true")
        start = len(self.navlog.messages())
        top, bottom, _ = rows[1]
        harness.xdotool("mousemove", str(rect[0] + 40), str((top + bottom) // 2), "click", "1")

        self.navlog.wait_for("seite fertig " + DASHBOARD, start=start)
        wait_until(lambda: wd.execute("return document.readyState === 'complete' && !window.__vorher"),
                   what="the reloaded page")
        self.assertEqual([m for m in self.navlog.messages()[start:] if m.startswith("seite start ")],
                         ["seite start " + DASHBOARD])
        self.assertEqual(wd.current_url(), DASHBOARD)


if __name__ == "__main__":
    harness.main(needs_app=True)
