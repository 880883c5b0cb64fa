"""Desktop notifications in the real window: a company page that asks gets
the permission at once, with no prompt, and its notification reaches the
desktop's notification service (a stand-in on the test's session bus) under
the app's name and desktop entry; a frame of another origin is refused;
clicking the notification brings the window to the front; with no
notification service nothing breaks. Without WebDriver: a window under
automation answers permission requests itself."""

import json
import subprocess

import harness
from dienst import html_response
from ereignisse import Ereignisse
from harness import APP_ID, WINDOW_TITLE, E2ETestCase, wait_until
from standin import StandIn

ORIGIN = "https://werkhof.tavo.test"
DASHBOARD = ORIGIN + "/"

# The button asks and shows; the frame from cdn.example tries the same on load.
PAGE = """<button id="los" autofocus>Los</button>
<iframe src="https://cdn.example/glocke.html"></iframe>
<script>
function zeigen(wer) {
  var n = new Notification(wer, {body: 'Nr. 4711'});
  n.onshow = function () { window.__report({event: 'gezeigt', wer: wer}); };
  n.onerror = function () { window.__report({event: 'fehler', wer: wer}); };
  n.onclick = function () { window.__report({event: 'geklickt', wer: wer}); };
}
document.getElementById('los').onclick = function () {
  Notification.requestPermission().then(function (p) {
    window.__report({event: 'erlaubnis', wert: p, jetzt: Notification.permission});
    zeigen('Neue Bestellung');
  });
};
</script>"""
FRAME = """<p>Glocke</p><script>
addEventListener('load', function () {
  var vorher = Notification.permission;
  Notification.requestPermission().then(function (p) {
    window.__report({event: 'rahmen', vorher: vorher, wert: p});
    var n = new Notification('Fremd', {body: 'aus dem Rahmen'});
    n.onshow = function () { window.__report({event: 'rahmen-gezeigt'}); };
    n.onerror = function () { window.__report({event: 'rahmen-fehler'}); };
  });
});
</script>"""


class Dienst(StandIn):
    """benachrichtigungsdienst.py: its Notify calls as they come."""

    def __init__(self, test: E2ETestCase):
        super().__init__(test, "benachrichtigungsdienst.py", [], "the stand-in notification service")

    def calls(self) -> list[dict]:
        return [json.loads(line) for line in self.lines if line.startswith("{")]

    def click(self, notification_id: int) -> None:
        self.send(f"click {notification_id}", f"clicked {notification_id}", "the click sent")


class Benachrichtigungen(E2ETestCase):
    def start_on_page(self, events: Ereignisse) -> str:
        self.service.route("werkhof.tavo.test", "/", html_response("Glocke", PAGE))
        self.service.route("cdn.example", "/glocke.html", html_response("Rahmen", FRAME, "frame-load"))
        self.write_company_file(ORIGIN)
        self.start_app(env=events.env())
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        return wait_until(harness.windows, what="the app's window")[0]

    def test_company_page_notifies_frame_refused_click_raises(self):
        dienst = Dienst(self)
        events = Ereignisse(self.sandbox.work / "ereignisse-benachrichtigung.txt")
        window = self.start_on_page(events)

        # The foreign frame: refused, nothing shown.
        frame = self.wait_for_report("cdn.example", "rahmen")
        self.assertNotEqual(frame["vorher"], "granted")
        self.assertNotEqual(frame["wert"], "granted")

        # The company page asks (the user pressed its button): granted, no prompt.
        harness.key("Return", window=window)
        answer = self.wait_for_report("werkhof.tavo.test", "erlaubnis")
        self.assertEqual((answer["wert"], answer["jetzt"]), ("granted", "granted"))
        self.wait_for_report("werkhof.tavo.test", "gezeigt")
        call = wait_until(dienst.calls, what="a Notify call")[0]
        self.assertEqual((call["app_name"], call["summary"], call["body"]),
                         (WINDOW_TITLE, "Neue Bestellung", "Nr. 4711"))
        self.assertEqual(call["hints"].get("desktop-entry"), APP_ID)
        self.assertIn("default", call["actions"])
        self.assertEqual([c["summary"] for c in dienst.calls()], ["Neue Bestellung"])
        self.assertEqual(self.service.reports(host="cdn.example", event="rahmen-gezeigt"), [])

        # Another window in front; the click brings the app's back.
        other = subprocess.Popen(["xmessage", "-geometry", "600x400+0+0", "-name", "vorne", "vorne"])
        self.addCleanup(other.kill)
        front = wait_until(lambda: harness.windows("vorne"), what="the other window")[0]
        harness.activate(front)
        wait_until(lambda: harness.active_window() == front, what="the other window in front")
        dienst.click(call["id"])
        events.wait_for("notification clicked")
        self.wait_for_report("werkhof.tavo.test", "geklickt")
        wait_until(lambda: harness.active_window() == window, what="the app's window in front")

    def test_without_a_notification_service_nothing_breaks(self):
        events = Ereignisse(self.sandbox.work / "ereignisse-ohne.txt")
        window = self.start_on_page(events)
        harness.key("Return", window=window)
        self.assertEqual(self.wait_for_report("werkhof.tavo.test", "erlaubnis")["wert"], "granted")
        events.wait_for_prefix("notification shown")
        # The window goes on working: a reload still arrives.
        start = len(self.navlog.messages())
        harness.key("ctrl+r", window=window)
        self.navlog.wait_for("seite fertig " + DASHBOARD, start=start)


if __name__ == "__main__":
    harness.main(needs_app=True)
