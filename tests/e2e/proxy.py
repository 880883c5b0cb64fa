"""The updater on the desktop's proxy: a local proxy (CONNECT only) set
either in the desktop settings (GNOME's proxy settings, kept by GSettings
in a key file here) or only in the environment (https_proxy). The update
check at start and the package download go through it, with the same
certificate checks as without (the proxy saw the CONNECT to the update
service, the installation succeeds); a proxy that answers TLS itself with a
certificate of its own gets no update check through."""

from __future__ import annotations

import os
import re
import time

import harness
import tunnel
import update
from harness import E2ETestCase, wait_until
from update import ENDPOINT_HOST, ENDPOINT_PATH, NEXT_VERSION, ORIGIN, STDERR_LINE

PROXY_VARIABLES = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                   "ALL_PROXY", "no_proxy", "NO_PROXY")


class Proxy(E2ETestCase):
    # What the update suite knows about installing the app, offering a
    # package and watching the bar, borrowed as it is.
    setUpClass = classmethod(update.Update.setUpClass.__func__)
    installed_folder = update.Update.installed_folder
    install_app = update.Update.install_app
    offer_package = update.Update.offer_package
    bar_text = staticmethod(update.Update.bar_text)
    wait_for_offer = update.Update.wait_for_offer
    texts = staticmethod(update.Update.texts)
    wait_for_text = update.Update.wait_for_text
    click_install = update.Update.click_install
    let_download_go = update.Update.let_download_go
    assert_progress = update.Update.assert_progress
    assert_app_folder = update.Update.assert_app_folder
    checks = update.Update.checks
    downloads = update.Update.downloads

    def start_proxy(self, intercept: tuple[str, ...] = ()) -> tunnel.TunnelProxy:
        proxy = tunnel.TunnelProxy(intercept).start()
        self.addCleanup(proxy.stop)
        return proxy

    def desktop_settings(self, proxy: tunnel.TunnelProxy) -> dict[str, str]:
        """GNOME's proxy settings naming proxy for http and https; the
        environment names none."""
        folder = self.sandbox.config_home / "glib-2.0" / "settings"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "keyfile").write_text(
            "[system/proxy]\nmode='manual'\n\n"
            f"[system/proxy/http]\nhost='127.0.0.1'\nport={proxy.port}\n\n"
            f"[system/proxy/https]\nhost='127.0.0.1'\nport={proxy.port}\n")
        return {"GSETTINGS_BACKEND": "keyfile", "XDG_CURRENT_DESKTOP": "GNOME"}

    @staticmethod
    def environment_only(proxy: tunnel.TunnelProxy) -> dict[str, str]:
        return {"https_proxy": proxy.address}

    def start_under_webdriver(self, program, settings: dict[str, str]):
        env = self.environment()
        for name in PROXY_VARIABLES + ("XDG_CURRENT_DESKTOP",):
            env.pop(name, None)
        env.update(settings)
        log = self.sandbox.logs / f"webdriver-{time.monotonic_ns()}.log"
        wd = harness.WebDriver.start(str(program), list(harness.AUTOMATION_ARGS),
                                     harness.BROWSER_NAME, env=env, log_path=log)
        self.addCleanup(wd.quit)
        return wd, log

    def test_check_and_download_go_through_the_desktop_proxy(self):
        ways = (("desktop settings", self.desktop_settings),
                ("environment", self.environment_only))
        for name, settings in ways:
            with self.subTest(name):
                self.sandbox.reset()
                self.service.forget()
                proxy = self.start_proxy()
                program = self.install_app()
                pacer = self.offer_package(self.signed)
                self.write_company_file(ORIGIN)
                start = len(self.navlog.messages())
                wd, _ = self.start_under_webdriver(program, settings(proxy))
                self.navlog.wait_for("seite fertig " + ORIGIN + "/", start=start)
                self.wait_for_offer(wd, NEXT_VERSION)
                # The check went through the proxy, in a tunnel: the proxy saw
                # the host, the service the request.
                self.assertEqual(len(self.checks()), 1)
                update_tunnels = proxy.seen(ENDPOINT_HOST)
                self.assertGreaterEqual(len(update_tunnels), 1, proxy.seen())
                self.assertTrue(all(t.port == 443 and t.relayed for t in update_tunnels))

                self.click_install(wd)
                waited_for = self.let_download_go(wd, pacer, last=False)
                self.assert_progress(self.texts(wd), waited_for)
                before = sum(t.received for t in proxy.seen(ENDPOINT_HOST))
                pacer.release()
                self.navlog.wait_for("start version " + NEXT_VERSION, start=start, timeout=60)
                self.assert_app_folder(update.snapshot(self.next_folder))
                self.assertEqual(len(self.downloads(self.signed)), 1)
                # The package's bytes came through the proxy.
                relayed = sum(t.received for t in proxy.seen(ENDPOINT_HOST))
                self.assertGreaterEqual(relayed, len(self.signed.data), proxy.seen(ENDPOINT_HOST))
                self.assertGreater(relayed, before)
                self.assertEqual([t for t in proxy.seen() if t.method != "CONNECT"], [])
                wd.quit()

    def test_proxy_with_a_certificate_of_its_own_gets_no_check_through(self):
        for name, settings in (("desktop settings", self.desktop_settings),
                               ("environment", self.environment_only)):
            with self.subTest(name):
                self.sandbox.reset()
                self.service.forget()
                proxy = self.start_proxy(intercept=(ENDPOINT_HOST,))
                program = self.install_app()
                self.offer_package(self.signed)
                self.write_company_file(ORIGIN)
                start = len(self.navlog.messages())
                wd, log = self.start_under_webdriver(program, settings(proxy))
                # The dashboard itself comes through the same proxy, relayed.
                first = self.navlog.wait_for("seite fertig " + ORIGIN + "/", start=start)
                line = wait_until(lambda: STDERR_LINE.findall(log.read_text(errors="replace")),
                                  what="the line on stderr")
                endpoint = f"https://{ENDPOINT_HOST}{ENDPOINT_PATH}"
                self.assertRegex(line[0], "^" + re.escape(f"request to {endpoint} failed: ") +
                                 r".*\(through proxy http://127\.0\.0\.1:" + str(proxy.port) + r"\)$")
                [seen] = proxy.seen(ENDPOINT_HOST)
                self.assertTrue(seen.intercepted)
                self.assertEqual(seen.sent, 0, seen)  # the app hung up
                self.assertEqual(self.checks(), [])
                # The page loads again (a line after the first load's), still
                # without the bar.
                wd.refresh()
                self.navlog.wait_for("seite fertig " + ORIGIN + "/", start=first + 1)
                self.assertEqual(wd.find_all(update.BAR), [])
                wd.quit()


if __name__ == "__main__":
    if not os.environ.get("TAVO_DESKTOP_NEXT") and "TAVO_E2E_DIR" in os.environ:
        print("skipped: the build has no newer copy of the app (TAVO_DESKTOP_NEXT is empty)")
        raise SystemExit(77)
    harness.main(needs_app=True)
