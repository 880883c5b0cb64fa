"""The Start Page in the real window: a company typed on the keyboard, wrong
input first; the no-connection state after a probe that never answers and
after a refused connection, and the two ways out of it."""

import dienst
import harness
from harness import START_PAGE, E2ETestCase, in_order, wait_until

ORIGIN = "https://werkhof.tavo.test"
DASHBOARD = ORIGIN + "/"
PROBE = ("GET", "/api/version?desktop=1")

# What the page's input, error line and focus look like, in one round trip.
FIELD_STATE = """
var feld = document.getElementById('feld'), eingabe = document.getElementById('eingabe');
return {
  fehltext: document.getElementById('fehltext').textContent,
  fehler: feld.classList.contains('fehler'),
  wert: eingabe.value,
  fokus: document.activeElement ? document.activeElement.id : null,
  auswahl: [eingabe.selectionStart, eingabe.selectionEnd],
};
"""


class StartseiteTestCase(E2ETestCase):
    def app_window(self) -> str:
        return wait_until(harness.windows, what="the app's window")[0]

    def field(self, wd) -> dict:
        return wd.execute(FIELD_STATE)

    def text(self, wd, selector: str) -> str:
        return wd.execute("return document.querySelector(arguments[0]).textContent", selector)

    def company_requests(self, service: dienst.Service, host: str = "werkhof.tavo.test"):
        return [(r["method"], r["target"]) for r in service.requests(host=host)
                if r["target"] != dienst.REPORT_PATH]


class Tippen(StartseiteTestCase):
    def test_wrong_input_shows_the_error_then_a_good_one_reaches_the_dashboard(self):
        wd = self.app_under_webdriver()
        wd.wait_for("#wahl")
        window = self.app_window()

        cases = [
            ("werk hof", "„werk hof.tavo.test“ ist keine gültige Firmenadresse. Beispiel: werkhof.tavo.test"),
            ("evil.example",
             "Nur Adressen unter tavo.test sind möglich — „evil.example“ gehört nicht dazu."),
            ("", "Bitte die Firmenadresse eingeben, zum Beispiel werkhof.tavo.test"),
        ]
        for typed, error in cases:
            with self.subTest(typed=typed):
                harness.key("ctrl+a", "BackSpace", window=window)
                if typed:
                    harness.type_text(typed)
                # Changing the text takes the previous error away.
                state = wait_until(lambda: (s := self.field(wd))["wert"] == typed and s,
                                   what=f"{typed!r} in the input")
                self.assertEqual((state["fehltext"], state["fehler"]), ("", False))

                harness.key("Return")

                state = wait_until(lambda: (s := self.field(wd))["fehltext"] and s,
                                   what="the error line")
                self.assertEqual(state["fehltext"], error)
                self.assertTrue(state["fehler"], "the input frame lacks the class fehler")
                self.assertEqual(state["fokus"], "eingabe")
                self.assertEqual(state["wert"], typed)
                self.assertTrue(wd.find("#wahl").is_displayed())
        self.assertFalse(self.sandbox.company_file.exists())
        self.assertEqual(self.service.requests(host="evil.example"), [])
        self.assertEqual(self.sandbox.opened(), [])

        harness.key("ctrl+a", "BackSpace", window=window)
        harness.type_text(" Werkhof ")
        harness.key("Return")

        wait_until(lambda: wd.current_url() == DASHBOARD, what="the dashboard")
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        self.assertEqual(self.sandbox.company_file.read_bytes(),
                         b'{\n  "url": "https://werkhof.tavo.test"\n}')
        company = self.company_requests(self.service)
        self.assertIn(PROBE, company)
        self.assertLess(company.index(PROBE), company.index(("GET", "/")))
        self.assertTrue(in_order(self.navlog.messages(), [
            "seite fertig " + START_PAGE, "navigation " + DASHBOARD, "seite start " + DASHBOARD,
        ]), self.navlog.messages())


class KeineVerbindung(StartseiteTestCase):
    OFFLINE_TEXT = ("Das Dashboard unter werkhof.tavo.test ist gerade nicht erreichbar. Meist fehlt "
                    "das Netzwerk (WLAN/LAN) — oder die Adresse stimmt nicht mehr.")

    def assert_offline(self, wd) -> None:
        # The probe gives up after 8 s; the wait here is only a safety net.
        wd.wait_for("#offline", timeout=harness.DEFAULT_TIMEOUT)
        self.assertEqual(self.text(wd, "#untertitel"), "Keine Verbindung")
        self.assertEqual(self.text(wd, "#offline .warn"), self.OFFLINE_TEXT)
        self.assertFalse(wd.find("#verbinden").is_displayed())
        self.assertFalse(wd.find("#wahl").is_displayed())
        self.assertEqual(wd.current_url(), START_PAGE)
        self.assertNotIn("navigation " + DASHBOARD, self.navlog.messages())

    def test_probe_that_never_answers_then_another_company(self):
        self.service.hang("werkhof.tavo.test", "/api/version")
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver()

        wd.wait_for("#verbinden")
        self.assertEqual(self.text(wd, "#verbinden .adresse"), "werkhof.tavo.test")
        self.assertEqual(self.text(wd, "#untertitel"), "Desktop-App")

        self.assert_offline(wd)
        # Given up while the service still holds the request open.
        self.assertEqual(self.company_requests(self.service), [PROBE])

        wd.find("#andere").click()

        wd.wait_for("#wahl")
        self.assertEqual(self.text(wd, "#wahl-titel"), "Firma wechseln")
        self.assertTrue(wd.find("#zuletzt").is_displayed())
        self.assertEqual(self.text(wd, "#zuletzt .adresse"), "werkhof.tavo.test")
        state = self.field(wd)
        self.assertEqual((state["wert"], state["fokus"], state["auswahl"]),
                         ("werkhof", "eingabe", [0, len("werkhof")]))

        # The selected label is replaced by what is typed.
        harness.type_text("muster", window=self.app_window())
        harness.key("Return")
        wait_until(lambda: wd.current_url() == "https://muster.tavo.test/", what="muster's dashboard")
        self.assertEqual(self.sandbox.company_file.read_bytes(),
                         b'{\n  "url": "https://muster.tavo.test"\n}')

    def test_dashboard_leading_outside_the_service_ends_the_waiting(self):
        # The probe answers, the dashboard's own address redirects to a
        # sign-in page on another host: the window may not go there.
        self.service.route("werkhof.tavo.test", "/", dienst.Response(
            302, "", headers={"Location": "https://fremd.example/anmelden"}))
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver()

        self.navlog.wait_for("navigation blockiert https://fremd.example/anmelden")
        wd.wait_for("#offline")
        self.assertEqual(self.text(wd, "#untertitel"), "Keine Verbindung")
        self.assertEqual(self.text(wd, "#offline .warn"), self.OFFLINE_TEXT)
        self.assertFalse(wd.find("#verbinden").is_displayed())
        self.assertEqual(wd.current_url(), START_PAGE)
        # The way out works: "Andere Firma" offers the choice.
        wd.find("#andere").click()
        wd.wait_for("#wahl")

    def test_refused_connection_then_try_again(self):
        # Nothing listens on the dashboard's port: every connection is refused.
        self.service.stop()
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver()

        self.assert_offline(wd)

        service = dienst.Service(self.sandbox.logs / "erneut.requests.jsonl").start()
        self.addCleanup(service.stop)
        wd.find("#erneut").click()

        wait_until(lambda: wd.current_url() == DASHBOARD, what="the dashboard")
        company = self.company_requests(service)
        self.assertEqual(company[:2], [PROBE, ("GET", "/")])
        self.assertEqual(self.sandbox.company_file.read_bytes(),
                         b'{\n  "url": "https://werkhof.tavo.test"\n}')


if __name__ == "__main__":
    harness.main(needs_app=True)
