"""The page shell script in a real dashboard page: the marker, links and
window.open, the shortcuts, the update bar, and its absence from frames."""

import dienst
import harness
from harness import PLATFORM, VERSION, E2ETestCase, wait_until

ORIGIN = "https://werkhof.tavo.test"
DASHBOARD = ORIGIN + "/"

NEW_VERSION_TEXT = ("Neue Version {} der Desktop-App ist da. Die Installation dauert etwa eine "
                    "Minute, danach startet die App neu.")

# The update bar as the page sees it; null while it was never drawn.
UPDATE_BAR = """
var bar = document.getElementById('tavo-update-leiste');
if (!bar) return null;
var r = bar.getBoundingClientRect(), text = bar.querySelector('[data-text]');
var install = bar.querySelector('[data-install]'), close = bar.querySelector('[data-close]');
var centre = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
return {
  count: document.querySelectorAll('#tavo-update-leiste').length,
  shown: getComputedStyle(bar).display !== 'none',
  text: text.textContent,
  text_elements: text.children.length,
  install_enabled: !install.disabled,
  install: install.textContent,
  close: [close.textContent, close.title, close.getAttribute('aria-label')],
  role: bar.getAttribute('role'),
  rect: [r.left, r.right, r.bottom],
  viewport: [innerWidth, innerHeight],
  on_top: bar.contains(centre),
};
"""


class SeitenskriptTestCase(E2ETestCase):
    def open_dashboard(self):
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver()
        wait_until(lambda: wd.current_url() == DASHBOARD, what="the dashboard")
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        return wd


class LinksUndFenster(SeitenskriptTestCase):
    def test_marker_links_and_window_open(self):
        wd = self.open_dashboard()
        self.assertEqual(wd.execute("return window.__TAVO_DESKTOP__"),
                         {"version": VERSION, "plattform": PLATFORM})

        outside = [
            ("foreign link with target _blank", lambda: wd.find("#fremd-neu").click(),
             "https://fremd.example/neu"),
            ("window.open of a foreign address",
             lambda: self.assertIsNone(wd.execute(
                 "return window.open('https://fremd.example/offen?x=1', 'neu', 'width=200')")),
             "https://fremd.example/offen?x=1"),
        ]
        for i, (name, act, url) in enumerate(outside):
            with self.subTest(name):
                wd.execute("window.__bleibt = arguments[0]", i)
                act()
                wait_until(lambda: url in self.sandbox.opened(), what=f"{url} at the default handler")
                # The same document: the page did not go anywhere.
                self.assertEqual(wd.current_url(), DASHBOARD)
                self.assertEqual(wd.execute("return window.__bleibt"), i)
        self.assertEqual(self.sandbox.opened(), [url for _, _, url in outside])

        inside = [
            ("company link with target _blank", lambda: wd.find("#unterseite-neu").click(),
             DASHBOARD + "seite/neu"),
            ("window.open of a company page",
             lambda: self.assertIsNone(wd.execute("return window.open('/seite/drei')")),
             DASHBOARD + "seite/drei"),
        ]
        for name, act, url in inside:
            with self.subTest(name):
                act()
                wait_until(lambda: wd.current_url() == url, what=f"{url} in the window")
                self.navlog.wait_for("seite fertig " + url)
                self.assertEqual(len(harness.windows()), 1)

        # Nothing went out twice, and the window never tried the foreign pages itself.
        self.assertEqual(len(self.sandbox.opened()), len(outside))
        self.assertEqual(self.service.requests(host="fremd.example"), [])
        self.assertFalse([m for m in self.navlog.messages() if "fremd.example" in m],
                         self.navlog.messages())


class Tasten(SeitenskriptTestCase):
    def test_ctrl_r_reloads_the_page_once(self):
        wd = self.open_dashboard()
        window = wait_until(harness.windows, what="the app's window")[0]
        wd.execute("window.__vorher = true")
        start = len(self.navlog.messages())
        page_requests = len(self.service.requests(host="werkhof.tavo.test", path="/"))

        harness.key("ctrl+r", window=window)

        self.navlog.wait_for("seite fertig " + DASHBOARD, start=start)
        wait_until(lambda: wd.execute("return document.readyState === 'complete' && !window.__vorher"
                                      " && document.activeElement.id === 'suche'"),
                   what="the reloaded page")
        # Keys typed now reach the reloaded page: whatever the one Ctrl+R
        # started has happened by the time their report arrives.
        harness.type_text("danach")
        harness.key("Return")
        wait_until(lambda: any(r["value"] == "danach"
                               for r in self.service.reports("werkhof.tavo.test", "enter")),
                   what="the report of the keys typed after the reload")

        starts = [m for m in self.navlog.messages()[start:] if m.startswith("seite start ")]
        self.assertEqual(starts, ["seite start " + DASHBOARD])
        self.assertEqual(len(self.service.requests(host="werkhof.tavo.test", path="/")),
                         page_requests + 1)


class Updateleiste(SeitenskriptTestCase):
    def test_update_bar_draws_hides_and_comes_back(self):
        wd = self.open_dashboard()
        self.assertIsNone(wd.execute(UPDATE_BAR), "a bar without an update")
        # Page content in front of everything the page itself could put there.
        wd.execute("var d = document.createElement('div');"
                   "d.style.cssText = 'position:fixed;inset:0;z-index:1000000;background:#fff';"
                   "document.body.appendChild(d);")
        status = "<b>Prüfe</b> " + "eine sehr lange Statuszeile " * 20

        steps = [
            ("shown", "window.__tavoUpdateAnzeigen('1.2.0')",
             {"shown": True, "text": NEW_VERSION_TEXT.format("1.2.0"), "install_enabled": True}),
            ("hidden by ×", None, {"shown": False}),
            ("status after ×", "window.__tavoUpdateStatus(arguments[0])",
             {"shown": True, "text": status, "text_elements": 0, "install_enabled": False}),
            ("hidden again", None, {"shown": False}),
            ("shown again, newer", "window.__tavoUpdateAnzeigen('1.3.0')",
             {"shown": True, "text": NEW_VERSION_TEXT.format("1.3.0"), "install_enabled": True}),
        ]
        for name, script, expected in steps:
            with self.subTest(name):
                if script:
                    wd.execute(script, status)
                else:
                    wd.find("#tavo-update-leiste [data-close]").click()
                bar = wait_until(lambda: (b := wd.execute(UPDATE_BAR)) and b["shown"] == expected["shown"]
                                 and b, what=f"the bar {name}")
                self.assertEqual({k: bar[k] for k in expected}, expected)
                self.assertEqual(bar["count"], 1)
                self.assertEqual((bar["install"], bar["close"], bar["role"]),
                                 ("Jetzt installieren", ["×", "Später", "Später"], "status"))
                if bar["shown"]:
                    (left, right, bottom), (width, height) = bar["rect"], bar["viewport"]
                    self.assertAlmostEqual((left + right) / 2, width / 2, delta=1)
                    self.assertAlmostEqual(bottom, height - 20, delta=1)
                    self.assertLessEqual(right - left, width - 32)
                    self.assertTrue(bar["on_top"], "page content covers the bar")


class Rahmen(SeitenskriptTestCase):
    def test_frames_get_no_script(self):
        self.service.route("werkhof.tavo.test", "/mit-rahmen", dienst.Response(
            200, '<!doctype html><title>Rahmen</title>'
                 '<iframe id="innen" src="/seite/innen"></iframe>', "text/html; charset=utf-8"))
        wd = self.open_dashboard()

        # A frame of another host (the dashboard's cdn.example frame).
        frame = self.wait_for_report("cdn.example", "frame-load")
        self.assertEqual((frame["marker"], frame["marker_at_load"]), (None, None))

        # A frame of the page's own origin, which the page could reach into.
        wd.navigate(ORIGIN + "/mit-rahmen")
        inner = wait_until(lambda: [r for r in self.service.reports("werkhof.tavo.test", "load")
                                    if r["href"] == DASHBOARD + "seite/innen"],
                           what="the load report of the same-origin frame")[0]
        self.assertEqual((inner["marker"], inner["marker_at_load"]), (None, None))
        seen = wd.execute("""
            var f = document.getElementById('innen').contentWindow;
            return {top: window.__TAVO_DESKTOP__ || null,
                    frame: [typeof f.__TAVO_DESKTOP__, typeof f.__tavoFeed,
                            typeof f.__tavoUpdateAnzeigen, typeof f.__tavoUpdateStatus],
                    native_open: /\\[native code\\]/.test(String(f.open))};""")
        self.assertEqual(seen["top"], {"version": VERSION, "plattform": PLATFORM})
        self.assertEqual(seen["frame"], ["undefined"] * 4)
        self.assertTrue(seen["native_open"], "the frame's window.open was replaced")


if __name__ == "__main__":
    harness.main(needs_app=True)
