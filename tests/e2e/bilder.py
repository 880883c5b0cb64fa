"""Screenshots of the Start Page (connecting, no connection, choice with an
error; light and dark) and of a dashboard with the update bar and a side
notice, written to $TAVO_E2E_BILDER (else the sandbox's work folder). Each is
checked where it can go wrong: the page's colours and where the card sits."""

import dienst
import harness
from harness import DEFAULT_TIMEOUT, E2ETestCase, Pixels, close_colour, colour, wait_until

ORIGIN = "https://werkhof.tavo.test"
DASHBOARD = ORIGIN + "/"

# The Start Page's colours that the pictures are checked against.
LIGHT = {"bg": "#fbf7f0", "card": "#ffffff", "border": "#e6e1d6", "primary": "#2f7a4b",
         "danger": "#b42318", "danger-soft": "#fdecea"}
DARK = {"bg": "#141615", "card": "#1d201e", "border": "#2d322f", "primary": "#5fb47e",
        "danger": "#f08a7f", "danger-soft": "#3a1f1c"}

PREFERS_DARK = "return matchMedia('(prefers-color-scheme: dark)').matches"

# Layout boxes in CSS pixels, and whether the card's entrance has finished.
BOXES = """
function box(selector) {
  var el = document.querySelector(selector);
  if (!el || el.offsetParent === null) return null;
  var r = el.getBoundingClientRect();
  return [r.left, r.top, r.width, r.height];
}
var card = document.querySelector('.karte');
return {
  viewport: [innerWidth, innerHeight],
  settled: card.getAnimations().every(function (a) { return a.playState === 'finished'; }),
  card: box('.karte'), feld: box('#feld'), warn: box('#offline .warn'), erneut: box('#erneut'),
};
"""

# A dashboard as the service might make it: it shows the shell's side
# notices at the bottom right.
NOTICE_PAGE = """<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>Dashboard werkhof</title>
<style>
  body { margin: 0; font: 15px/1.5 system-ui, sans-serif; background: #ffffff; color: #1c1f1d; }
  header { padding: 16px 24px; background: #eef1ee; border-bottom: 1px solid #d9ded9; }
  main { padding: 24px; }
  #hinweis { position: fixed; right: 20px; bottom: 20px; max-width: 320px; padding: 12px 16px;
             border-radius: 12px; background: #263238; color: #ffffff; }
  #hinweis small { display: block; opacity: .75; }
</style></head>
<body>
<header><strong>Dashboard werkhof</strong></header>
<main><h1>Übersicht</h1><p>Aufträge, Berichte und Termine der Firma werkhof.</p></main>
<div id="hinweis" hidden><b></b> <span></span><small></small></div>
<script>
addEventListener('km:feed', function (e) {
  var d = e.detail, el = document.getElementById('hinweis');
  el.querySelector('b').textContent = d.title;
  el.querySelector('span').textContent = d.detail || '';
  el.querySelector('small').textContent = d.hint || '';
  el.hidden = false;
});
</script>
</body></html>
"""


class BilderTestCase(E2ETestCase):
    def boxes(self, wd) -> dict:
        return wait_until(lambda: (b := wd.execute(BOXES))["settled"] and b,
                          what="the card's entrance to end")

    def save(self, wd, name: str) -> Pixels:
        """The page's part of the window as the screen shows it. (From the
        screen: WebDriver's own screenshot never answers once the Start
        Page's probe has failed.)"""
        x, y, width, height = harness.window_rect(
            wait_until(harness.windows, what="the app's window")[0])
        view_width, view_height = wd.execute("return [innerWidth, innerHeight]")
        # The page fills the window below the menu bar.
        rect = (x + width - view_width, y + height - view_height, view_width, view_height)
        return Pixels(harness.screenshot_rect(harness.picture_path(name), rect))

    def assert_colour(self, pixels: Pixels, x: float, y: float, expected: str, what: str) -> None:
        seen = pixels.at(int(x), int(y))
        self.assertTrue(close_colour(seen, colour(expected)),
                        f"{pixels.path.name}: {what} at ({int(x)}, {int(y)}) is {seen}, not {expected}")


class Startseite(BilderTestCase):
    def use_dark_setting(self) -> dict[str, str]:
        """The desktop's colour preference as GSettings has it, which the
        app reads (GSettings keeps it in a key file here)."""
        folder = self.sandbox.config_home / "glib-2.0" / "settings"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "keyfile").write_text("[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n")
        return {"GSETTINGS_BACKEND": "keyfile"}

    def use_dark_gtk_settings(self) -> dict[str, str]:
        """GTK's own preference, as a desktop without GSettings keeps it."""
        folder = self.sandbox.config_home / "gtk-3.0"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "settings.ini").write_text("[Settings]\ngtk-application-prefer-dark-theme=1\n")
        return {}

    def test_every_dark_preference_reaches_the_page(self):
        # Without any, the page is light: the light pictures below check that.
        cases = [("GTK theme variant", lambda: {"GTK_THEME": "Adwaita:dark"}),
                 ("GTK settings file", self.use_dark_gtk_settings),
                 ("desktop colour scheme", self.use_dark_setting)]
        for name, prefer_dark in cases:
            with self.subTest(name):
                self.sandbox.reset()
                wd = self.app_under_webdriver(env=prefer_dark())
                wd.wait_for("#wahl")
                self.assertTrue(wd.execute(PREFERS_DARK), "the page is not dark")
                wd.quit()

    def test_start_page_pictures_light_and_dark(self):
        for scheme, palette, dark in (("hell", LIGHT, False), ("dunkel", DARK, True)):
            with self.subTest(scheme):
                self.sandbox.reset()
                self.service.hang("werkhof.tavo.test", "/api/version")
                self.write_company_file(ORIGIN)
                wd = self.app_under_webdriver(env=self.use_dark_setting() if dark else {})
                self.assertEqual(wd.execute(PREFERS_DARK), dark)
                self.pictures(wd, scheme, palette)
                # The whole window too, menu bar included, for people to look at.
                harness.activate(wait_until(harness.windows, what="the app's window")[0])
                harness.screenshot(harness.picture_path(f"startseite-{scheme}-fenster.png"))
                wd.quit()

    def pictures(self, wd, scheme: str, p: dict[str, str]) -> None:
        # Connecting: the probe hangs, so this lasts until it gives up.
        # Should the picture miss it, try again.
        for _ in range(3):
            wd.wait_for("#verbinden")
            boxes = self.boxes(wd)
            pixels = self.save(wd, f"startseite-{scheme}-verbinden.png")
            if wd.find("#verbinden").is_displayed():
                break
            wd.wait_for("#offline")
            wd.find("#erneut").click()
        else:
            self.fail("no picture while connecting")
        self.assert_card(pixels, boxes, p)

        wd.wait_for("#offline", timeout=DEFAULT_TIMEOUT)
        boxes = self.boxes(wd)
        pixels = self.save(wd, f"startseite-{scheme}-offline.png")
        self.assert_card(pixels, boxes, p)
        x, y, _, h = boxes["warn"]
        self.assert_colour(pixels, x + 3, y + h / 2, p["danger-soft"], "the warning box")
        x, y, _, h = boxes["erneut"]
        self.assert_colour(pixels, x + 4, y + h / 2, p["primary"], "the primary button")

        wd.find("#andere").click()
        wd.wait_for("#wahl")
        field = wd.find("#eingabe")
        field.clear()
        field.send_keys("evil.example")
        wd.find("#weiter").click()
        wait_until(lambda: wd.find("#fehltext").text, what="the error line")
        boxes = self.boxes(wd)
        pixels = self.save(wd, f"startseite-{scheme}-fehler.png")
        self.assert_card(pixels, boxes, p)
        x, y, _, h = boxes["feld"]
        self.assert_colour(pixels, x, y + h / 2, p["danger"], "the input frame's border")

    def assert_card(self, pixels: Pixels, boxes: dict, p: dict[str, str]) -> None:
        width, height = boxes["viewport"]
        self.assertEqual((pixels.width, pixels.height), (width, height))
        for x, y in ((4, 4), (width - 5, height - 5)):
            self.assert_colour(pixels, x, y, p["bg"], "the page")

        # 480 px wide, centred both ways in the viewport.
        left, top, card_width, card_height = boxes["card"]
        self.assertEqual(card_width, min(480, width - 48))
        self.assertAlmostEqual(left, (width - card_width) / 2, delta=1)
        self.assertAlmostEqual(top, (height - card_height) / 2, delta=1)

        # On a line through the card's top padding (below its rounded
        # corners), the card's colour runs exactly between its two borders.
        y = int(top + 25)
        run = [x for x in range(int(left) - 20, int(left + card_width) + 20)
               if close_colour(pixels.at(x, y), colour(p["card"]), 2)]
        self.assertTrue(run, f"{pixels.path.name}: no card colour on line {y}")
        self.assertEqual(len(run), run[-1] - run[0] + 1, f"{pixels.path.name}: card colour broken")
        self.assertAlmostEqual(run[0], left + 1, delta=1)
        self.assertAlmostEqual(run[-1], left + card_width - 2, delta=1)
        self.assert_colour(pixels, left, y, p["border"], "the card's left border")


class Dashboard(BilderTestCase):
    def test_dashboard_with_update_bar_and_side_notice(self):
        self.service.route("werkhof.tavo.test", "/", dienst.Response(
            200, NOTICE_PAGE, "text/html; charset=utf-8"))
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver()
        wait_until(lambda: wd.current_url() == DASHBOARD, what="the dashboard")
        self.navlog.wait_for("seite fertig " + DASHBOARD)

        wd.execute("window.__tavoUpdateAnzeigen('1.2.0');"
                   "window.__tavoFeed('Datei gespeichert', 'bericht.pdf', 'Liegt im Download-Ordner');")
        wd.wait_for("#tavo-update-leiste")
        wd.wait_for("#hinweis")
        self.assertEqual(wd.execute("return Array.from(document.getElementById('hinweis').children,"
                                    " function (e) { return e.textContent; })"),
                         ["Datei gespeichert", "bericht.pdf", "Liegt im Download-Ordner"])
        bar = wd.execute("var r = document.getElementById('tavo-update-leiste').getBoundingClientRect();"
                         "return [r.left, r.top, r.width, r.height, innerWidth, innerHeight];")
        pixels = self.save(wd, "dashboard-update-hinweis.png")

        left, top, width, height, view_width, view_height = bar
        self.assertAlmostEqual(left + width / 2, view_width / 2, delta=1)
        self.assertAlmostEqual(top + height, view_height - 20, delta=1)
        # The bar's own green in its left padding and along its lower edge,
        # the page's white around it.
        self.assert_colour(pixels, left + 6, top + height / 2, "#1f3d2b", "the update bar")
        self.assert_colour(pixels, left + 24, top + height - 2, "#1f3d2b", "the bar's lower edge")
        self.assertFalse(close_colour(pixels.at(int(left + 24), int(top + height + 3)),
                                      colour("#1f3d2b"), 10), "the bar reaches below its place")
        self.assert_colour(pixels, view_width - 25, view_height - 25, "#263238", "the side notice")


if __name__ == "__main__":
    harness.main(needs_app=True)
