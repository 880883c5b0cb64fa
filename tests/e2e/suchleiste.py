"""The find bar in the real window: Ctrl+F opens it with the focus in its
field, matches are counted and highlighted as the user types, case-insensitive
and wrapping; Enter/F3 go forward, Shift+Enter/Shift+F3 back; a clear state
when nothing is found; Esc closes it and takes the highlight away, also from
its buttons; a screen reader hears each result."""

import harness
from atspi_bus import AccessibilityBus
from dienst import html_response
from ereignisse import Ereignisse
from harness import E2ETestCase, wait_until

ORIGIN = "https://werkhof.tavo.test"
DASHBOARD = ORIGIN + "/"

PAGE = """<input id="eingabe" autofocus>
<p id="t1">Feld eins</p>
<p id="t2">ein feld zwei</p>
<p id="t3">FELD drei</p>
<p id="t4">Ein Feldweg</p>
<p>sonst nichts</p>"""

SELECTED = ("var s = getSelection(); return s.rangeCount ? "
            "[s.toString(), s.anchorNode.parentNode.id] : null")


def yellowish(pixels: harness.Pixels, rect) -> int:
    """How many pixels in rect are of the find highlight's yellow."""
    x0, y0, width, height = rect
    count = 0
    for y in range(y0, y0 + height, 2):
        for x in range(x0, x0 + width, 2):
            r, g, b = pixels.at(x, y)
            count += r > 200 and g > 180 and b < 120
    return count


class Suchleiste(E2ETestCase):
    def open_page(self, events_file: str):
        """The dashboard with PAGE in the app's window; the app's events."""
        self.service.route("werkhof.tavo.test", "/", html_response("Suche", PAGE))
        events = Ereignisse(self.sandbox.work / events_file)
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver(env=events.env())
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        return wd, wait_until(harness.windows, what="the app's window")[0], events

    @staticmethod
    def type_into_the_page(wd) -> None:
        """Puts the page's own focus on its field again (the match has taken
        the caret away; a script moves the page's focus, never the
        window's), types "ok" and waits for it there.

        Shift goes first: Ctrl of Ctrl+F reached the page, and the engine,
        whose answer came after F had moved the focus into the bar, has
        handed it back to the window with a note to let the next key the
        page gets pass by unseen, which is the first one after Esc. (A
        person's Ctrl comes back long before the F.)"""
        wd.execute("var e = document.getElementById('eingabe'); e.blur(); e.focus()")
        harness.key("shift")
        harness.type_text("ok")
        wait_until(lambda: wd.execute("return document.getElementById('eingabe').value") == "ok",
                   what="the typed text in the page's field")

    def test_count_steps_nothing_found_and_escape(self):
        wd, window, events = self.open_page("ereignisse-suche.txt")
        rect = harness.window_rect(window)
        harness.activate(window)

        harness.key("ctrl+f")
        events.wait_for("find opened")
        # Typed into the bar's field, not into the page's.
        mark = events.mark()
        harness.type_text("feld")
        events.wait_for("find 4 Treffer", start=mark)
        self.assertEqual(wd.execute("return document.getElementById('eingabe').value"), "")
        wait_until(lambda: wd.execute(SELECTED) == ["Feld", "t1"], what="the first match selected")
        lit = yellowish(harness.Pixels(harness.screenshot(harness.picture_path("suche-offen.png"))), rect)
        self.assertGreater(lit, 0, "no match is highlighted")

        # Forward and back, wrapping at both ends.
        steps = [("Return", "t2"), ("F3", "t3"), ("shift+Return", "t2"), ("shift+F3", "t1"),
                 ("shift+F3", "t4"), ("Return", "t1")]
        for keys, target in steps:
            with self.subTest(keys=keys, target=target):
                harness.key(keys)
                wait_until(lambda: (wd.execute(SELECTED) or [None, None])[1] == target,
                           what=f"match in {target} after {keys}")

        mark = events.mark()
        harness.type_text("xq")
        events.wait_for("find Nicht gefunden", start=mark)
        mark = events.mark()
        harness.key("BackSpace", "BackSpace")
        events.wait_for("find 4 Treffer", start=mark)

        mark = events.mark()
        harness.key("Escape")
        events.wait_for("find closed", start=mark)
        def highlight_gone():
            shot = harness.screenshot(harness.picture_path("suche-zu.png"))
            return yellowish(harness.Pixels(shot), rect) == 0
        wait_until(highlight_gone, what="the highlight gone")
        # The focus is back in the window's page: what is typed lands in its
        # field, not in the bar's, which would search for it.
        mark = events.mark()
        self.type_into_the_page(wd)
        self.assertEqual(events.lines()[mark:], [])

    def test_ctrl_f_is_the_windows_even_in_a_page_field(self):
        # A page that wants Ctrl+F for itself does not get it: the key finds.
        self.service.route("werkhof.tavo.test", "/", html_response("Suche", PAGE + """
<script>addEventListener('keydown', function (e) {
  if (e.ctrlKey && e.key === 'f') { e.preventDefault(); window.__eigene = true; }
});</script>"""))
        events = Ereignisse(self.sandbox.work / "ereignisse-suche2.txt")
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver(env=events.env())
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        window = wait_until(harness.windows, what="the app's window")[0]
        harness.key("ctrl+f", window=window)
        events.wait_for("find opened")
        harness.type_text("zwei")
        events.wait_for("find 1 Treffer")
        self.assertIsNone(wd.execute("return window.__eigene || null"))



class SuchleisteVorgelesen(E2ETestCase):
    def test_results_are_announced_and_esc_on_a_button_closes(self):
        bus = AccessibilityBus(self, self.sandbox.logs)
        self.service.route("werkhof.tavo.test", "/", html_response("Suche", PAGE))
        events = Ereignisse(self.sandbox.work / "ereignisse-suche3.txt")
        self.write_company_file(ORIGIN)
        self.app_under_webdriver(env=events.env())
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        window = wait_until(harness.windows, what="the app's window")[0]
        bus.application(self.app_binary())

        harness.key("ctrl+f", window=window)
        events.wait_for("find opened")
        # Each result is a notification that shows, which a screen reader
        # speaks at once, with the focus left in the field.
        for typed, result in (("feld", "4 Treffer"), ("xq", "Nicht gefunden")):
            with self.subTest(result=result):
                mark = events.mark()
                harness.type_text(typed)
                events.wait_for("find " + result, start=mark)
                bus.wait_for_event(lambda e: e.type == "object:state-changed:showing" and e.detail1 == 1
                                   and e.role == "notification" and e.name == result,
                                   what=f"„{result}“ announced")

        # Tab to the first button; Esc there closes the bar too.
        harness.key("Tab")
        bus.wait_for_event(lambda e: e.type == "object:state-changed:focused" and e.detail1 == 1
                           and e.role == "push button" and e.name == "Vorheriger Treffer",
                           what="the focus on „Vorheriger Treffer“")
        mark = events.mark()
        harness.key("Escape")
        events.wait_for("find closed", start=mark)


if __name__ == "__main__":
    harness.main(needs_app=True)
