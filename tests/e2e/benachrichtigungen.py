"""Desktop notifications in the real window: a company page may show them
without asking and they reach the desktop's notification service (a stand-in
on the test's session bus) under the app's name and desktop entry; a frame of
another origin is refused; clicking one brings the window to the front; with
no notification service nothing breaks."""

import json
import subprocess
import sys
import threading
from pathlib import Path

import harness
from ereignisse import Ereignisse
from harness import APP_ID, WINDOW_TITLE, E2ETestCase, wait_until

ORIGIN = "https://werkhof.tavo.test"
DASHBOARD = ORIGIN + "/"

# Shows a notification; answers how the page heard of it.
SHOW = """
var done = arguments[arguments.length - 1];
try {
  var n = new Notification(arguments[0], {body: arguments[1]});
  n.onshow = function () { done('show'); };
  n.onerror = function () { done('error'); };
  n.onclick = function () { window.__geklickt = true; };
  setTimeout(function () { done('nothing'); }, 3000);
} catch (e) { done('exception ' + e); }
"""
REQUEST = """
var done = arguments[arguments.length - 1];
Notification.requestPermission().then(done, function (e) { done('rejected ' + e); });
"""


class Dienst:
    """benachrichtigungsdienst.py: its Notify calls as they come."""

    def __init__(self, test: E2ETestCase):
        script = Path(__file__).with_name("benachrichtigungsdienst.py")
        self.proc = subprocess.Popen([sys.executable, str(script)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        test.addCleanup(self.stop)
        self.lines: list[str] = []
        threading.Thread(target=self._read, daemon=True).start()
        wait_until(lambda: "ready" in self.lines, what="the stand-in notification service")

    def _read(self) -> None:
        for line in self.proc.stdout:
            self.lines.append(line.strip())

    def calls(self) -> list[dict]:
        return [json.loads(line) for line in self.lines if line.startswith("{")]

    def click(self, notification_id: int) -> None:
        self.proc.stdin.write(f"click {notification_id}\n")
        self.proc.stdin.flush()
        wait_until(lambda: f"clicked {notification_id}" in self.lines, what="the click sent")

    def stop(self) -> None:
        self.proc.kill()
        self.proc.wait()


class Benachrichtigungen(E2ETestCase):
    def start_on_dashboard(self, events: Ereignisse):
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver(env=events.env())
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        wd.set_script_timeout(10000)
        return wd

    def test_company_page_notifies_and_a_click_raises_the_window(self):
        dienst = Dienst(self)
        events = Ereignisse(self.sandbox.work / "ereignisse-benachrichtigung.txt")
        wd = self.start_on_dashboard(events)
        # Granted from the start, and asking again keeps it: no prompt.
        self.assertEqual(wd.execute("return Notification.permission"), "granted")
        self.assertEqual(wd.execute_async(REQUEST), "granted")

        self.assertEqual(wd.execute_async(SHOW, "Neue Bestellung", "Nr. 4711"), "show")
        call = wait_until(dienst.calls, what="a Notify call")[0]
        self.assertEqual((call["app_name"], call["summary"], call["body"]),
                         (WINDOW_TITLE, "Neue Bestellung", "Nr. 4711"))
        self.assertEqual(call["hints"].get("desktop-entry"), APP_ID)
        self.assertIn("default", call["actions"])

        # Another window in front; the click brings the app's back.
        window = wait_until(harness.windows, what="the app's window")[0]
        other = subprocess.Popen(["xmessage", "-geometry", "600x400+0+0", "-name", "vorne", "vorne"])
        self.addCleanup(other.kill)
        front = wait_until(lambda: harness.windows("vorne"), what="the other window")[0]
        harness.activate(front)
        wait_until(lambda: harness.active_window() == front, what="the other window in front")
        dienst.click(call["id"])
        events.wait_for("notification clicked")
        wait_until(lambda: harness.active_window() == window, what="the app's window in front")
        self.assertTrue(wd.execute("return window.__geklickt === true"))

    def test_foreign_frame_is_refused(self):
        dienst = Dienst(self)
        events = Ereignisse(self.sandbox.work / "ereignisse-rahmen.txt")
        wd = self.start_on_dashboard(events)
        harness.switch_to_frame(wd, wd.find("#rahmen"))
        self.assertEqual(wd.execute("return location.origin"), "https://cdn.example")
        self.assertNotEqual(wd.execute("return Notification.permission"), "granted")
        self.assertNotEqual(wd.execute_async(REQUEST), "granted")
        self.assertNotEqual(wd.execute_async(SHOW, "Fremd", "aus dem Rahmen"), "show")
        self.assertNotEqual(wd.execute("return Notification.permission"), "granted")
        # The page itself still may, after the frame asked.
        harness.switch_to_frame(wd, None)
        self.assertEqual(wd.execute("return Notification.permission"), "granted")
        self.assertEqual(wd.execute_async(SHOW, "Eigen", "aus der Seite"), "show")
        wait_until(dienst.calls, what="the page's Notify call")
        self.assertEqual([c["summary"] for c in dienst.calls()], ["Eigen"])

    def test_foreign_page_is_refused(self):
        # A foreign page never is the window's, but its origin must not be
        # granted either should one ever get there: the Start Page is not.
        events = Ereignisse(self.sandbox.work / "ereignisse-start.txt")
        wd = self.app_under_webdriver(env=events.env())
        wait_until(lambda: wd.current_url() == harness.START_PAGE, what="the Start Page")
        wd.set_script_timeout(10000)
        self.assertNotEqual(wd.execute("return typeof Notification === 'undefined' ? 'none' : "
                                       "Notification.permission"), "granted")

    def test_without_a_notification_service_nothing_breaks(self):
        events = Ereignisse(self.sandbox.work / "ereignisse-ohne.txt")
        app_wd = self.start_on_dashboard(events)
        app_wd.execute_async(SHOW, "Ins Leere", "niemand hört zu")
        # The window goes on working: a navigation still arrives.
        app_wd.find("#unterseite").click()
        self.navlog.wait_for("seite fertig " + ORIGIN + "/seite/zwei")
        self.assertEqual(app_wd.execute("return 1 + 1"), 2)


if __name__ == "__main__":
    harness.main(needs_app=True)
