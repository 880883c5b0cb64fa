"""The harness itself: sandbox, service, default handlers, X and WebDriver,
shown with the bare comparison window (bench/bare_window) in place of the app."""

import ipaddress
import os
import socket
import stat
import subprocess
import warnings

import harness
from harness import E2ETestCase, WebDriverError, png_size, wait_until

DASHBOARD = "https://werkhof.tavo.test/"


class Sandbox(E2ETestCase):
    def test_every_test_name_resolves_to_loopback_only(self):
        for name in self.sandbox.hosts:
            with self.subTest(name=name):
                addresses = {info[4][0] for info in socket.getaddrinfo(name, 443)}
                self.assertTrue(addresses)
                self.assertTrue(all(ipaddress.ip_address(a).is_loopback for a in addresses),
                                addresses)
        with self.assertRaises(socket.gaierror):
            socket.getaddrinfo("nicht-eingetragen.example", 443)

    def test_curl_reaches_the_local_service_and_nothing_else(self):
        # (address, curl's exit status, address connected to); TLS is verified
        # against the sandbox's bundle, so a 0 also proves the test CA works.
        cases = [
            ("https://fremd.example/seite", 0, "127.0.0.1"),
            ("https://a.b.tavo.test/api/version?desktop=1", 0, "127.0.0.1"),
            ("http://evil.example/", 0, "127.0.0.1"),
            ("https://nicht-eingetragen.example/", 6, ""),  # could not resolve
        ]
        for url, status, ip in cases:
            with self.subTest(url=url):
                done = subprocess.run(
                    ["curl", "-sS", "-o", "/dev/null", "-w", "%{remote_ip}", "--max-time", "20",
                     url], capture_output=True, text=True)
                self.assertEqual((done.returncode, done.stdout), (status, ip), done.stderr)
        self.assertEqual(
            [(r["scheme"], r["headers"]["host"], r["target"]) for r in self.service.requests()],
            [("https", "fremd.example", "/seite"),
             ("https", "a.b.tavo.test", "/api/version?desktop=1"),
             ("http", "evil.example", "/")])

    def test_glib_reads_the_sandbox_desktop_settings(self):
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", ImportWarning)  # PyGObject's importer
                import gi
                gi.require_version("Gio", "2.0")
                from gi.repository import Gio, GLib
        except (ImportError, ValueError):
            self.skipTest("no GObject bindings for this interpreter")
        self.assertEqual(GLib.get_user_special_dir(GLib.UserDirectory.DIRECTORY_DOWNLOAD),
                         str(self.sandbox.downloads))
        for scheme in ("http", "https", "mailto", "tel"):
            with self.subTest(scheme=scheme):
                info = Gio.AppInfo.get_default_for_uri_scheme(scheme)
                self.assertIsNotNone(info)
                self.assertEqual(info.get_id(), "tavo-e2e-opener.desktop")
        self.assertEqual(stat.S_IMODE(os.stat(self.sandbox.runtime_dir).st_mode), 0o700)

    def test_default_handlers_record_every_address_unchanged(self):
        urls = [
            "https://fremd.example/seite?a=1&b=%C3%A4#teil",
            "http://werkhof.tavo.test/",
            "mailto:hilfe@tavo.test?subject=Frage%20zum%20Dashboard",
            "tel:+49301234567",
        ]
        for url in urls:
            # gio open goes through GIO's default handler for the scheme, as the app does.
            subprocess.run(["gio", "open", url], check=True, timeout=30)
            wait_until(lambda: url in self.sandbox.opened(), what=f"{url} opened")
        self.assertEqual(self.sandbox.opened(), urls)
        self.assertEqual(self.service.requests(), [])


class Criticals(E2ETestCase):
    def test_a_programs_glib_or_gtk_critical_is_found_and_the_engines_messages_are_not(self):
        # (what the program writes to its error stream, the lines found)
        cases = [
            ("(tavo-desktop:7): GLib-GObject-CRITICAL **: 10:01:02.345: g_signal_handlers_disconnect_matched:"
             " assertion 'G_TYPE_CHECK_INSTANCE (instance)' failed",
             ["(tavo-desktop:7): GLib-GObject-CRITICAL **: 10:01:02.345: g_signal_handlers_disconnect_matched:"
              " assertion 'G_TYPE_CHECK_INSTANCE (instance)' failed"]),
            ("(tavo-desktop:7): GLib-CRITICAL **: 10:01:02.345: g_source_remove: assertion 'tag > 0' failed",
             ["(tavo-desktop:7): GLib-CRITICAL **: 10:01:02.345: g_source_remove: assertion 'tag > 0' failed"]),
            ("vorher\n(tavo-desktop:7): Gtk-CRITICAL **: gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed",
             ["(tavo-desktop:7): Gtk-CRITICAL **: gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed"]),
            ("** (test.tavo.dashboard:7): CRITICAL **: 10:01:02.345: eigener Fehler",
             ["** (test.tavo.dashboard:7): CRITICAL **: 10:01:02.345: eigener Fehler"]),
            ("(WebKitWebProcess:9): GLib-GIO-WARNING **: Unexpected reply", []),
            ("(WebKitWebProcess:9): GLib-GObject-CRITICAL **: the engine's own", []),
            ("** (WebKitNetworkProcess:9): CRITICAL **: the engine's own", []),
            ("** (tavo-desktop:7): WARNING **: something the engine said", []),
            ("", []),
        ]
        for output, found in cases:
            with self.subTest(output=output):
                proc = self.start("schreiber", ["sh", "-c", 'printf "%s\\n" "$1" >&2', "sh", output])
                self.assertEqual(proc.wait(), 0)
                self.assertEqual([line.split(": ", 1)[1] for line in self.criticals()], found)
                # Taken back, or this test's own cleanup would fail on it.
                self._processes.remove(proc)
                self.assertEqual(self.criticals(), [])


class BareWindow(E2ETestCase):
    def test_page_load_is_reported_with_the_right_host(self):
        for args in ([], ["--no-accel"]):
            with self.subTest(args=args):
                self.service.forget()
                window = self.start_bare_window(DASHBOARD, *args)
                report = self.wait_for_report("werkhof.tavo.test")
                self.assertEqual(report["href"], DASHBOARD)
                self.assertEqual(report["title"], "Dashboard werkhof")
                self.assertIsNone(report["marker"])  # a bare window injects nothing
                frame = self.wait_for_report("cdn.example", "frame-load")
                self.assertEqual(frame["href"], "https://cdn.example/rahmen.html")
                page = self.service.requests(host="werkhof.tavo.test", path="/", method="GET")
                self.assertEqual([r["headers"]["host"] for r in page], ["werkhof.tavo.test"])
                window.stop()
        self.assert_no_plain_http()

    def test_keys_typed_with_xdotool_reach_the_page(self):
        self.start_bare_window(DASHBOARD)
        self.wait_for_report("werkhof.tavo.test")
        window = wait_until(lambda: harness.windows("bare_window"), what="the window")[0]
        harness.type_text("hallo welt", window=window)  # the input has autofocus
        harness.key("Return")
        self.assertEqual(self.wait_for_report("werkhof.tavo.test", "enter")["value"],
                         "hallo welt")
        shot = harness.screenshot(self.sandbox.logs / "bare_window.png")
        self.assertEqual(png_size(shot.read_bytes()), (1920, 1080))

    def test_webdriver_client_drives_the_window(self):
        wd = self.app_under_webdriver(["--automation", DASHBOARD],
                                      binary=self.bare_window_binary(), browser_name="bare_window")
        wait_until(lambda: wd.current_url() == DASHBOARD, what="the dashboard")
        wd.navigate(DASHBOARD + "seite/eins")
        self.assertEqual(wd.current_url(), DASHBOARD + "seite/eins")
        self.assertEqual(wd.title(), "Dashboard werkhof")

        field = wd.wait_for("#suche")
        field.send_keys("abc")
        self.assertEqual(field.property("value"), "abc")
        self.assertEqual(wd.execute("return arguments[0].value + arguments[1]", field, "!"), "abc!")
        self.assertEqual(wd.execute_async(
            "var done = arguments[arguments.length - 1];"
            "setTimeout(function () { done(document.title.toUpperCase()); }, 50);"),
            "DASHBOARD WERKHOF")
        with self.assertRaises(WebDriverError) as caught:
            wd.find("#gibt-es-nicht")
        self.assertEqual(caught.exception.error, "no such element")

        rect = wd.window_rect()
        self.assertEqual(png_size(wd.screenshot()), (rect["width"], rect["height"]))

        wd.find("#andere-firma").click()
        wait_until(lambda: wd.current_url() == "https://muster.tavo.test/", what="the click")
        self.wait_for_report("muster.tavo.test")


if __name__ == "__main__":
    harness.main()
