"""The login a company's server asks for (HTTP authentication, 401 Basic):
the app's own dialog in German over the window; Esc cancels it and the page
shows the server's refusal, Enter logs in with what was typed."""

import base64

import dienst
import harness
from dienst import html_response
from ereignisse import Ereignisse
from harness import E2ETestCase, wait_until

ORIGIN = "https://werkhof.tavo.test"
DASHBOARD = ORIGIN + "/"
COMPANY = "werkhof.tavo.test"
PROTECTED = ORIGIN + "/geschuetzt"

USER, PASSWORD = "anna", "gehe im!"
ASKED = "login asked werkhof.tavo.test verlangt einen Benutzernamen und ein Passwort."


def protected(req: dienst.Request) -> dienst.Response:
    expected = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
    if req.headers.get("authorization") == expected:
        return html_response("Geschützt", "<h1 id='drin'>Angemeldet</h1>")
    answer = html_response("Abgelehnt", "<h1 id='abgelehnt'>Keine Anmeldung</h1>")
    answer.status = 401
    answer.headers = {"WWW-Authenticate": 'Basic realm="Werkhof"'}
    return answer


class Anmeldung(E2ETestCase):
    def open_protected_page(self, events: Ereignisse):
        self.service.route(COMPANY, "/geschuetzt", protected)
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver(env=events.env())
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        wd.execute("location.href = arguments[0]", PROTECTED)
        events.wait_for(ASKED)
        return wd

    def heading(self, wd) -> str:
        return wd.execute("var h = document.querySelector('h1'); return h ? h.id : null")

    def test_escape_cancels_and_the_page_shows_the_refusal(self):
        events = Ereignisse(self.sandbox.work / "ereignisse-esc.txt")
        wd = self.open_protected_page(events)
        harness.screenshot(harness.picture_path("anmeldung.png"))
        harness.key("Escape")
        events.wait_for("login cancelled")
        wait_until(lambda: wd.current_url() == PROTECTED and self.heading(wd) == "abgelehnt",
                   what="the server's refusal in the page")
        self.assertFalse([r for r in self.service.requests(host=COMPANY, path="/geschuetzt")
                          if "authorization" in r["headers"]])

    def test_enter_logs_in_with_what_was_typed(self):
        events = Ereignisse(self.sandbox.work / "ereignisse-enter.txt")
        wd = self.open_protected_page(events)
        # The focus is in the user name; Tab goes on to the password.
        harness.type_text(USER)
        harness.key("Tab")
        harness.type_text(PASSWORD)
        harness.key("Return")
        events.wait_for("login sent")
        wait_until(lambda: self.heading(wd) == "drin", what="the page behind the login")
        self.assertEqual(wd.current_url(), PROTECTED)


if __name__ == "__main__":
    harness.main(needs_app=True)
