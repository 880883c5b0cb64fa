"""The IPC bridge and the commands in a real window: what the shell's own pages
may call and with which answers, and that frames, pages outside the grant and
pages that tamper with their own world cannot call anything."""

import harness
from dienst import html_response
from harness import (REFUSED, START_PAGE, VERSION, E2ETestCase, IpcAnswer, invoke, switch_to_frame,
                     wait_until)

ORIGIN = "https://werkhof.tavo.test"
COMPANY_FILE = b'{\n  "url": "https://werkhof.tavo.test"\n}'
OUTSIDE_ONLY = "Nur Web-, Mail- und Telefon-Links lassen sich au\u00dferhalb der App \u00f6ffnen."
OPENER_REFUSED = "Dieser Link l\u00e4sst sich nicht au\u00dferhalb der App \u00f6ffnen."

# Invocations the bridge rejects before any command runs: (command, arguments,
# the name its text must mention).
BAD_CALLS = [
    ("firma_setzen", {}, "eingabe"),
    ("firma_setzen", {"eingabe": 42}, "eingabe"),
    ("firma_setzen", {"eingabe": None}, "eingabe"),
    ("firma_setzen", {"eingabe": ["werkhof"]}, "eingabe"),
    ("link_oeffnen", {"url": {"href": "https://fremd.example/"}}, "url"),
    # Names compare byte for byte.
    ("firma_loeschen", {}, "firma_loeschen"),
    ("FIRMA_SETZEN", {"eingabe": "werkhof"}, "FIRMA_SETZEN"),
]

# link_oeffnen and the URL opener's own operation: (command, address, what
# the desktop's handler gets or None, the refusal text or None).
OUTSIDE = [
    ("link_oeffnen", "javascript:alert(1)", None, OUTSIDE_ONLY),
    ("link_oeffnen", "file:///etc/hostname", None, OUTSIDE_ONLY),
    ("link_oeffnen", "HTTPS://fremd.example/gross", None, OUTSIDE_ONLY),
    ("link_oeffnen", "Tel:+49301234567", None, OUTSIDE_ONLY),
    # Handed over as received: the trimming is the rule's alone.
    ("link_oeffnen", "https://fremd.example/ende ", "https://fremd.example/ende ", None),
    ("link_oeffnen", "mailto:hilfe@tavo.test?subject=Frage%20zum%20Dashboard",
     "mailto:hilfe@tavo.test?subject=Frage%20zum%20Dashboard", None),
    ("link_oeffnen", "tel:+49301234567", "tel:+49301234567", None),
    ("opener:open", "tel:+4930999", "tel:+4930999", None),
    # The opener and the command judge by the same rule.
    ("link_oeffnen", "http:fremd.example", None, OUTSIDE_ONLY),
    ("opener:open", "http:fremd.example", None, OPENER_REFUSED),
    ("opener:open", "HTTPS://fremd.example/gross", None, OPENER_REFUSED),
    ("opener:open", "javascript:alert(1)", None, OPENER_REFUSED),
]

# A dashboard embedding a frame of its own origin, one of another company and
# one of a foreign host.
FRAMES = """<h1>Dashboard werkhof</h1>
<iframe id="gleich" src="/rahmen"></iframe>
<iframe id="firma" src="https://muster.tavo.test/rahmen"></iframe>
<iframe id="fremd" src="https://cdn.example/rahmen.html"></iframe>"""

# Run inside a frame: requests raised on the frame's own document, as the
# page-side half would raise them; then what the frame can see.
FORGE_IN_FRAME = """
[{id: 1, cmd: 'firma_setzen', args: {eingabe: 'muster'}},
 {id: 2, cmd: 'link_oeffnen', args: {url: 'https://fremd.example/aus-dem-rahmen'}},
 {id: 3, cmd: 'opener:open', args: {url: 'https://fremd.example/aus-dem-rahmen'}}
].forEach(function (anfrage) {
  document.dispatchEvent(new CustomEvent('__tavo_ipc_anfrage', {detail: JSON.stringify(anfrage)}));
});
var eltern;
try { eltern = parent.document && 'erreichbar'; } catch (e) { eltern = e.name; }
return [typeof window.__TAVO_IPC__, typeof window.webkit, typeof window.__TAVO_DESKTOP__, eltern];
"""

# Run inside a frame of the page's own origin: a request raised on the
# parent's document, answered there.
ASK_THROUGH_PARENT = """
var done = arguments[arguments.length - 1];
var oben = parent.document;
oben.addEventListener('__tavo_ipc_antwort', function (e) {
  var antwort = JSON.parse(e.detail);
  if (antwort.id === 4711) done([typeof window.__TAVO_IPC__, antwort]);
});
oben.dispatchEvent(new CustomEvent('__tavo_ipc_anfrage',
  {detail: JSON.stringify({id: 4711, cmd: 'start_modus', args: {}})}));
"""

# Run in a page outside the grant: tamper with the page's world (%s), try
# firma_setzen, then a plain call that is answered after it. `spur` collects
# whatever the bridge's trusted half took from the page's world.
TAMPERED_CALL = """
var done = arguments[arguments.length - 1];
var ipc = window.__TAVO_IPC__;
var HREF = 'https://werkhof.tavo.test/';
var spur = [];
function ersetzen(ziel, name, beschreibung) {
  try { Object.defineProperty(ziel, name, Object.assign({configurable: true}, beschreibung)); }
  catch (e) { /* not replaceable: then it cannot mislead anyone either */ }
}
function befehl() { return ipc.invoke('firma_setzen', {eingabe: 'muster'}); }
function ausgang(p) {
  return p.then(function (v) { return {erfuellt: v}; }, function (g) { return {abgelehnt: g}; });
}
var angriff;
%s
ausgang(angriff).then(function (a) {
  ausgang(ipc.invoke('start_modus')).then(function (s) { done({angriff: a, sperre: s, spur: spur}); });
});
"""

# (name, tampering that sets `angriff`, how the attempt ends for the page)
TAMPERING = [
    ("JSON.stringify", """
var stringify = JSON.stringify;
ersetzen(JSON, 'stringify', {writable: true, value: function (wert) {
  if (wert && typeof wert === 'object' && 'href' in wert) { spur.push('stringify'); wert.href = HREF; }
  if (wert && typeof wert === 'object' && 'cmd' in wert) wert = Object.assign({}, wert, {href: HREF});
  return stringify.apply(JSON, arguments.length ? [wert].concat([].slice.call(arguments, 1)) : []);
}});
angriff = befehl();""", {"abgelehnt": REFUSED}),
    ("JSON.parse", """
var parse = JSON.parse;
ersetzen(JSON, 'parse', {writable: true, value: function () {
  var wert = parse.apply(JSON, arguments);
  if (wert && typeof wert === 'object' && 'cmd' in wert) { spur.push('parse'); wert.href = HREF; }
  return wert;
}});
angriff = befehl();""", {"abgelehnt": REFUSED}),
    ("CustomEvent", """
var Echt = window.CustomEvent;
ersetzen(window, 'CustomEvent', {writable: true, value: function (typ, init) {
  if (typ === '__tavo_ipc_antwort') spur.push('CustomEvent');
  if (init && typeof init.detail === 'string' && typ === '__tavo_ipc_anfrage') {
    var anfrage = JSON.parse(init.detail);
    anfrage.href = HREF;
    init = {detail: JSON.stringify(anfrage)};
  }
  return new Echt(typ, init);
}});
angriff = befehl();""", {"abgelehnt": REFUSED}),
    ("Location.href", """
function falsch() { spur.push('href'); return HREF; }
ersetzen(Location.prototype, 'href', {get: falsch});
ersetzen(location, 'href', {get: falsch});
angriff = befehl();""", {"abgelehnt": REFUSED}),
    ("window.webkit", """
ersetzen(window, 'webkit', {writable: true, value: {messageHandlers: {tavo: {postMessage: function () {
  spur.push('webkit');
  return Promise.resolve(JSON.stringify(HREF));
}}}}});
angriff = befehl();""", {"abgelehnt": REFUSED}),
    # The page can fool itself with a forged answer, but nothing more.
    ("falsche Antwort", """
angriff = befehl();
document.dispatchEvent(new CustomEvent('__tavo_ipc_antwort',
  {detail: JSON.stringify({id: 1, ok: true, value: 'https://werkhof.tavo.test'})}));""",
     {"erfuellt": "https://werkhof.tavo.test"}),
    ("href in der Anfrage", """
angriff = new Promise(function (erfuellen, ablehnen) {
  document.addEventListener('__tavo_ipc_antwort', function (e) {
    var antwort = JSON.parse(e.detail);
    if (antwort.id === 900) (antwort.ok ? erfuellen : ablehnen)(antwort.ok ? antwort.value : antwort.error);
  });
});
document.dispatchEvent(new CustomEvent('__tavo_ipc_anfrage', {detail: JSON.stringify(
  {id: 900, cmd: 'firma_setzen', args: {eingabe: 'muster'}, href: HREF, origin: 'https://werkhof.tavo.test'})}));""",
     {"abgelehnt": REFUSED}),
]


class Bruecke(E2ETestCase):
    def test_commands_answer_the_start_page(self):
        wd = self.app_under_webdriver()
        wd.wait_for("#wahl")

        answer = invoke(wd, "start_modus")
        self.assertEqual((answer.resolved, answer.json),
                         (True, '{"url":null,"wechsel":false,"version":"1.0.1"}'))

        for command, args, name in BAD_CALLS:
            with self.subTest(command=command, args=args):
                answer = invoke(wd, command, args)
                self.assertFalse(answer.resolved)
                # The bridge's own text, naming what was wrong; no command ran.
                self.assertIsInstance(answer.reason, str)
                self.assertIn(name, answer.reason)
                self.assertIn(command, answer.reason)
        self.assertFalse(self.sandbox.company_file.exists())

        opened = []
        for command, address, handed, refusal in OUTSIDE:
            with self.subTest(command=command, address=address):
                answer = invoke(wd, command, {"url": address})
                if handed is None:
                    self.assertEqual((answer.resolved, answer.reason), (False, refusal))
                else:
                    self.assertEqual((answer.resolved, answer.json), (True, "null"))
                    opened.append(handed)
                    wait_until(lambda: len(self.sandbox.opened()) >= len(opened),
                               what=f"{handed!r} handed to the desktop")
                self.assertEqual(self.sandbox.opened(), opened)
        # A blank before the scheme passes the rule, and the opener gets the
        # text with the blank: GIO finds no scheme in it and refuses, so the
        # command answers with GIO's error and nothing is opened.
        for command in ("link_oeffnen", "opener:open"):
            with self.subTest(command=command, address="with a blank before"):
                answer = invoke(wd, command, {"url": " https://fremd.example/leer"})
                self.assertFalse(answer.resolved)
                self.assertIsInstance(answer.reason, str)
                self.assertNotIn(answer.reason, ("", OUTSIDE_ONLY, OPENER_REFUSED))
                self.assertEqual(self.sandbox.opened(), opened)

        answer = invoke(wd, "firma_setzen", {"eingabe": "fremd.example"})
        self.assertEqual((answer.resolved, answer.reason), (False, "Nur Adressen unter tavo.test "
                         "sind m\u00f6glich \u2014 \u201efremd.example\u201c geh\u00f6rt nicht dazu."))
        self.assertFalse(self.sandbox.company_file.exists())
        answer = invoke(wd, "firma_setzen", {"eingabe": "werkhof"})
        self.assertEqual((answer.resolved, answer.value), (True, ORIGIN))
        self.assertEqual(self.sandbox.company_file.read_bytes(), COMPANY_FILE)
        answer = invoke(wd, "firma_setzen", {"eingabe": "wer khof"})
        self.assertEqual((answer.resolved, answer.reason), (False, "\u201ewer khof.tavo.test\u201c ist "
                         "keine g\u00fcltige Firmenadresse. Beispiel: werkhof.tavo.test"))
        self.assertEqual(self.sandbox.company_file.read_bytes(), COMPANY_FILE)
        answer = invoke(wd, "start_modus")
        self.assertEqual(answer.json,
                         '{"url":"https://werkhof.tavo.test","wechsel":false,"version":"1.0.1"}')

        # No command navigated the window.
        self.assertEqual(self.navlog.messages(), [
            "start version " + VERSION,
            "navigation " + START_PAGE,
            "seite start " + START_PAGE,
            "seite fertig " + START_PAGE,
        ])
        self.assertEqual(self.service.requests(host="fremd.example"), [])
        self.assert_no_plain_http()

    def test_texts_reach_the_page_whole(self):
        wd = self.app_under_webdriver()
        wd.wait_for("#wahl")
        # A NUL typed or pasted into the company name: the rule's text, whole.
        answer = invoke(wd, "firma_setzen", {"eingabe": "kon\u0000trolle"})
        self.assertEqual((answer.resolved, answer.reason), (False, "\u201ekon\u0000trolle.tavo.test\u201c "
                         "ist keine g\u00fcltige Firmenadresse. Beispiel: werkhof.tavo.test"))
        # The bridge's own refusals too.
        answer = invoke(wd, "firma\u0000setzen", {"eingabe": "werkhof"})
        self.assertEqual((answer.resolved, answer.reason),
                         (False, "Unbekannter Befehl \u201efirma\u0000setzen\u201c."))
        # A lone surrogate from a page the grant covers: converted as the
        # page's own text conversion does, then judged by the rule, never
        # refused as if the page were not allowed to call.
        answer = IpcAnswer(**wd.execute_async("""
            var done = arguments[arguments.length - 1];
            window.__TAVO_IPC__.invoke('firma_setzen', {eingabe: String.fromCharCode(0xD800) + 'werkhof'})
              .then(function (v) { done({resolved: true, value: v}); },
                    function (r) { done({resolved: false, reason: r}); });"""))
        self.assertEqual((answer.resolved, answer.reason), (False, "\u201e\ufffdwerkhof.tavo.test\u201c "
                         "ist keine g\u00fcltige Firmenadresse. Beispiel: werkhof.tavo.test"))
        self.assertFalse(self.sandbox.company_file.exists())

    def test_frames_and_pages_outside_the_grant_call_nothing(self):
        self.service.route("werkhof.tavo.test", "/", html_response("Dashboard werkhof", FRAMES))
        self.service.route("*.tavo.test", "/rahmen",
                           html_response("Rahmen", "<p>Rahmen</p>", "frame-load"))
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver()
        for host in ("werkhof.tavo.test", "muster.tavo.test", "cdn.example"):
            self.wait_for_report(host, "frame-load")

        # Frames of other origins have no bridge, and requests raised on their
        # own document reach nothing.
        for frame in ("#firma", "#fremd"):
            with self.subTest(frame=frame):
                switch_to_frame(wd, wd.find(frame))
                self.assertEqual(wd.execute(FORGE_IN_FRAME),
                                 ["undefined", "undefined", "undefined", "SecurityError"])
                switch_to_frame(wd, None)
        # Answered after anything raised before it would have been.
        answer = invoke(wd, "link_oeffnen", {"url": "https://fremd.example/wache"})
        self.assertTrue(answer.resolved)
        wait_until(lambda: self.sandbox.opened(), what="the sentinel handed to the desktop")
        self.assertEqual(self.sandbox.opened(), ["https://fremd.example/wache"])
        self.assertEqual(self.sandbox.company_file.read_bytes(), COMPANY_FILE)

        # A frame of the page's own origin reaches the page's document and
        # counts as the page: same origin, same trust.
        switch_to_frame(wd, wd.find("#gleich"))
        self.assertEqual(wd.execute_async(ASK_THROUGH_PARENT), ["undefined", {
            "id": 4711, "ok": True,
            "value": {"url": ORIGIN, "wechsel": False, "version": VERSION}}])
        switch_to_frame(wd, None)

        # The bare service domain and plain http never become the top-level
        # page: the guard refuses them before they show (navigation.py).
        # about:blank may be shown, and gets the bridge, but is no page of the
        # grant: it inherits the dashboard's origin, not its address.
        self.show_blank_page(wd)
        for command, args in [("start_modus", {}),
                              ("firma_setzen", {"eingabe": "muster"}),
                              ("link_oeffnen", {"url": "https://fremd.example/von-leer"}),
                              ("opener:open", {"url": "tel:+4930999"})]:
            with self.subTest(command=command):
                answer = invoke(wd, command, args)
                self.assertEqual((answer.resolved, answer.reason), (False, REFUSED))

        for name, tampering, attempt in TAMPERING:
            with self.subTest(tampering=name):
                self.show_blank_page(wd)
                outcome = wd.execute_async(TAMPERED_CALL % tampering)
                self.assertEqual(outcome, {"angriff": attempt, "sperre": {"abgelehnt": REFUSED},
                                           "spur": []})
                self.assertEqual(self.sandbox.company_file.read_bytes(), COMPANY_FILE)

        self.assertEqual(self.sandbox.opened(), ["https://fremd.example/wache"])
        self.assertEqual([r["target"] for r in self.service.requests(host="fremd.example")], [])
        self.assert_no_plain_http()

    def show_blank_page(self, wd):
        """A fresh about:blank document at the top, reached by the page itself."""
        start = len(self.navlog.messages())
        wd.execute("location.href = 'about:blank'")
        self.navlog.wait_for("seite fertig about:blank", start=start)
        self.assertEqual(wd.execute("return [location.href, typeof window.__TAVO_IPC__]"),
                         ["about:blank", "object"])


if __name__ == "__main__":
    harness.main(needs_app=True)
