"""Start with a remembered company (firma.json): straight to its dashboard,
without asking, over a connection opened while the Start Page comes up; a
remembered address outside the service is never contacted."""

import dienst
import harness
from harness import PLATFORM, START_PAGE, VERSION, E2ETestCase, in_order, wait_until

ORIGIN = "https://werkhof.tavo.test"
DASHBOARD = ORIGIN + "/"
COMPANY_FILE = b'{\n  "url": "https://werkhof.tavo.test"\n}'


class GemerkteFirma(E2ETestCase):
    def test_remembered_company_goes_straight_to_its_dashboard(self):
        # Any answer of the probe counts as reachable, error statuses included.
        for status in (200, 404, 500):
            with self.subTest(probe_status=status):
                self.sandbox.reset()
                self.service.forget()
                self.service.route("werkhof.tavo.test", "/api/version",
                                   dienst.Response(status, '{"version":"1"}', "application/json"))
                self.write_company_file(ORIGIN)
                self.assertEqual(self.sandbox.company_file.read_bytes(), COMPANY_FILE)

                app = self.start_app()
                try:
                    self.check_straight_to_dashboard()
                finally:
                    app.stop()
        self.assert_no_plain_http()

    def check_straight_to_dashboard(self):
        report = self.wait_for_report("werkhof.tavo.test")
        self.assertEqual(report["href"], DASHBOARD)
        self.assertEqual(report["marker"], {"version": VERSION, "plattform": PLATFORM})

        company = [(r["method"], r["target"]) for r in self.service.requests(host="werkhof.tavo.test")]
        probe = ("GET", "/api/version?desktop=1")
        self.assertIn(probe, company)
        self.assertLess(company.index(probe), company.index(("GET", "/")))

        self.navlog.wait_for("seite fertig " + DASHBOARD)
        messages = self.navlog.messages()
        self.assertEqual(messages[0], "start version " + VERSION)
        self.assertTrue(in_order(messages, [
            "seite start " + START_PAGE,
            "navigation " + DASHBOARD,
            "seite start " + DASHBOARD,
            "seite fertig " + DASHBOARD,
        ]), messages)
        self.assertEqual(self.sandbox.company_file.read_bytes(), COMPANY_FILE)

    def test_last_company_is_connected_ahead_without_a_request(self):
        # After a switch the Start Page shows the choice and probes nothing,
        # so a connection to the last company comes only from the app's own
        # hint (its "Weiter zum Dashboard" is one click away). It carries no
        # request until the user picks.
        self.write_company_file(ORIGIN)
        self.sandbox.switch_marker.touch()

        wd = self.app_under_webdriver()
        wd.wait_for("#wahl")
        self.assertTrue(wd.find("#zuletzt").is_displayed())
        wait_until(lambda: self.service.handshakes("werkhof.tavo.test"),
                   what="a connection to werkhof.tavo.test")
        self.assertEqual(self.service.requests(host="werkhof.tavo.test"), [])

    def test_remembered_foreign_address_is_not_contacted(self):
        self.write_company_file("https://fremd.example")
        before = self.sandbox.company_file.read_bytes()

        wd = self.app_under_webdriver()
        wd.wait_for("#wahl")  # the choice, not "Verbinde mit …"
        self.assertFalse(wd.find("#zuletzt").is_displayed())
        self.assertEqual(wd.find("#eingabe").property("value"), "")

        self.assertEqual(self.service.requests(host="fremd.example"), [])
        self.assertEqual(self.sandbox.opened(), [])
        self.assertEqual(self.sandbox.company_file.read_bytes(), before)


if __name__ == "__main__":
    harness.main(needs_app=True)
