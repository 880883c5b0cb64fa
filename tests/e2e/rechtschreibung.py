"""Spell checking in German in the real window: the dictionaries are loaded
when a field that checks spelling first takes the focus, not on the way to
the page; then a misspelt German word in a text field gets German
suggestions from its context menu; a correct word gets none. (Test builds report the menu's guesses instead of showing it.) Without
WebDriver: a window under automation checks no spelling."""

import harness
from dienst import html_response
from ereignisse import Ereignisse
from harness import E2ETestCase, wait_until

ORIGIN = "https://werkhof.tavo.test"
DASHBOARD = ORIGIN + "/"

# Reports where its two words are: [left, top, width, height] each, and the
# page's height.
# An editable block (a textarea's text has no layout boxes to measure).
PAGE = """<div id="feld" contenteditable="true" spellcheck="true" lang="de"
 style="font-size: 24px; width: 400px; border: 1px solid">Haus Fehlr</div>
<script>
addEventListener('load', function () {
  var t = document.getElementById('feld').firstChild, boxes = {};
  ['Haus', 'Fehlr'].forEach(function (w) {
    var r = document.createRange(), at = t.data.indexOf(w);
    r.setStart(t, at); r.setEnd(t, at + w.length);
    var b = r.getBoundingClientRect();
    boxes[w] = [b.left, b.top, b.width, b.height];
  });
  window.__report({event: 'woerter', boxes: boxes, inner: innerHeight});
});
</script>"""


class Rechtschreibung(E2ETestCase):
    def test_misspelt_word_gets_german_suggestions(self):
        self.service.route("werkhof.tavo.test", "/", html_response("Formular", PAGE, "geladen"))
        events = Ereignisse(self.sandbox.work / "ereignisse-rechtschreibung.txt")
        self.write_company_file(ORIGIN)
        self.start_app(env=events.env())
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        words = self.wait_for_report("werkhof.tavo.test", "woerter")
        window = wait_until(harness.windows, what="the app's window")[0]
        wx, wy, _, wh = harness.window_rect(window)
        def middle(word: str) -> tuple[str, str]:
            left, top, width, height = words["boxes"][word]
            # The page fills the window below the menu bar.
            return (str(wx + int(left + width / 2)),
                    str(wy + wh - int(words["inner"]) + int(top + height / 2)))

        # Loaded and shown, nothing focused yet: no dictionary loaded.
        self.assertIsNone(events.last("spelling on"))
        harness.xdotool("mousemove", *middle("Haus"), "click", "1")
        events.wait_for("spelling on de_DE")

        def right_click(word: str) -> str:
            mark = events.mark()
            # Into the field first, as a user does.
            harness.xdotool("mousemove", *middle(word), "click", "1", "sleep", "0.3", "click", "3")
            return events.wait_for_prefix("spelling ", start=mark)

        guesses = right_click("Fehlr").split(" ", 1)[1].split("|")
        self.assertIn("Fehler", guesses)
        self.assertEqual(right_click("Haus"), "spelling ")


if __name__ == "__main__":
    harness.main(needs_app=True)
