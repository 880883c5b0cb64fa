"""The navigation guard in a real window: what the window may not show goes to
the desktop's own handlers and the dashboard stays; frames the dashboard
embeds stay embedded; every page load is logged with its own address."""

import harness
from dienst import html_response
from harness import APP_ID, START_PAGE, VERSION, E2ETestCase, switch_to_frame, wait_until

ORIGIN = "https://werkhof.tavo.test"
DASHBOARD = ORIGIN + "/"

# A dashboard with every way out: links, forms, and (from the test) script.
WEGE = """<h1>Dashboard werkhof</h1>
<ul>
<li><a id="fremd" href="https://fremd.example/seite?von=klick">fremd</a></li>
<li><a id="mail" href="mailto:hilfe@tavo.test?subject=Frage">mail</a></li>
<li><a id="telefon" href="tel:+49301234567">telefon</a></li>
<li><a id="firma-http" href="http://werkhof.tavo.test/">firma-http</a></li>
</ul>
<form action="https://fremd.example/suche"><input name="q" value="geheim">
<button id="suche">Suchen</button></form>
<form method="post" action="https://fremd.example/formular"><input name="q" value="geheim">
<button id="senden">Senden</button></form>
<form action="http://werkhof.tavo.test/formular"><input name="q" value="geheim">
<button id="firma-formular">Senden</button></form>"""

# (how the page leaves, the link or button or the address it sets, what the
# desktop's handler must get, whether the guard logs a refusal)
WEGE_HINAUS = [
    # The Page Shell Script hands outside links to link_oeffnen itself: the
    # page never navigates, so the guard has nothing to log.
    ("klick", "#fremd", "https://fremd.example/seite?von=klick", False),
    ("klick", "#mail", "mailto:hilfe@tavo.test?subject=Frage", False),
    ("klick", "#telefon", "tel:+49301234567", False),
    # A company host is no outside link for the script, but over http the
    # guard refuses it.
    ("klick", "#firma-http", "http://werkhof.tavo.test/", True),
    # location.href, past the script's click handler.
    ("skript", "https://fremd.example/seite?von=skript", "https://fremd.example/seite?von=skript", True),
    ("skript", "https://tavo.test/", "https://tavo.test/", True),
    ("skript", "mailto:hilfe@tavo.test", "mailto:hilfe@tavo.test", True),
    ("skript", "tel:+49301234567", "tel:+49301234567", True),
    ("skript", "http://werkhof.tavo.test/", "http://werkhof.tavo.test/", True),
    # Form submissions, GET and POST.
    ("formular", "#suche", "https://fremd.example/suche?q=geheim", True),
    ("formular", "#senden", "https://fremd.example/formular", True),
    ("formular", "#firma-formular", "http://werkhof.tavo.test/formular?q=geheim", True),
]

STAYS = "return [location.href, window.__bleibt || null]"


class Navigation(E2ETestCase):
    def test_refused_addresses_go_to_the_desktop_and_the_dashboard_stays(self):
        self.service.route("werkhof.tavo.test", "/", html_response("Dashboard werkhof", WEGE))
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver()
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        # Lost with the document if the window ever leaves the dashboard.
        wd.execute("window.__bleibt = 'noch da'")

        opened = []
        for how, what, address, refused in WEGE_HINAUS:
            with self.subTest(how=how, what=what):
                start = len(self.navlog.messages())
                if how == "skript":
                    wd.execute("location.href = arguments[0]", what)
                else:
                    wd.find(what).click()
                opened.append(address)
                wait_until(lambda: len(self.sandbox.opened()) >= len(opened),
                           what=f"{address} handed to the desktop")
                lines = ["navigation blockiert " + address] if refused else []
                if refused:
                    self.navlog.wait_for(lines[0], start=start)
                # WebDriver answers once the refused load has ended.
                self.assertEqual(wd.execute(STAYS), [DASHBOARD, "noch da"])
                self.assertEqual(self.sandbox.opened(), opened)
                self.assertEqual(self.navlog.messages()[start:], lines)

        # Nothing of it reached the network: not the foreign host (not even
        # the query or a form's body), not the bare service domain. Plain
        # http, mail and telephone addresses are refused before anything is
        # sent; a refused https address is stopped by the window's document
        # filter before its request goes out.
        self.assertEqual(self.service.requests(host="fremd.example"), [])
        bare = [(r["method"], r["target"]) for r in self.service.requests(host="tavo.test")
                if r["target"] != "/desktop/latest.json"]
        self.assertEqual(bare, [])
        self.assert_no_plain_http()

    def test_without_a_document_filter_nothing_foreign_or_plain_goes_out(self):
        # A file where the filter's folder belongs: the window gets no
        # document filter, so nothing would stop its own document's request
        # before it goes out.
        blocker = self.sandbox.cache_home / APP_ID / "content-filters"
        blocker.parent.mkdir(parents=True, exist_ok=True)
        blocker.write_text("kein Ordner\n", encoding="utf-8")
        self.service.route("werkhof.tavo.test", "/", html_response("Dashboard werkhof", WEGE))
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver()
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        wait_until(lambda: any("no document filter" in text for _, text in self._outputs()),
                   what="the app giving up its document filter")
        wd.execute("window.__bleibt = 'noch da'")

        # Unasked (set by script, as a frame could): refused at once with one
        # line, handed out nowhere. The mail address after it is the
        # window's own and goes out: once it has, the one before is done.
        mail = "mailto:hilfe@tavo.test?subject=danach"
        opened = []
        for address in ("http://werkhof.tavo.test/", "https://fremd.example/seite?von=skript",
                        "http://werkhof.tavo.test/formular?q=geheim"):
            with self.subTest(address=address):
                start = len(self.navlog.messages())
                wd.execute("location.href = arguments[0]", address)
                self.navlog.wait_for("navigation blockiert " + address, start=start)
                wd.execute("location.href = arguments[0]", mail)
                opened.append(mail)
                wait_until(lambda: len(self.sandbox.opened()) >= len(opened), what=f"{mail} handed out")
                self.assertEqual(self.sandbox.opened(), opened)
                self.assertEqual(self.navlog.messages()[start:],
                                 ["navigation blockiert " + address, "navigation blockiert " + mail])
                self.assertEqual(wd.execute(STAYS), [DASHBOARD, "noch da"])
        self.assertEqual(self.service.requests(host="fremd.example"), [])
        self.assert_no_plain_http()

    def test_page_loads_are_logged_and_frames_stay_in_their_page(self):
        self.service.route("cdn.example", "/rahmen.html", html_response(
            "Rahmen", '<a id="weiter" href="https://fremd.example/im-rahmen">weiter</a>',
            "frame-load"))
        wd = self.app_under_webdriver()
        self.navlog.wait_for("seite fertig " + START_PAGE)
        self.assertEqual(self.navlog.messages(), [
            "start version " + VERSION,
            "navigation " + START_PAGE,
            "seite start " + START_PAGE,
            "seite fertig " + START_PAGE,
        ])

        # The Start Page replaces itself with the dashboard (location.replace):
        # its start is logged with the dashboard's address, although WebKit
        # still reports the Start Page at that moment.
        wd.wait_for("#eingabe").send_keys("werkhof")
        wd.find("#weiter").click()
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        self.assertEqual(self.navlog.messages()[4:], [
            "navigation " + DASHBOARD,
            "seite start " + DASHBOARD,
            "seite fertig " + DASHBOARD,
        ])

        # The dashboard's frame from a foreign host loads, without the shell's
        # script, and is never sent outside.
        frame = self.wait_for_report("cdn.example", "frame-load")
        self.assertEqual(frame["href"], "https://cdn.example/rahmen.html")
        self.assertIsNone(frame["marker"])
        wd.execute("window.__bleibt = 'noch da'")

        # A link in the frame to yet another foreign host navigates the frame.
        switch_to_frame(wd, wd.find("#rahmen"))
        wd.find("#weiter").click()
        moved = self.wait_for_report("fremd.example")
        self.assertEqual(moved["href"], "https://fremd.example/im-rahmen")
        self.assertEqual(wd.execute("return location.href"), "https://fremd.example/im-rahmen")
        switch_to_frame(wd, None)
        self.assertEqual(wd.execute(STAYS), [DASHBOARD, "noch da"])
        self.assertEqual(self.sandbox.opened(), [])
        self.assertEqual(len(self.navlog.messages()), 7)

        # A page-initiated navigation within the service: again the new
        # address at the start, not the page being left.
        sub = ORIGIN + "/seite/zwei"
        wd.find("#unterseite").click()
        self.navlog.wait_for("seite fertig " + sub)
        self.assertEqual(self.navlog.messages()[7:], [
            "navigation " + sub,
            "seite start " + sub,
            "seite fertig " + sub,
        ])
        self.assertEqual(self.sandbox.opened(), [])
        self.assert_no_plain_http()


if __name__ == "__main__":
    harness.main(needs_app=True)
