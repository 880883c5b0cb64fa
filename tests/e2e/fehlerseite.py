"""When a company page does not load: the app's own German failure page under
the failed address, for each kind of failure; the log says `seite fehler`;
reload, Back and Forward work as for the page itself; the window tries again
by itself when the service answers again, when the network comes back, and
after its pauses; a load that gets no answer shows the progress line, can be
stopped with Esc and ends on the failure page."""

from __future__ import annotations

import os
import signal
import subprocess
from pathlib import Path

import dienst
import harness
from dienst import Raw, html_response
from ereignisse import Ereignisse
from harness import E2ETestCase, program_processes, wait_until

ORIGIN = "https://werkhof.tavo.test"
DASHBOARD = ORIGIN + "/"
# No name server answers in the sandbox: the name cannot be looked up.
UNKNOWN = "https://nirgends.tavo.test/"
NEVER = 100000  # seconds: no try again by the clock within a test

# What the failure page shows, read through the page.
PAGE = """var s = document.getElementById('fehler');
if (!s) return null;
var shown = function (id) { var e = document.getElementById(id); return !!(e && e.offsetParent); };
return {href: location.href, title: document.title, heading: document.getElementById('titel').textContent,
        kind: s.getAttribute('data-art'), text: s.textContent.replace(/\\s+/g, ' '),
        focus: document.activeElement && document.activeElement.id,
        retry: shown('erneut'), start: shown('start'),
        dark: matchMedia('(prefers-color-scheme: dark)').matches}"""


def ip(*args: str) -> None:
    subprocess.run(["ip", *args], check=True, capture_output=True, timeout=30)


class Fehlerseite(E2ETestCase):
    def setUp(self) -> None:
        super().setUp()
        self.add_routes()
        self.events = Ereignisse(self.sandbox.work / "fehlerseite-ereignisse.txt")
        self.write_company_file(ORIGIN)

    def open_app(self, pauses: int | str = NEVER, deadline: int = 60):
        wd = self.app_under_webdriver(env={**self.events.env(), "TAVO_TEST_PAUSEN": str(pauses),
                                           "TAVO_TEST_ANTWORTFRIST": str(deadline)})
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        return wd

    def restart_service(self, cert: str | None = None, key: str | None = None) -> None:
        self.service.stop()
        self.service = dienst.Service(self.sandbox.logs / f"{self.id()}.{len(self.navlog.messages())}.jsonl",
                                      cert=cert, key=key)
        self.add_routes()
        self.service.start()
        self.addCleanup(self.service.stop)

    def add_routes(self) -> None:
        # The connection breaks before any answer.
        self.service.route("werkhof.tavo.test", "/abbruch", Raw(lambda _f: None))
        self.service.route("werkhof.tavo.test", "/seite/zwei", html_response("Zwei", "<h1>Seite zwei</h1>"))

    def failure_page(self, wd, address: str, start: int) -> dict:
        """Waits for the log's failure line for address (after log entry
        start), then for the failure page under that address."""
        self.navlog.wait_for("seite fehler " + address, start=start)
        return wait_until(lambda: (lambda p: p if p and p["href"] == address else None)(wd.execute(PAGE)),
                          what=f"the failure page for {address}")

    def go(self, wd, address: str) -> int:
        start = len(self.navlog.messages())
        wd.execute("location.href = arguments[0]", address)
        return start

    def keep_picture(self, name: str) -> None:
        harness.screenshot(harness.picture_path(f"fehlerseite-{name}.png"))

    def test_each_kind_of_failure_shows_the_apps_page_under_the_failed_address(self):
        wd = self.open_app()

        address = ORIGIN + "/abbruch"
        page = self.failure_page(wd, address, self.go(wd, address))
        self.assertEqual(page["heading"], "Keine Verbindung")
        self.assertEqual(page["kind"], "abgebrochen")
        self.assertIn("Das Dashboard unter " + address + " ist gerade nicht erreichbar. Meist fehlt das "
                      "Netzwerk (WLAN/LAN) \u2014 oder die Adresse stimmt nicht mehr.", page["text"])
        # Keyboard and screen reader start on the way out; the way to the start is there.
        self.assertEqual((page["focus"], page["retry"], page["start"]), ("erneut", True, True))
        self.keep_picture("abgebrochen")

        page = self.failure_page(wd, UNKNOWN, self.go(wd, UNKNOWN))
        self.assertEqual(page["heading"], "Keine Verbindung")
        self.assertIn(page["kind"], ("unbekannt", "offline"))
        self.keep_picture("unbekannt")

        # The service stops answering.
        self.service.stop()
        address = ORIGIN + "/seite/zwei"
        page = self.failure_page(wd, address, self.go(wd, address))
        self.assertEqual((page["heading"], page["kind"]), ("Keine Verbindung", "abgelehnt"))
        self.assertEqual(page["title"], "Keine Verbindung")
        self.keep_picture("abgelehnt")

        # Back and Forward step through the failed addresses as through pages.
        start = len(self.navlog.messages())
        harness.key("alt+Left", window=harness.windows()[0])
        wait_until(lambda: (wd.execute(PAGE) or {}).get("href") == UNKNOWN, what="back on the unknown name")
        harness.key("alt+Right")
        self.failure_page(wd, address, start)

        # Ctrl+R on the failure page loads the failed address again, now
        # that the service answers: the page itself, never about:blank.
        self.restart_service()
        start = len(self.navlog.messages())
        harness.key("ctrl+r")
        self.navlog.wait_for("seite fertig " + address, start=start)
        self.assertEqual(wd.execute("return [location.href, document.title]"), [address, "Zwei"])
        self.assertNotIn("navigation about:blank", self.navlog.messages())
        # A load that succeeds is logged as ever.
        self.assertEqual(self.navlog.messages()[start:], ["navigation " + address, "seite start " + address,
                                                          "seite fertig " + address])

    def test_an_untrusted_certificate_gets_nothing_and_no_way_past(self):
        wd = self.open_app()
        # The same names, but a certificate the app does not trust.
        folder = self.sandbox.work / "fremd-tls"
        folder.mkdir(exist_ok=True)
        cert, key = folder / "server.pem", folder / "server.key"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", str(key), "-out", str(cert), "-days", "2", "-subj", "/CN=werkhof.tavo.test",
                        "-addext", "subjectAltName=DNS:werkhof.tavo.test,DNS:*.tavo.test"],
                       check=True, capture_output=True, timeout=60)
        self.restart_service(str(cert), str(key))
        address = ORIGIN + "/geheim?konto=1"
        page = self.failure_page(wd, address, self.go(wd, address))
        self.assertEqual((page["heading"], page["kind"]), ("Verbindung nicht vertrauensw\u00fcrdig", "zertifikat"))
        self.assertIn("Bitte wende dich an die IT deiner Firma.", page["text"])
        # No button, and the focus on the heading for the screen reader.
        self.assertEqual((page["retry"], page["start"], page["focus"]), (False, False, "titel"))
        self.keep_picture("zertifikat")
        # The handshake was tried; nothing of a request reached the server.
        wait_until(lambda: self.service.handshakes("werkhof.tavo.test"), what="the refused handshake")
        # Reload tries the same refused address; still nothing is sent.
        start = len(self.navlog.messages())
        harness.key("ctrl+r", window=harness.windows()[0])
        self.failure_page(wd, address, start)
        self.assertEqual(self.service.requests(), [])

    def test_a_page_whose_process_ends_shows_the_failure_page(self):
        self.open_app()
        start = len(self.navlog.messages())
        pages = [pid for pid in program_processes("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess")]
        self.assertTrue(pages, "no page process")
        for pid in pages:
            os.kill(pid, signal.SIGKILL)
        self.navlog.wait_for("seite fehler " + DASHBOARD, start=start)
        self.events.wait_for("failure page " + DASHBOARD)
        self.keep_picture("absturz")

    def test_it_tries_again_by_itself_when_the_service_answers_again(self):
        wd = self.open_app(pauses=1)
        self.service.stop()
        address = ORIGIN + "/seite/zwei"
        start = self.go(wd, address)
        self.failure_page(wd, address, start)
        self.events.wait_for("retry " + address)  # a try while the service is down
        self.restart_service()
        self.navlog.wait_for("seite fertig " + address, start=start)

    def test_it_tries_again_when_the_network_comes_back(self):
        # The sandbox's network has no route out: the network is "gone".
        wd = self.open_app()
        self.service.stop()
        address = ORIGIN + "/seite/zwei"
        start = self.go(wd, address)
        self.failure_page(wd, address, start)
        self.restart_service()
        mark = self.events.mark()
        # A way out appears: GIO's network monitor says the network is back.
        ip("link", "add", "tavo-netz", "type", "veth", "peer", "name", "tavo-gegen")
        self.addCleanup(ip, "link", "del", "tavo-netz")
        ip("addr", "add", "10.77.0.1/24", "dev", "tavo-netz")
        ip("link", "set", "tavo-gegen", "up")
        ip("link", "set", "tavo-netz", "up")
        ip("route", "add", "default", "via", "10.77.0.2", "dev", "tavo-netz")
        self.events.wait_for("retry " + address, start=mark)
        self.navlog.wait_for("seite fertig " + address, start=start)

    def test_a_load_without_answer_shows_progress_can_be_stopped_and_ends_on_the_failure_page(self):
        wd = self.open_app(deadline=4)
        wd.execute("window.__bleibt = 'noch da'")
        window = harness.windows()[0]
        mark = self.events.mark()
        address = ORIGIN + "/haengt"
        start = self.go(wd, address)
        self.events.wait_for("progress shown", start=mark)
        harness.key("Escape", window=window)
        # Stopped: the dashboard stays, with its document.
        self.events.wait_for("load stopped", start=mark)
        self.assertEqual(wd.execute("return [location.href, window.__bleibt]"), [DASHBOARD, "noch da"])
        self.assertNotIn("seite fehler " + address, self.navlog.messages()[start:])
        # Left alone, the load ends on the failure page after the time limit.
        page = self.failure_page(wd, address, self.go(wd, address))
        self.assertEqual((page["heading"], page["kind"]), ("Keine Antwort", "zeit"))
        self.keep_picture("zeit")


if __name__ == "__main__":
    harness.main(needs_app=True)
