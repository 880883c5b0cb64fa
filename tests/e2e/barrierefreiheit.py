"""Accessibility of the Start Page in the real window, light and dark: an axe
audit of every state, focus rings that stand out, the focus following the
page's state, a first start by keyboard alone, the update bar by keyboard,
and the card at a large zoom."""

import os
from collections import Counter
from pathlib import Path

import dienst
import harness
from harness import DEFAULT_TIMEOUT, E2ETestCase, wait_until

ORIGIN = "https://werkhof.tavo.test"
DASHBOARD = ORIGIN + "/"

AXE = Path(__file__).resolve().parents[1] / "web" / "node_modules" / "axe-core" / "axe.min.js"
AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"]

# axe.run on the whole document; per rule that fails: its id and the nodes.
AXE_RUN = """
var done = arguments[arguments.length - 1];
axe.run(document, {runOnly: {type: 'tag', values: arguments[0]}, resultTypes: ['violations']})
  .then(function (r) {
    done({passes: r.passes.length, violations: r.violations.map(function (v) {
      return {id: v.id, nodes: v.nodes.map(function (n) {
        return n.target.join(' ') + ': ' + n.failureSummary; })};
    })});
  }, function (e) { done({error: String(e)}); });
"""

# Whether the card's entrance and every transition has ended: colours are
# judged as they finally stand.
SETTLED = """
return document.getAnimations().every(function (a) {
  return a.playState === 'finished' || a.effect.getTiming().iterations === Infinity;
});
"""

# What has the focus, and the ring it draws: outline and the colour of what
# lies behind the element (the first ancestor with a background of its own).
FOCUS = """
var el = document.activeElement;
if (!el || el === document.body) return {id: el ? 'body' : null};
var s = getComputedStyle(el);
var hinten = el.parentElement, farbe = 'rgba(0, 0, 0, 0)';
while (hinten) {
  farbe = getComputedStyle(hinten).backgroundColor;
  if (farbe !== 'rgba(0, 0, 0, 0)' && farbe !== 'transparent') break;
  hinten = hinten.parentElement;
}
var r = el.getBoundingClientRect();
return {id: el.id || el.getAttribute('data-install') !== null && 'data-install' ||
              el.getAttribute('data-close') !== null && 'data-close' || el.tagName,
        outline: [s.outlineStyle, parseFloat(s.outlineWidth), s.outlineColor,
                  parseFloat(s.outlineOffset)],
        behind: farbe, box: [r.left, r.top, r.width, r.height],
        visible: el.matches(':focus-visible')};
"""


def rgb(css: str) -> tuple[int, int, int]:
    """(r, g, b) of a computed colour "rgb(r, g, b)" or "rgba(r, g, b, 1)"."""
    parts = css[css.index("(") + 1:css.index(")")].split(",")
    return tuple(int(float(p)) for p in parts[:3])


def contrast(a: tuple[int, int, int], b: tuple[int, int, int]) -> float:
    def lum(c):
        ch = [v / 255 for v in c]
        ch = [v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4 for v in ch]
        return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2]
    x, y = sorted((lum(a), lum(b)), reverse=True)
    return (x + 0.05) / (y + 0.05)


def dark_setting(sandbox: harness.Sandbox) -> dict[str, str]:
    """The desktop's colour preference as GSettings keeps it."""
    folder = sandbox.config_home / "glib-2.0" / "settings"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "keyfile").write_text("[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n")
    return {"GSETTINGS_BACKEND": "keyfile"}


SCHEMES = (("hell", False), ("dunkel", True))


class BarrierefreiheitTestCase(E2ETestCase):
    def start(self, dark: bool, company: bool, hang: bool = True):
        """The app on the Start Page; with a remembered company whose probe
        never answers (connecting for 8 s, then no connection)."""
        # The window of an earlier start in this test (still open after a
        # failed subtest) must not be taken for this one's.
        if getattr(self, "_wd", None):
            self._wd.quit()
        wait_until(lambda: not harness.windows(), what="the earlier window to close")
        self.sandbox.reset()
        if company:
            if hang:
                self.service.hang("werkhof.tavo.test", "/api/version")
            self.write_company_file(ORIGIN)
        wd = self._wd = self.app_under_webdriver(env=dark_setting(self.sandbox) if dark else {})
        self.assertEqual(wd.execute("return matchMedia('(prefers-color-scheme: dark)').matches"),
                         dark)
        return wd

    def window(self) -> str:
        return wait_until(harness.windows, what="the app's window")[0]

    def focus(self, wd) -> dict:
        return wd.execute(FOCUS)

    def assert_ring(self, state: dict, what: str) -> None:
        """A focus ring of the element's own, at least 3:1 against what lies
        behind it."""
        style, width, colour, _offset = state["outline"]
        self.assertTrue(state["visible"], f"{what}: not :focus-visible")
        self.assertNotEqual(style, "none", f"{what}: no outline")
        self.assertNotEqual(style, "auto", f"{what}: only the engine's default ring")
        self.assertGreaterEqual(width, 2, f"{what}: outline {width}px")
        ratio = contrast(rgb(colour), rgb(state["behind"]))
        self.assertGreaterEqual(ratio, 3, f"{what}: ring {colour} on {state['behind']} is "
                                          f"{ratio:.2f}:1")


class Axe(BarrierefreiheitTestCase):
    """Every state of the Start Page, light and dark, without a violation."""

    results: list[str] = []

    @classmethod
    def tearDownClass(cls) -> None:
        if cls.results:
            summary = "\n".join(cls.results)
            print(f"\naxe-core {AXE_VERSION} ({', '.join(AXE_TAGS)}):\n{summary}")
            out = os.environ.get("TAVO_E2E_BILDER")
            if out:
                Path(out, "axe.txt").write_text(summary + "\n")

    def audit(self, wd, scheme: str, state: str, shown: str | None = None) -> bool:
        """Runs axe on the page as it stands; False when the section shown
        had already gone when the audit ended (nothing is judged then)."""
        wait_until(lambda: wd.execute(SETTLED), what="animations to end")
        if not wd.execute("return typeof axe === 'object'"):
            wd.execute(AXE_SOURCE)
        wd.set_script_timeout(60_000)
        result = wd.execute_async(AXE_RUN, AXE_TAGS)
        self.assertNotIn("error", result, result.get("error"))
        if shown and not wd.find(shown).is_displayed():
            return False
        found = result["violations"]
        self.results.append(f"  {scheme:6} {state:28} violations {len(found)}, "
                            f"rules passed {result['passes']}")
        with self.subTest(scheme=scheme, state=state):
            self.assertEqual(found, [], f"{scheme}, {state}")
        return True

    def test_every_state_light_and_dark(self):
        for scheme, dark in SCHEMES:
            # First start: the choice, then an error message, then the update bar.
            wd = self.start(dark, company=False)
            wd.wait_for("#wahl")
            self.audit(wd, scheme, "Firmenwahl")
            wd.find("#eingabe").send_keys("evil.example")
            wd.find("#weiter").click()
            wait_until(lambda: wd.find("#fehltext").text, what="the error line")
            self.audit(wd, scheme, "Fehlermeldung")
            wd.execute("window.__tavoUpdateAnzeigen('1.2.0')")
            wd.wait_for("#tavo-update-leiste")
            self.audit(wd, scheme, "Firmenwahl mit Update-Leiste")
            wd.quit()

            # A remembered company that does not answer: connecting lasts 8 s.
            wd = self.start(dark, company=True)
            for _ in range(3):
                wd.wait_for("#verbinden")
                if self.audit(wd, scheme, "Verbinden", shown="#verbinden"):
                    break
                wd.wait_for("#offline", timeout=DEFAULT_TIMEOUT)
                wd.find("#erneut").click()
            else:
                self.fail("no audit while connecting")
            wd.wait_for("#offline", timeout=DEFAULT_TIMEOUT)
            self.audit(wd, scheme, "Keine Verbindung")
            wd.find("#andere").click()
            wd.wait_for("#zuletzt")
            self.audit(wd, scheme, "Firmenwahl mit Zuletzt")
            wd.find("#eingabe").clear()
            wd.find("#weiter").click()
            wait_until(lambda: wd.find("#fehltext").text, what="the error line")
            self.audit(wd, scheme, "Zuletzt mit Fehlermeldung")
            wd.quit()


class Fokus(BarrierefreiheitTestCase):
    def test_focus_follows_the_state_and_buttons_draw_their_ring(self):
        for scheme, dark in SCHEMES:
            with self.subTest(scheme):
                wd = self.start(dark, company=True)
                wd.wait_for("#verbinden")
                wait_until(lambda: self.focus(wd)["id"] == "verbinden",
                           what="the focus on the connecting section")
                wd.wait_for("#offline", timeout=DEFAULT_TIMEOUT)
                wait_until(lambda: self.focus(wd)["id"] == "offline",
                           what="the focus on the no-connection section")

                window = self.window()
                harness.activate(window)
                harness.xdotool("mousemove", "0", "0")
                harness.key("Tab")
                wait_until(lambda: self.focus(wd)["id"] == "erneut", what="Tab to Erneut versuchen")
                self.assert_ring(self.focus(wd), f"{scheme}: #erneut")
                harness.key("Tab")
                wait_until(lambda: self.focus(wd)["id"] == "andere", what="Tab to Andere Firma")
                self.assert_ring(self.focus(wd), f"{scheme}: #andere")
                harness.key("Return")

                wd.wait_for("#zuletzt")
                self.assertEqual(self.focus(wd)["id"], "eingabe")
                harness.key("shift+Tab")
                wait_until(lambda: self.focus(wd)["id"] == "weiter-zuletzt",
                           what="Shift+Tab to Weiter zum Dashboard")
                self.assert_ring(self.focus(wd), f"{scheme}: #weiter-zuletzt")
                harness.key("Tab", "Tab")
                wait_until(lambda: self.focus(wd)["id"] == "weiter", what="Tab to Weiter")
                self.assert_ring(self.focus(wd), f"{scheme}: #weiter")

                # Enter on "Weiter zum Dashboard": connecting again, focus there.
                harness.key("shift+Tab", "shift+Tab", "Return")
                wd.wait_for("#verbinden")
                wait_until(lambda: self.focus(wd)["id"] == "verbinden",
                           what="the focus on the connecting section")
                wd.quit()

    def test_placeholder_reads_well(self):
        # As drawn: the engine reports the input's own colour for ::placeholder.
        for scheme, dark in SCHEMES:
            with self.subTest(scheme):
                wd = self.start(dark, company=False)
                wd.wait_for("#wahl")
                # No caret in the picture.
                wd.execute("document.getElementById('eingabe').blur()")
                wait_until(lambda: wd.execute(SETTLED), what="animations to end")
                left, top, width, height, view_width, view_height = wd.execute(
                    "var r = document.getElementById('eingabe').getBoundingClientRect();"
                    "return [r.left, r.top, r.width, r.height, innerWidth, innerHeight];")
                x, y, w, h = harness.window_rect(self.window())
                # The page fills the window below the menu bar.
                rect = (int(x + w - view_width + left) + 2, int(y + h - view_height + top) + 2,
                        int(width) - 4, int(height) - 4)
                pixels = harness.Pixels(harness.screenshot_rect(
                    harness.picture_path(f"platzhalter-{scheme}.png"), rect))
                counts = Counter(pixels.at(i, j) for i in range(pixels.width)
                                 for j in range(pixels.height))
                background = counts.most_common(1)[0][0]
                # The glyphs' own colour is the commonest of the ink; the rest
                # is the edges' smoothing.
                ink = [(n, c) for c, n in counts.items() if contrast(c, background) >= 1.5]
                self.assertTrue(ink, f"{scheme}: no placeholder drawn")
                drawn = max(ink)[1]
                ratio = contrast(drawn, background)
                self.assertGreaterEqual(ratio, 4.5, f"{scheme}: placeholder {drawn} on "
                                                    f"{background} is {ratio:.2f}:1")
                wd.quit()


class Tastatur(BarrierefreiheitTestCase):
    def test_first_start_by_keyboard_alone(self):
        wd = self.start(dark=False, company=False)
        wd.wait_for("#wahl")
        window = self.window()
        harness.activate(window)
        harness.xdotool("mousemove", "0", "0")
        # The input has the focus from the start.
        self.assertEqual(self.focus(wd)["id"], "eingabe")

        harness.type_text("evil.example")
        harness.key("Return")
        wait_until(lambda: wd.find("#fehltext").text, what="the error line")
        self.assertEqual(wd.find("#eingabe").attribute("aria-invalid"), "true")
        self.assertEqual(self.focus(wd)["id"], "eingabe")

        # Esc has no job on this page: it neither loses the text nor the focus.
        # A letter typed after it shows when Esc has arrived: it lands in the
        # field, after the text.
        harness.key("Escape")
        harness.type_text("x")
        wait_until(lambda: wd.find("#eingabe").property("value") != "evil.example",
                   what="the letter typed after Esc")
        self.assertEqual(wd.find("#eingabe").property("value"), "evil.examplex")
        self.assertEqual(self.focus(wd)["id"], "eingabe")
        harness.key("BackSpace")
        wait_until(lambda: wd.find("#eingabe").property("value") == "evil.example",
                   what="the letter taken away again")

        # Tab order of the choice: input, then Weiter; and back.
        harness.key("Tab")
        wait_until(lambda: self.focus(wd)["id"] == "weiter", what="Tab to Weiter")
        self.assert_ring(self.focus(wd), "#weiter")
        harness.key("shift+Tab")
        wait_until(lambda: self.focus(wd)["id"] == "eingabe", what="Shift+Tab to the input")

        harness.key("ctrl+a", "BackSpace")
        harness.type_text("werkhof")
        wait_until(lambda: wd.find("#eingabe").attribute("aria-invalid") is None,
                   what="aria-invalid to go with the error")
        harness.key("Tab", "Return")

        wait_until(lambda: wd.current_url() == DASHBOARD, what="the dashboard")
        self.assertEqual(self.sandbox.company_file.read_bytes(),
                         b'{\n  "url": "https://werkhof.tavo.test"\n}')

    def test_update_bar_by_keyboard(self):
        wd = self.start(dark=False, company=False)
        wd.wait_for("#wahl")
        wd.execute("window.__tavoUpdateAnzeigen('1.2.0')")
        bar = wd.wait_for("#tavo-update-leiste")
        self.assertEqual(bar.attribute("role"), "status")
        window = self.window()
        harness.activate(window)
        harness.xdotool("mousemove", "0", "0")

        # After the card's last control come the bar's two buttons.
        harness.key("Tab")
        wait_until(lambda: self.focus(wd)["id"] == "weiter", what="Tab to Weiter")
        harness.key("Tab")
        wait_until(lambda: self.focus(wd)["id"] == "data-install", what="Tab to the install button")
        harness.key("Tab")
        wait_until(lambda: self.focus(wd)["id"] == "data-close", what="Tab to the close button")
        # What assistive technology is told, as WebKit's accessibility tree has it.
        for selector, role, label in (("#tavo-update-leiste [data-install]", "button",
                                       "Jetzt installieren"),
                                      ("#tavo-update-leiste [data-close]", "button", "Später")):
            el = wd.find(selector)
            self.assertEqual(wd._session_call("GET", f"/element/{el.id}/computedrole"), role)
            self.assertEqual(wd._session_call("GET", f"/element/{el.id}/computedlabel"), label)
        harness.key("Return")
        wait_until(lambda: not bar.is_displayed(), what="the bar to close")


class Vergroessert(BarrierefreiheitTestCase):
    """The tallest state (choice with the last company and an error) in the
    smallest window, enlarged: the whole card can be scrolled into view."""

    REACH = """
    scrollTo(0, 0);
    var top = document.querySelector('.karte').getBoundingClientRect();
    scrollTo(0, document.documentElement.scrollHeight);
    var bottom = document.querySelector('.karte').getBoundingClientRect();
    scrollTo(0, 0);
    // Under the root's own zoom, boxes are given in the page's unzoomed units.
    var z = parseFloat(document.documentElement.style.zoom) || 1;
    return {viewport: [innerWidth / z, innerHeight / z], top: top.top, bottom: bottom.bottom,
            height: top.height};
    """

    def test_card_reachable_when_enlarged(self):
        self.service.stop()  # every connection refused at once: no connection
        wd = self.start(dark=False, company=True, hang=False)
        wd.wait_for("#offline", timeout=DEFAULT_TIMEOUT)
        wd.find("#andere").click()
        wd.wait_for("#zuletzt")
        wd.set_window_rect(width=800, height=500)  # the window's minimum holds
        wait_until(lambda: wd.execute("return [innerWidth, innerHeight]") == [1024, 700],
                   what="the smallest window")
        window = self.window()
        harness.activate(window)

        # The app's largest zoom step, by its shortcut.
        for _ in range(6):
            harness.key("ctrl+equal")
        wait_until(lambda: abs(wd.execute("return innerWidth") - 1024 / 1.75) <= 1,
                   what="zoom 175 %")
        self.assert_reachable(wd, "175 %")

        # 200 %: the page zoom goes no further, so the same enlargement of
        # everything the page lays out, from the root element.
        harness.key("ctrl+0")
        wait_until(lambda: wd.execute("return innerWidth") == 1024, what="zoom 100 %")
        wd.execute("document.documentElement.style.zoom = '2'")
        self.assert_reachable(wd, "200 %")

    def assert_reachable(self, wd, what: str) -> None:
        reach = wd.execute(self.REACH)
        self.assertGreater(reach["height"], reach["viewport"][1],
                           f"{what}: the card fits anyway, nothing is tested: {reach}")
        self.assertGreaterEqual(reach["top"], 0, f"{what}: card top above the page: {reach}")
        self.assertLessEqual(reach["bottom"], reach["viewport"][1] + 1,
                             f"{what}: card bottom out of reach: {reach}")


def _axe_source() -> tuple[str, str]:
    if not AXE.exists():
        raise SystemExit(f"{AXE} is missing: run `npm ci --prefix tests/web` in the source tree")
    text = AXE.read_text(encoding="utf-8")
    version = text.split("axe v", 1)[1].split()[0] if "axe v" in text[:200] else "?"
    return text, version


AXE_SOURCE, AXE_VERSION = _axe_source()

if __name__ == "__main__":
    harness.main(needs_app=True)
