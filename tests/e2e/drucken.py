"""Printing in the real window: "Drucken…" (Ctrl+P) prints the page, and a
page's window.print() keeps working; this test build prints to a PDF file
instead of showing the system's dialog."""

import harness
from dienst import html_response
from ereignisse import Ereignisse
from harness import E2ETestCase, wait_until

ORIGIN = "https://werkhof.tavo.test"
DASHBOARD = ORIGIN + "/"


class Drucken(E2ETestCase):
    def open_report(self, name: str, webdriver: bool = True):
        self.service.route("werkhof.tavo.test", "/", html_response(
            "Bericht", "<h1>Monatsbericht</h1><p>Umsatz und Stunden</p>"
            '<button id="drucken" autofocus onclick="window.print(); window.__report({event: \'weiter\'})">'
            "Drucken</button>"))
        events = Ereignisse(self.sandbox.work / f"ereignisse-{name}.txt")
        pdf = self.sandbox.work / f"{name}.pdf"
        pdf.unlink(missing_ok=True)
        self.write_company_file(ORIGIN)
        env = {**events.env(), "TAVO_TEST_DRUCK_PDF": str(pdf)}
        # A window under automation does not print for its page.
        wd = self.app_under_webdriver(env=env) if webdriver else self.start_app(env=env)
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        return wd, events, pdf

    def assert_printed(self, events: Ereignisse, pdf) -> None:
        events.wait_for("print finished")
        self.assertIsNone(events.last("print failed"))
        data = pdf.read_bytes()
        self.assertTrue(data.startswith(b"%PDF-"), data[:20])
        self.assertIn(b"/Type /Page", data.replace(b"/Type/Page", b"/Type /Page"))

    def test_menu_key_prints_the_page(self):
        wd, events, pdf = self.open_report("menue")
        window = wait_until(harness.windows, what="the app's window")[0]
        harness.key("ctrl+p", window=window)
        self.assert_printed(events, pdf)
        # The page was not disturbed.
        self.assertEqual(wd.current_url(), DASHBOARD)

    def test_window_print_of_the_page(self):
        _, events, pdf = self.open_report("seite", webdriver=False)
        window = wait_until(harness.windows, what="the app's window")[0]
        # The page's own button, pressed by the user; its script goes on
        # after asking to print.
        harness.key("Return", window=window)
        self.assert_printed(events, pdf)
        self.wait_for_report("werkhof.tavo.test", "weiter")


if __name__ == "__main__":
    harness.main(needs_app=True)
