"""Spell checking in German in the real window: a misspelt German word in a
text field gets German suggestions from its context menu; a correct word gets
none. (Test builds report the menu's guesses instead of showing it.)"""

import harness
from dienst import html_response
from ereignisse import Ereignisse
from harness import E2ETestCase, wait_until

ORIGIN = "https://werkhof.tavo.test"
DASHBOARD = ORIGIN + "/"

PAGE = """<textarea id="feld" spellcheck="true" lang="de" rows="3" cols="40"
 style="font-size: 24px">Haus Fehlr</textarea>"""

# The word's box in the page: [left, top, width, height].
WORD_RECT = """
var t = document.getElementById('feld').firstChild;
var r = document.createRange();
var at = t.data.indexOf(arguments[0]);
r.setStart(t, at); r.setEnd(t, at + arguments[0].length);
var b = r.getBoundingClientRect();
return [b.left, b.top, b.width, b.height, innerHeight];
"""


class Rechtschreibung(E2ETestCase):
    def test_misspelt_word_gets_german_suggestions(self):
        self.service.route("werkhof.tavo.test", "/", html_response("Formular", PAGE))
        events = Ereignisse(self.sandbox.work / "ereignisse-rechtschreibung.txt")
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver(env=events.env())
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        window = wait_until(harness.windows, what="the app's window")[0]
        wx, wy, _, wh = harness.window_rect(window)
        wd.find("#feld").click()

        def right_click(word: str) -> str:
            left, top, width, height, inner = wd.execute(WORD_RECT, word)
            # The page fills the window below the menu bar.
            x = wx + int(left + width / 2)
            y = wy + wh - int(inner) + int(top + height / 2)
            mark = events.mark()
            # Selected first, as a user does before asking for the menu.
            harness.xdotool("mousemove", str(x), str(y), "click", "--repeat", "2", "1")
            harness.xdotool("click", "3")
            found = events.wait_for_prefix("spelling ", start=mark)
            print("right click", word, (x, y), events.lines()[mark:], flush=True)
            return found

        # The dictionary is loaded after the first page: wait for guesses.
        guesses = wait_until(lambda: right_click("Fehlr").split(" ", 1)[1], timeout=30,
                             what="spelling guesses for Fehlr")
        self.assertIn("Fehler", guesses.split("|"))
        self.assertEqual(right_click("Haus"), "spelling ")


if __name__ == "__main__":
    harness.main(needs_app=True)
