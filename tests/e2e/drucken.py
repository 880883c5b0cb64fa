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
    def start(self, name: str):
        self.service.route("werkhof.tavo.test", "/", html_response(
            "Bericht", "<h1>Monatsbericht</h1><p>Umsatz und Stunden</p>"))
        events = Ereignisse(self.sandbox.work / f"ereignisse-{name}.txt")
        pdf = self.sandbox.work / f"{name}.pdf"
        pdf.unlink(missing_ok=True)
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver(env={**events.env(), "TAVO_TEST_DRUCK_PDF": str(pdf)})
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        return wd, events, pdf

    def assert_printed(self, events: Ereignisse, pdf) -> None:
        events.wait_for("print finished")
        self.assertIsNone(events.last("print failed"))
        data = pdf.read_bytes()
        self.assertTrue(data.startswith(b"%PDF-"), data[:20])
        self.assertIn(b"/Type /Page", data.replace(b"/Type/Page", b"/Type /Page"))

    def test_menu_key_prints_the_page(self):
        wd, events, pdf = self.start("menue")
        window = wait_until(harness.windows, what="the app's window")[0]
        harness.key("ctrl+p", window=window)
        self.assert_printed(events, pdf)
        # The page was not disturbed.
        self.assertEqual(wd.current_url(), DASHBOARD)

    def test_window_print_of_the_page(self):
        wd, events, pdf = self.start("seite")
        # The page's script goes on after asking to print.
        self.assertEqual(wd.execute("window.print(); return 'weiter'"), "weiter")
        self.assert_printed(events, pdf)


if __name__ == "__main__":
    harness.main(needs_app=True)
