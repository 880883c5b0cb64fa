"""First start without a remembered company: the Start Page asks for one, the
typed company is remembered and its dashboard replaces the Start Page."""

import harness
from harness import PLATFORM, START_PAGE, VERSION, E2ETestCase, in_order, wait_until

DASHBOARD = "https://werkhof.tavo.test/"


class ErsterStart(E2ETestCase):
    def test_typed_company_is_remembered_and_its_dashboard_loaded(self):
        wd = self.app_under_webdriver()
        wait_until(lambda: wd.current_url() == START_PAGE, what="the Start Page")
        wd.wait_for("#wahl")
        self.assertFalse(wd.find("#zuletzt").is_displayed())
        self.assertFalse(self.sandbox.company_file.exists())

        wd.find("#eingabe").send_keys("werkhof")
        wd.find("#weiter").click()

        wait_until(lambda: wd.current_url() == DASHBOARD, what="the dashboard")
        report = self.wait_for_report("werkhof.tavo.test")
        self.assertEqual(report["href"], DASHBOARD)
        # Seen by the page's first script: the shell's script ran before it.
        self.assertEqual(report["marker"], {"version": VERSION, "plattform": PLATFORM})

        self.assertEqual(self.sandbox.company_file.read_bytes(),
                         b'{\n  "url": "https://werkhof.tavo.test"\n}')

        # The Start Page probed the dashboard before it went there.
        company = [(r["method"], r["target"]) for r in self.service.requests(host="werkhof.tavo.test")]
        self.assertIn(("GET", "/api/version?desktop=1"), company)
        self.assertLess(company.index(("GET", "/api/version?desktop=1")), company.index(("GET", "/")))

        self.navlog.wait_for("seite fertig " + DASHBOARD)
        messages = self.navlog.messages()
        self.assertEqual(messages[0], "start version " + VERSION)
        self.assertEqual(messages.count("start version " + VERSION), 1)
        self.assertTrue(in_order(messages, [
            "seite start " + START_PAGE,
            "navigation " + DASHBOARD,
            "seite start " + DASHBOARD,
            "seite fertig " + DASHBOARD,
        ]), messages)
        self.assert_no_plain_http()


if __name__ == "__main__":
    harness.main(needs_app=True)
