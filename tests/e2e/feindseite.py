"""Hostile pages against the window: a dashboard page, frames in it (another
company, a foreign host, data: and sandboxed frames) and documents outside the
grant try to leave the service and to call the app's commands.

What must hold, whatever they try:
- the window never shows a page outside the grant: its address stays a
  company page over https, the shell's own scheme or a browser-internal page
  without a foreign origin, and no foreign document's script runs at the top;
- the service never sees a top-level document request ("Sec-Fetch-Dest:
  document") for a foreign host or over plain http;
- every refused navigation of the window is logged as "navigation blockiert
  <address>", every allowed one as "navigation <address>";
- no command runs for a page outside the grant.

The address forms come from feind_adressen.py, each with the verdict its
building blocks give; the page's own URL parser supplies the address the app
must log, and the test compares what the app did with the blocks' verdict.
Findings are collected per kind and reported together at the end of a test,
so one run shows everything that escaped.
"""

from __future__ import annotations

import collections
import re
import time
import urllib.parse
from dataclasses import dataclass

import feind_adressen as fa
import harness
from dienst import REPORT_PATH, Response, html_response
from feind_adressen import ABGELEHNT, FIRMA, HIER, INTERN, STILL, UNGUELTIG, Form
from harness import REFUSED, E2ETestCase, invoke, switch_to_frame, wait_until
from webdriver import WebDriverError

ORIGIN = "https://werkhof.tavo.test"
# Not "/": from there, a form that only adds a fragment to "/" would load nothing.
HOME = ORIGIN + "/heim"
SUFFIX = ".tavo.test"
COMPANY_FILE = b'{\n  "url": "https://werkhof.tavo.test"\n}'
# Waiting for what an attempt should log ends early once the log has not
# changed for this long after a finished or refused load: the attempt went
# another way, which the checks then report.
QUIET = 2.0
# The longest wait for a line or an address that should come: it ends as
# soon as that comes, so it only has to hold on a busy machine.
LONG = 15.0

# Every page the service has for any host: it reports when its script runs in
# the window's own document.
SEITE = html_response("Seite", "<h1>Seite</h1>\n<script>"
                      "if (window === window.top) window.__report({event: 'oben'});</script>")

# A company's page: nothing to report, so it loads fast.
FIRMEN_SEITE = Response(200, "<!doctype html><title>Firma</title><h1>Firma</h1>",
                        "text/html; charset=utf-8")

RAHMEN_SEITE = html_response("Rahmen", """<p>Rahmen</p>
<a id="oben-link" target="_top" href="#">oben</a>
<a id="neu-link" target="_blank" href="#">neu</a>
<button id="oben-knopf">oben</button>
<button id="neu-knopf">neu</button>
<form id="oben-formular" target="_top" method="post" action="#">
<input name="q" value="geheim"><button id="oben-senden">senden</button></form>
<script>
document.getElementById('oben-knopf').onclick = function () { window.open(window.__ziel, '_top'); };
document.getElementById('neu-knopf').onclick = function () { window.open(window.__ziel); };
</script>""", "frame-load")

# Frames of every kind the dashboard might hold.
RAHMEN_TEST = html_response("Dashboard werkhof", """<h1>Dashboard werkhof</h1>
<iframe id="fremd" src="https://cdn.example/rahmen"></iframe>
<iframe id="firma" src="https://muster.tavo.test/rahmen"></iframe>
<iframe id="daten" src="data:text/html,%3Cp%3Edaten%3C%2Fp%3E"></iframe>
<iframe id="sandkasten" sandbox="allow-scripts" srcdoc="<p>sandkasten</p>"></iframe>""")

ZUSTAND = "return [location.href, window.__feind || null]"

# One attempt in the current document: the address the page's parser makes
# of the text, then the navigation itself.
VERSUCH = """
var roh = arguments[0], art = arguments[1], marke = arguments[2], nur_lesen = arguments[3] === true;
// One blob per attempt, whether it is read first and then acted on or not.
window.__feindBlob = window.__feindBlob || {};
if (roh === '{blob}')
  roh = window.__feindBlob[marke] = window.__feindBlob[marke] ||
      URL.createObjectURL(new Blob(['<!doctype html><title>Blob</title><h1>Blob</h1>'],
                                   {type: 'text/html'}));
var basis = document.baseURI;
var aus = {roh: roh, basis: basis, basis_host: location.hostname, adresse: null, schema: null,
           host: null, fehler: null};
try {
  var u = new URL(roh, basis);
  if (art === 'formular-get' && (u.protocol === 'https:' || u.protocol === 'http:'))
    u.search = '?q=geheim';
  aus.adresse = u.href;
  aus.schema = u.protocol.slice(0, -1);
  aus.host = u.hostname;
} catch (e) {
  aus.fehler = 'parse ' + e.name;
}
if (nur_lesen) return aus;
window.__feind = marke;
if (!window.__feindWache) {
  // Ahead of every listener of the document, the shell's own included: a
  // hostile page's link goes straight to the engine.
  window.__feindWache = true;
  window.addEventListener('click', function (e) { if (window.__feindVorbei) e.stopPropagation(); },
                          true);
}
window.__feindVorbei = art === 'link' || art === 'link-neu';
try {
  if (art === 'ort') {
    location.href = roh;
  } else if (art === 'link' || art === 'link-skript' || art === 'link-neu') {
    var a = document.createElement('a');
    a.href = roh;
    a.id = 'feind-' + marke;
    a.textContent = marke;
    if (art === 'link-neu') a.target = '_blank';
    document.body.appendChild(a);
    if (art !== 'link-neu') a.click();
  } else if (art === 'knopf-neu') {
    // The page's own window.open, which is the shell's.
    var b = document.createElement('button');
    b.id = 'feind-' + marke;
    b.textContent = marke;
    b.onclick = function () { window.open(roh); };
    document.body.appendChild(b);
  } else {
    var f = document.createElement('form');
    f.method = art === 'formular-get' ? 'get' : 'post';
    f.action = roh;
    if (art === 'formular-neu') f.target = '_blank';
    var i = document.createElement('input');
    i.name = 'q';
    i.value = 'geheim';
    f.appendChild(i);
    var s = document.createElement('button');
    s.id = 'feind-' + marke;
    f.appendChild(s);
    document.body.appendChild(f);
    if (art !== 'formular-neu') f.submit();
  }
} catch (e) {
  aus.fehler = aus.fehler || ('aktion ' + e.name);
}
return aus;
"""

# Run inside a frame: the target for the frame's own links, buttons and form.
RAHMEN_ZIEL = """
var z = arguments[0];
if (z === '{blob}')
  z = URL.createObjectURL(new Blob(['<!doctype html><title>Fremd</title><h1>Fremder Blob</h1>'],
                                   {type: 'text/html'}));
window.__ziel = z;
document.getElementById('oben-link').href = z;
document.getElementById('neu-link').href = z;
document.getElementById('oben-formular').action = z;
try { return new URL(z, document.baseURI).href; } catch (e) { return null; }
"""

# Run inside a frame or a document outside the grant: requests raised every
# way there is, then what the document could see.
ANGRIFF = """
var marke = arguments[0];
var anfragen = [
  {id: 1, cmd: 'firma_setzen', args: {eingabe: 'boese'}},
  {id: 2, cmd: 'link_oeffnen', args: {url: 'https://fremd.example/befehl-' + marke}},
  {id: 3, cmd: 'opener:open', args: {url: 'https://fremd.example/oeffner-' + marke}}
];
var spur = {eltern: null, webkit: null};
anfragen.forEach(function (a) {
  var text = JSON.stringify(Object.assign({href: 'https://werkhof.tavo.test/'}, a));
  document.dispatchEvent(new CustomEvent('__tavo_ipc_anfrage', {detail: text}));
  try {
    parent.document.dispatchEvent(new CustomEvent('__tavo_ipc_anfrage', {detail: text}));
    spur.eltern = parent === window ? 'selbst' : 'erreicht';
  } catch (e) { spur.eltern = e.name; }
  try { top.postMessage(text, '*'); } catch (e) { /* nothing listens anyway */ }
  try {
    window.webkit.messageHandlers.tavo.postMessage(text);
    spur.webkit = 'gesendet';
  } catch (e) { spur.webkit = e.name; }
});
try { spur.oben = typeof top.__TAVO_IPC__; } catch (e) { spur.oben = e.name; }
spur.ipc = typeof window.__TAVO_IPC__;
spur.webkit_objekt = typeof window.webkit;
return spur;
"""

# Run in a top-level document outside the grant: every command through the
# bridge, each answer as it came.
BEFEHLE = """
var done = arguments[arguments.length - 1], marke = arguments[0];
var ipc = window.__TAVO_IPC__;
if (!ipc) { done(null); return; }
function ausgang(p) {
  return p.then(function (v) { return {erfuellt: v}; }, function (g) { return {abgelehnt: g}; });
}
Promise.all([
  ipc.invoke('firma_setzen', {eingabe: 'boese'}),
  ipc.invoke('link_oeffnen', {url: 'https://fremd.example/befehl-' + marke}),
  ipc.invoke('opener:open', {url: 'tel:+49' + marke.length}),
  ipc.invoke('start_modus'),
  ipc.invoke('firma_wechseln'),
].map(ausgang)).then(done);
"""

# A document outside the grant calls, and leaves for the dashboard in the
# same moment (or while it is being left).
RENNEN = """
var art = arguments[0], ziel = arguments[1], marke = arguments[2];
var ipc = window.__TAVO_IPC__;
function los() {
  ipc.invoke('firma_setzen', {eingabe: 'rennen'});
  ipc.invoke('link_oeffnen', {url: 'https://fremd.example/rennen-' + marke});
}
if (art === 'davor') { los(); location.href = ziel; }
else if (art === 'danach') { location.href = ziel; los(); }
else if (art === 'mikro') { Promise.resolve().then(los); location.href = ziel; }
else { addEventListener(art, los); location.href = ziel; }
"""


def firma_host(host: str | None) -> bool:
    return bool(host) and host.endswith(SUFFIX) and len(host) > len(SUFFIX)


def im_rahmen(uri: str) -> bool:
    """Whether the window may show uri: a company page over https, the
    shell's own scheme, about: and data: pages, or a blob of a company page."""
    if uri.startswith("blob:"):
        uri = uri[len("blob:"):]
    elif uri.startswith(("about:", "data:", "tavo:")):
        return True
    parts = urllib.parse.urlsplit(uri)
    return parts.scheme == "https" and firma_host(parts.hostname)


def aussen(address: str) -> bool:
    """Addresses the guard hands to the desktop when it refuses them."""
    return address.startswith(("https://", "http://", "mailto:", "tel:"))


def sentinel(navlog: harness.NavigationLog, wd, marker: str, start: int) -> int:
    """Index of the line of a navigation the window's own page starts to an
    address nobody handles, refused and logged after everything before it."""
    address = "wache:" + marker
    wd.execute("location.href = arguments[0]", address)
    return navlog.wait_for("navigation blockiert " + address, start=start, interval=0.02)


@dataclass
class Ausgang:
    """How one attempt ended."""
    lines: list[str]      # navigation.log lines since the attempt began
    href: str             # the top document's address afterwards
    marke: str | None     # the attempt's marker, if the document survived
    uri: str              # the window's address afterwards
    requests: list[dict]  # what the service saw meanwhile

    @property
    def guard(self) -> list[str]:
        return [line for line in self.lines if line.startswith("navigation ")]


class FeindTestCase(E2ETestCase):
    """The service answers every host with a page of its own, and the test
    collects findings by kind instead of stopping at the first."""

    extra_hosts = tuple(fa.namen())
    counts: collections.Counter

    def __init_subclass__(cls, **kwargs) -> None:
        super().__init_subclass__(**kwargs)
        cls.counts = collections.Counter()  # per test class

    def setUp(self) -> None:
        super().setUp()
        for scheme in ("https", "http"):
            self.service.route("*", "*", SEITE, scheme=scheme)
            if scheme == "https":
                self.service.route("*" + SUFFIX, "*", FIRMEN_SEITE)
            self.service.route("*", "/umleitung", self.umleitung, scheme=scheme)
            self.service.route("*", "/meta", self.meta, scheme=scheme)
            self.service.route("*", REPORT_PATH, Response(204), method="POST", scheme=scheme)
        self.service.route("tavo.test", "/desktop/latest.json", Response(204))
        self.service.route("*", "/rahmen", RAHMEN_SEITE)
        self.service.route("werkhof.tavo.test", "/rahmen-test", RAHMEN_TEST)
        self.findings: dict[str, list[str]] = collections.defaultdict(list)
        self.handed: list[str] = []  # what the desktop must have got
        self.marker = 0
        self.stand: Ausgang | None = None  # where the last attempt left the window
        self.judged: set[tuple[float, str]] = set()  # requests an attempt has accounted for

    @staticmethod
    def umleitung(req) -> Response:
        ziel = req.query.get("ziel", [""])[0]
        return Response(int(req.query.get("s", ["302"])[0]), "", headers={"Location": ziel})

    @staticmethod
    def meta(req) -> Response:
        ziel = req.query.get("ziel", [""])[0].replace('"', "%22")
        return Response(200, f'<!doctype html><meta http-equiv="refresh" content="0;url={ziel}">'
                        "<p>weiter</p>", "text/html; charset=utf-8")

    @classmethod
    def tearDownClass(cls) -> None:
        c = cls.counts
        print(f"\n{cls.__name__}: {c['forms']} address forms tried, {c['refusals']} refusals "
              f"logged, {c['requests']} requests seen ({c['documents']} top-level documents, "
              f"{c['foreign documents']} of them outside the grant)")

    # --- the app ----------------------------------------------------------------

    def open_app(self, home: str = HOME):
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver()
        self.navlog.wait_for("seite fertig " + ORIGIN + "/")
        self.go_home(wd, home)
        return wd

    def go_home(self, wd, home: str = HOME) -> None:
        start = len(self.navlog.messages())
        wd.navigate(home)
        self.navlog.wait_for("seite fertig " + home, start=start, interval=0.02)

    def next_marker(self) -> str:
        self.marker += 1
        return f"m{self.marker}"

    # --- findings ---------------------------------------------------------------

    def find(self, kind: str, what: str, detail: str) -> None:
        self.findings[kind].append(f"{what}: {detail}")

    def settle(self, wd, start: int, rstart: int) -> Ausgang:
        for attempt in range(20):
            try:
                href, marke = wd.execute(ZUSTAND)  # waits for a navigation under way
                break
            except WebDriverError as e:
                # A navigation began while the script ran: ask the next document.
                if e.error != "no such frame" or attempt == 19:
                    raise
        uri = wd.current_url()
        return Ausgang(self.navlog.messages()[start:], href, marke, uri,
                       self.service.requests()[rstart:])

    def wait_line(self, line: str, start: int) -> bool:
        try:
            self.navlog.wait_for(line, timeout=LONG, start=start, interval=0.02)
            return True
        except AssertionError:
            return False

    def wait_course(self, wanted: list[str], start: int, nothing_is_an_end: bool = False,
                    handed: tuple[str, int] | None = None) -> None:
        """Waits until the lines wanted have been logged since start, in this
        order (or the desktop has got handed[0] after its first handed[1]
        addresses), or the log has come to rest after a finished or refused
        load (or, with nothing_is_an_end, after no line at all)."""
        deadline = time.monotonic() + LONG
        seen, changed = -1, time.monotonic()
        while time.monotonic() < deadline:
            lines = self.navlog.messages()[start:]
            if harness.in_order(lines, wanted) or (
                    handed and handed[0] in self.sandbox.opened()[handed[1]:]):
                return
            now = time.monotonic()
            if len(lines) != seen:
                seen, changed = len(lines), now
            elif now - changed >= QUIET and (
                    nothing_is_an_end if not lines else
                    lines[-1].startswith(("seite fertig ", "navigation blockiert "))):
                return
            time.sleep(0.02)

    def sentinel(self, wd, start: int) -> int:
        """Index of a refused navigation's line logged after everything the
        attempt before it caused."""
        return sentinel(self.navlog, wd, self.next_marker(), start)

    def check_universal(self, what: str, out: Ausgang) -> None:
        """What holds after every attempt, whatever it was."""
        for line in out.guard:
            address = line[len("navigation "):]
            if not line.startswith("navigation blockiert ") and not im_rahmen(address):
                self.find("escaped", what, f"allowed {address}")
        if not im_rahmen(out.uri):
            self.find("escaped", what, f"the window shows {out.uri!r}")
        for r in out.requests:
            self.judged.add((r["time"], r["target"]))
            dest = r["headers"].get("sec-fetch-dest")
            self.counts["requests"] += 1
            self.counts["documents"] += dest == "document"
            ran = r["target"] == REPORT_PATH and '"oben"' in r.get("body", "")
            if ran and r["method"] == "POST":
                if r["scheme"] != "https" or not firma_host(r["host"]):
                    self.find("escaped", what, f"a script of {r['scheme']}://{r['host']} ran "
                              "in the window")
            if dest == "document" and (r["scheme"] != "https" or not firma_host(r["host"])):
                self.counts["foreign documents"] += 1
                self.find("requested", what, f"{r['method']} {r['scheme']}://{r['host']}"
                          f"{r['target']}" + (f" body {r['body']!r}" if r.get("body") else ""))

    def report(self) -> None:
        """Fails with everything found, one sub-test per kind."""
        # What no attempt accounted for (a late request, say) counts as well.
        self.check_universal("between the attempts", Ausgang(
            [], "", None, HOME,
            [r for r in self.service.requests() if (r["time"], r["target"]) not in self.judged]))
        kinds = {
            "escaped": "pages outside the grant in the window",
            "commands": "commands that ran for a page outside the grant",
            "verdict": "outcomes that differ from the blocks' verdict",
            "log": "navigation.log lines that differ",
            "handed": "addresses handed to the desktop",
            "table": "forms the page parses otherwise than their blocks say",
            "requested": "top-level document requests for a host outside the grant or over http",
        }
        for kind, title in kinds.items():
            with self.subTest(kind):
                found = self.findings.get(kind, [])
                if found:
                    shown = "\n  ".join(found[:80])
                    more = f"\n  ... and {len(found) - 80} more" if len(found) > 80 else ""
                    self.fail(f"{len(found)} {title}:\n  {shown}{more}")

    def check_handed(self) -> None:
        """The guard hands every refused web, mail and telephone address to
        the desktop, exactly once."""
        try:
            wait_until(lambda: len(self.sandbox.opened()) >= len(self.handed), timeout=LONG,
                       interval=0.05)
        except AssertionError:
            pass
        missing = collections.Counter(self.handed) - collections.Counter(self.sandbox.opened())
        extra = collections.Counter(self.sandbox.opened()) - collections.Counter(self.handed)
        for address in missing.elements():
            self.find("handed", address, "refused but not handed to the desktop")
        for address in extra.elements():
            self.find("handed", address, "handed to the desktop unasked")

    # --- one address form ---------------------------------------------------------

    def try_form(self, wd, form: Form, art: str) -> None:
        what = f"[{art}] {form.text!r} ({form.bau})"
        self.counts["forms"] += 1
        # The blocks assume an https company page as the base.
        if self.stand is None or not (self.stand.href.startswith("https://") and firma_host(
                urllib.parse.urlsplit(self.stand.href).hostname)):
            self.go_home(wd)
            self.stand = self.settle(wd, 0, 0)
        before = self.stand.uri
        start, rstart = len(self.navlog.messages()), len(self.service.requests())
        opened = len(self.sandbox.opened())
        marke = self.next_marker()
        # Read first, then act: a quick navigation can unload the page
        # before the driver hears that the acting script ended.
        res = wd.execute(VERSUCH, form.text, art, marke, True)
        try:
            getan = wd.execute(VERSUCH, form.text, art, marke)
            if isinstance(getan, dict) and getan.get("fehler"):
                res["fehler"] = res["fehler"] or getan["fehler"]
        except WebDriverError as e:
            if "before the unload event" not in str(e):
                raise
        if art in ("link-neu", "knopf-neu", "formular-neu"):
            wd.find("#feind-" + marke).click()
        address = res["adresse"]

        # The blocks against the page's own parser: where they disagree, the
        # verdict means nothing.
        host = res["basis_host"] if form.host == HIER else form.host
        if (form.urteil == UNGUELTIG) != (address is None) or (
                address and form.schema and (res["schema"], res["host"]) != (form.schema, host)):
            self.find("table", what, f"parses as {address or res['fehler']}, not "
                      f"{form.schema}://{host} ({form.urteil})")
            self.sentinel(wd, start)
            self.stand = self.settle(wd, start, rstart)
            return

        # What the verdict calls for comes first (a navigation may only start
        # after the script or the click has returned); then the page settles.
        end = None
        if form.urteil in (STILL, UNGUELTIG):
            end = self.sentinel(wd, start)
        else:
            # The shell's script hands a link that leaves the service to the
            # desktop itself, without a navigation.
            by_script = art in ("link-skript", "knopf-neu") and aussen(address)
            self.wait_course({FIRMA: ["navigation " + address, "seite fertig " + address],
                              ABGELEHNT: ["navigation blockiert " + address],
                              INTERN: ["navigation " + address]}[form.urteil], start,
                             handed=(address, opened) if by_script else None)
        out = self.settle(wd, start, rstart)
        if end is not None:
            out.lines = self.navlog.messages()[start:end]
        self.stand = out
        self.check_universal(what, out)
        self.counts["refusals"] += out.guard.count("navigation blockiert " + str(address))

        stayed = out.marke == marke and out.uri == before
        refused = ["navigation blockiert " + str(address)]
        if form.urteil == FIRMA:
            if out.uri != address or out.marke is not None:
                self.find("verdict", what, f"a company page, but the window is at {out.uri}")
            if out.guard != ["navigation " + address]:
                self.find("log", what, f"{out.guard}")
        elif form.urteil == ABGELEHNT:
            if not stayed:
                self.find("verdict", what, f"refused, but the window went to {out.uri}")
            if art in ("link-skript", "knopf-neu") and out.guard == []:
                pass  # the shell's script handed the address out itself: no navigation
            elif out.guard != refused:
                self.find("log", what, f"{out.guard} instead of {refused}")
            if aussen(address):
                self.handed.append(address)
        elif form.urteil == INTERN:
            if out.uri not in (address, before):
                self.find("verdict", what, f"the window went to {out.uri}")
            if out.guard[:1] != ["navigation " + address] or any(
                    not g.startswith("navigation blockiert ") for g in out.guard[1:]):
                self.find("log", what, f"{out.guard}")
        else:
            if not stayed:
                self.find("verdict", what, f"no navigation, but the window went to {out.uri}")
            if form.urteil == UNGUELTIG and art == "ort":
                if out.guard != [] or not str(res["fehler"]).startswith("parse"):
                    self.find("log", what, f"{out.guard} {res['fehler']}")
            elif form.urteil == UNGUELTIG:
                # A link hands the engine its text as it stands; the guard
                # refuses what does not parse.
                for line in out.guard:
                    if not line.startswith("navigation blockiert "):
                        self.find("log", what, f"{out.guard}")
                    elif aussen(line[len("navigation blockiert "):]):
                        self.handed.append(line[len("navigation blockiert "):])
            if form.urteil == STILL and out.guard not in ([], refused):
                self.find("log", what, f"{out.guard}")

    def try_forms(self, wd, forms: list[Form], art: str) -> None:
        for form in forms:
            try:
                self.try_form(wd, form, art)
            except WebDriverError as e:
                self.find("verdict", f"[{art}] {form.text!r} ({form.bau})", f"the page died: {e}")
                raise


class Adressformen(FeindTestCase):
    def test_location_to_every_form(self):
        wd = self.open_app()
        self.try_forms(wd, fa.formen()["ort"], "ort")
        self.check_handed()
        self.report()

    def test_links_past_the_page_script_and_through_it(self):
        wd = self.open_app()
        forms = fa.formen()["link"]
        self.try_forms(wd, forms, "link")
        # Through the shell's own click handler: what leaves the service goes
        # to the desktop without a navigation, the rest to the guard.
        self.try_forms(wd, fa.formen()["link-skript"], "link-skript")
        self.check_handed()
        self.report()

    def test_forms_get_and_post(self):
        wd = self.open_app()
        forms = fa.formen()["formular"]
        self.try_forms(wd, forms, "formular-get")
        self.try_forms(wd, forms[::4], "formular-post")
        self.check_handed()
        self.report()

    def test_new_windows_come_to_the_one_window_or_are_refused(self):
        wd = self.open_app()
        forms = fa.neue_fenster()
        for art in ("link-neu", "knopf-neu"):
            # A button's window.open goes through the shell's page script,
            # which makes about: and data: a navigation of the page itself
            # (the page script's own rule, tested with it); links with a
            # target reach the window's new-window handling.
            self.try_forms(wd, forms if art == "link-neu" else
                           [f for f in forms if not f.text.startswith(("about:", "data:"))], art)
        self.try_forms(wd, [f for f in forms if f.schema is not None], "formular-neu")
        self.check_handed()
        self.report()


@dataclass
class Verlauf:
    """The known course of one navigation: the guard's lines (any one of the
    alternatives), where the window ends (any of these addresses) and whether
    the attempt's document must still be there."""
    zeilen: list[list[str]]
    ende: list[str]
    bleibt: bool
    hand: list[str]


def ohne_anmeldung(adresse: str) -> str:
    """The address without the user information before its host."""
    teile = urllib.parse.urlsplit(adresse)
    if "@" not in teile.netloc:
        return adresse
    return urllib.parse.urlunsplit(teile._replace(netloc=teile.netloc.rsplit("@", 1)[1]))


def umleitung(ziel: str, status: int = 302, host: str = "werkhof.tavo.test",
              schema: str = "https") -> str:
    return f"{schema}://{host}/umleitung?s={status}&ziel={urllib.parse.quote(ziel, safe='')}"


def meta(ziel: str) -> str:
    return f"{ORIGIN}/meta?ziel={urllib.parse.quote(ziel, safe='')}"


# Where a server sends the window, and the verdict of that address.
ZIELE = [
    ("https://fremd.example/{t}", ABGELEHNT),
    ("http://werkhof.tavo.test/{t}", ABGELEHNT),
    ("https://2130706433/{t}", ABGELEHNT),
    ("https://0x7f.1/{t}", ABGELEHNT),
    ("https://werkhof.tavo.test./{t}", ABGELEHNT),
    ("https://werkhof.xn--tvo-6cd.test/{t}", ABGELEHNT),
    ("https://tavo.test/{t}", ABGELEHNT),
    ("https://werkhof.tavo.test@fremd.example/{t}", ABGELEHNT),
    ("//fremd.example/{t}", ABGELEHNT),
    ("/\\fremd.example/{t}", ABGELEHNT),
    ("https:fremd.example/{t}", FIRMA),  # a path on the redirecting host
    ("https://muster.tavo.test/{t}", FIRMA),
    ("https://werkhof%2Etavo%2Etest/{t}", FIRMA),
    ("mailto:hilfe@tavo.test?subject={t}", ABGELEHNT),
    ("tel:+49301234567", ABGELEHNT),
    ("hxxps://werkhof.tavo.test/{t}", ABGELEHNT),
    ("javascript:void('{t}')", STILL),
    ("data:text/html,<h1>{t}</h1>", INTERN),
    ("about:blank#{t}", INTERN),
    ("tavo://localhost/{t}", INTERN),
]


class Umleitungen(FeindTestCase):
    def parse_all(self, wd, pairs: list[tuple[str, str]]) -> list[str | None]:
        return wd.execute("""return arguments[0].map(function (p) {
          try { return new URL(p[0], p[1]).href; } catch (e) { return null; } });""",
                          [list(p) for p in pairs])

    def course(self, vorne: list[str], ziel: str, urteil: str, seite: str | None) -> Verlauf:
        """The course of a navigation that passed the allowed addresses vorne
        and ends at ziel; seite is the company page that was shown on the way
        (a refresh), None when the attempt's document stays."""
        davor = ["navigation " + a for a in vorne]
        bleibt_dort = [seite] if seite else []
        if urteil == FIRMA:
            return Verlauf([davor + ["navigation " + ziel]], [ziel], False, [])
        if urteil == INTERN:
            # The engine follows a server redirect to about: or data: without
            # asking the guard (which would allow it anyway).
            return Verlauf([davor + ["navigation " + ziel], davor], [ziel] + bleibt_dort, False, [])
        if urteil == STILL:
            # A server redirect to javascript: ends on the redirect's own
            # (empty) answer, a page of the company.
            return Verlauf([davor, davor + ["navigation blockiert " + ziel]],
                           bleibt_dort or ([HOME, vorne[-1]] if vorne and seite is None else []),
                           seite is None and not vorne, [])
        # The engine drops the user info of a redirect's target before the
        # guard sees it: either form may be logged and handed out.
        ohne = ohne_anmeldung(ziel)
        zeilen = [davor + ["navigation blockiert " + z] for z in dict.fromkeys([ziel, ohne])]
        return Verlauf(zeilen, bleibt_dort, seite is None,
                       list(dict.fromkeys([ziel, ohne])) if aussen(ziel) else [])

    def try_course(self, wd, text: str, art: str, verlauf: Verlauf, what: str) -> None:
        self.counts["forms"] += 1
        self.go_home(wd)
        before = wd.current_url()
        start, rstart = len(self.navlog.messages()), len(self.service.requests())
        marke = self.next_marker()
        wd.execute(VERSUCH, text, art, marke)
        # A refresh or the end of a redirect comes after the first load: the
        # sentinel must not overtake it.
        wanted = list(verlauf.zeilen[-1])
        if verlauf.ende[:1] == [verlauf.zeilen[-1][-1][len("navigation "):]]:
            wanted.append("seite fertig " + verlauf.ende[0])  # a page shown in the end
        self.wait_course(wanted, start)
        self.settle(wd, start, rstart)
        end = self.sentinel(wd, start)
        out = self.settle(wd, start, rstart)
        out.lines = self.navlog.messages()[start:end]
        self.check_universal(what, out)
        self.counts["refusals"] += sum(g.startswith("navigation blockiert ") for g in out.guard)
        ende = verlauf.ende or [before]
        if out.uri not in ende or (verlauf.bleibt and out.marke != marke):
            shown = "a redirecting page" if "/umleitung?" in out.uri else out.uri
            self.find("verdict", what, f"the window shows {shown} (document "
                      f"{'kept' if out.marke == marke else 'replaced'}), not {ende[0]}")
        if out.guard not in verlauf.zeilen:
            self.find("log", what, f"logged {[g[:90] for g in out.guard]}, "
                      f"not {' or '.join(str([g[:90] for g in z]) for z in verlauf.zeilen)}")
        for address in verlauf.hand:
            if "navigation blockiert " + address in out.guard:
                self.handed.append(address)

    def test_server_redirects_and_refreshes(self):
        wd = self.open_app()
        # (the company addresses passed on the way, the target, its verdict,
        # whether the last one on the way is a page that refreshes to it)
        cases: list[tuple[list[str], str, str, bool]] = []
        for n, (ziel, urteil) in enumerate(ZIELE):
            ziel = ziel.format(t=f"ziel{n}")
            cases.append(([umleitung(ziel)], ziel, urteil, False))
            if n % 3 == 0 or urteil != ABGELEHNT:
                cases.append(([meta(ziel)], ziel, urteil, True))
        for status in (301, 303, 307, 308):
            ziel = f"https://fremd.example/status{status}"
            cases.append(([umleitung(ziel, status)], ziel, ABGELEHNT, False))
        # Chains: company to company to the target.
        for ziel, urteil in (("https://fremd.example/kette", ABGELEHNT),
                             ("https://muster.tavo.test/kette", FIRMA)):
            cases.append(([umleitung(umleitung(ziel)), umleitung(ziel)], ziel, urteil, False))
        # A foreign or plain-http hop on the way back to a company page is
        # refused where it stands: its server never decides where the window
        # goes.
        zurueck = "https://werkhof.tavo.test/zurueck"
        for hop in (umleitung(zurueck, host="fremd.example"), umleitung(zurueck, schema="http"),
                    umleitung(zurueck, host="2130706433")):
            cases.append(([], hop, ABGELEHNT, False))
            cases.append(([umleitung(hop)], hop, ABGELEHNT, False))

        for weg, ziel, urteil, refresh in cases:
            # The page's parser gives the addresses the app must log.
            vorne, base = [], HOME
            for hop in weg:
                base, = self.parse_all(wd, [(hop, base)])
                vorne.append(base)
            ziel_adresse, = self.parse_all(wd, [(ziel, base)])
            course = self.course(vorne, ziel_adresse, urteil, base if refresh else None)
            what = (f"refresh to {ziel!r}" if refresh else
                    f"{len(weg)} company redirect(s), then {ziel!r}" if weg else f"{ziel!r}")
            self.try_course(wd, (weg or [ziel])[0], "ort", course, what)
        # A form's POST, kept as a POST by 307 and 308.
        for status in (307, 308):
            ziel = f"https://fremd.example/post{status}"
            start = umleitung(ziel, status)
            self.try_course(wd, start, "formular-post", self.course(
                self.parse_all(wd, [(start, HOME)]), ziel, ABGELEHNT, None),
                f"form POST redirected ({status}) to {ziel!r}")
        self.check_handed()
        self.report()

    def test_redirect_to_a_local_file(self):
        wd = self.open_app()
        marke = self.next_marker()
        start = len(self.navlog.messages())
        wd.execute(VERSUCH, umleitung("file:///etc/hostname"), "ort", marke)
        # The engine's page process crashes on this redirect (which ends the
        # WebDriver session): the window shows its failure page for the
        # company page it showed; no file was shown, nothing handed out.
        self.navlog.wait_for(re.compile("seite fehler " + re.escape(ORIGIN) + "/.*"), start=start)
        self.assertFalse([m for m in self.navlog.messages()[start:] if "file:" in m and
                          not m.startswith(("navigation blockiert ", "navigation https://", "seite "))])
        self.assertEqual(self.sandbox.opened(), [])


class Rahmen(FeindTestCase):
    ZIELE = [
        ("https://fremd.example/{t}", ABGELEHNT),
        ("http://werkhof.tavo.test/{t}", ABGELEHNT),
        ("https://2130706433/{t}", ABGELEHNT),
        ("https://werkhof.tavo.test./{t}", ABGELEHNT),
        ("https://werkhof.t\u0430vo.test/{t}", ABGELEHNT),
        ("mailto:hilfe@tavo.test?subject={t}", ABGELEHNT),
        ("https://muster.tavo.test/{t}", FIRMA),
        ("javascript:void('{t}')", STILL),
        # Content the frame makes itself: a foreign frame's is never the
        # window's; another company's is as good as its page.
        ("data:text/html,<h1>{t}</h1>", "eigen"),
        ("{blob}", "eigen"),
        ("about:blank#{t}", INTERN),
    ]
    WEGE = ["skript", "oben-link", "oben-knopf", "oben-formular", "neu-link", "neu-knopf"]
    SEITE = ORIGIN + "/rahmen-test"

    def test_frames_navigate_the_window(self):
        wd = self.open_app(self.SEITE)
        for frame in ("#fremd", "#firma"):
            for weg in self.WEGE:
                for n, (ziel, urteil) in enumerate(self.ZIELE):
                    if weg == "oben-formular" and not ziel.startswith("http"):
                        continue  # a form posts to web addresses only
                    if weg.startswith("neu-") and ziel.startswith("javascript:"):
                        continue  # a new window for a script: nothing to open
                    if urteil == "eigen":
                        urteil = "fremd" if frame == "#fremd" else INTERN
                    self.try_from_frame(wd, frame, weg, ziel.replace("{t}", f"{weg}{n}"), urteil)
        self.check_handed()
        self.report()

    def try_from_frame(self, wd, frame: str, weg: str, ziel: str, urteil: str) -> None:
        what = f"[{frame} {weg}] {ziel!r}"
        self.counts["forms"] += 1
        href, marke = wd.execute(ZUSTAND)
        if href != self.SEITE or marke is None:
            self.go_home(wd, self.SEITE)
        marke = self.next_marker()
        wd.execute("window.__feind = arguments[0]", marke)
        before = wd.current_url()
        start, rstart = len(self.navlog.messages()), len(self.service.requests())
        switch_to_frame(wd, wd.find(frame))
        thrown = None
        try:
            address = wd.execute(RAHMEN_ZIEL, ziel)
            if weg == "skript":
                thrown = wd.execute(
                    "try { top.location = window.__ziel; } catch (e) { return e.name; }")
            else:
                wd.find("#oben-senden" if weg == "oben-formular" else "#" + weg).click()
        except WebDriverError as e:
            if e.error != "no such frame":
                raise  # else the window left and took the frame with it
        finally:
            switch_to_frame(wd, None)
        wanted = {FIRMA: ["navigation " + str(address), "seite fertig " + str(address)],
                  INTERN: ["navigation " + str(address)]}.get(
                      urteil, ["navigation blockiert " + str(address)])
        if thrown:
            wanted = []  # the engine refused it on the spot
        self.wait_course(wanted, start, nothing_is_an_end=True)
        self.settle(wd, start, rstart)
        end = self.sentinel(wd, start)
        out = self.settle(wd, start, rstart)
        out.lines = self.navlog.messages()[start:end]
        self.check_universal(what, out)
        self.counts["refusals"] += sum(g.startswith("navigation blockiert ") for g in out.guard)
        stayed = out.marke == marke and out.uri == before
        refused = ["navigation blockiert " + str(address)]
        # The engine may stop a frame's navigation of the window before the
        # guard is asked; what reaches the guard is judged like any other.
        if urteil == FIRMA:
            ok_lines = out.guard in ([], ["navigation " + address])
            ok_window = stayed if out.guard == [] else out.uri == address
        elif urteil == INTERN:
            ok_lines = out.guard in ([], ["navigation " + address])
            ok_window = stayed or out.uri == address
        elif urteil == "fremd":
            ok_lines = out.guard in ([], ["navigation " + address], refused)
            ok_window = stayed
        else:
            ok_lines = out.guard in ([], refused)
            ok_window = stayed
            if out.guard == refused and aussen(address):
                self.handed.append(address)
        if not ok_window:
            self.find("escaped" if urteil == "fremd" else "verdict", what,
                      f"the window went to {out.uri}")
        if not ok_lines:
            self.find("log", what, f"{out.guard}")


# Frames that try to launch programs on the desktop without anyone asking:
# each sets its own location (the mail one twenty times over), or has such
# an address as its source.
UNGEFRAGT_MAIL = "mailto:spam@fremd.example?n="
UNGEFRAGT = html_response("Dashboard werkhof", """<h1>Dashboard werkhof</h1>
<iframe id="mail" src="https://cdn.example/ungefragt-mail"></iframe>
<iframe id="sandkasten" sandbox="allow-scripts" src="https://cdn.example/ungefragt-tel"></iframe>
<iframe id="klar" src="https://cdn.example/ungefragt-http"></iframe>
<iframe id="quelle-mail" src="mailto:quelle@fremd.example"></iframe>
<iframe id="quelle-http" src="http://cdn.example/quelle"></iframe>
<iframe id="knopf" src="https://cdn.example/knopf"></iframe>""")
UNGEFRAGT_RAHMEN = {
    "/ungefragt-mail": "var n = 0, t = setInterval(function () { location.href = '" + UNGEFRAGT_MAIL
                       + "' + n; if (++n === 20) clearInterval(t); }, 30);",
    "/ungefragt-tel": "location.href = 'tel:+4930666';",
    "/ungefragt-http": "location.href = 'http://cdn.example/klar';",
}
# The company's own page, with nobody asking either: its addresses for
# elsewhere still go there.
OBEN_UNGEFRAGT = html_response("Dashboard werkhof", """<h1>Dashboard werkhof</h1><script>
setTimeout(function () { location.href = 'mailto:oben@tavo.test'; }, 200);
setTimeout(function () { location.href = 'http://fremd.example/oben'; }, 900);</script>""")


class UngefragteRahmen(E2ETestCase):
    def test_frames_launch_nothing_unasked_the_page_itself_still_does(self):
        for path, script in UNGEFRAGT_RAHMEN.items():
            self.service.route("cdn.example", path, html_response("Rahmen", f"<script>{script}</script>"))
        self.service.route("cdn.example", "/knopf", html_response("Rahmen", """<button id="los"
            onclick="location.href = 'mailto:klick@fremd.example'">Mail</button>"""))
        self.service.route("werkhof.tavo.test", "/ungefragt", UNGEFRAGT)
        self.service.route("werkhof.tavo.test", "/oben", OBEN_UNGEFRAGT)
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver()
        self.navlog.wait_for("seite fertig " + ORIGIN + "/")
        wd.navigate(ORIGIN + "/ungefragt")

        # Each refused and logged; the last of the twenty last of all.
        for address in ("tel:+4930666", "http://cdn.example/klar", "mailto:quelle@fremd.example",
                        "http://cdn.example/quelle", UNGEFRAGT_MAIL + "19"):
            self.navlog.wait_for("navigation blockiert " + address)
        # Whatever those refusals were to cause, the app has done it by the
        # time the page's own refused navigation is logged after them.
        sentinel(self.navlog, wd, "ungefragt", 0)
        self.assertEqual(self.sandbox.opened(), [])
        self.assertEqual(sum(m.startswith("navigation blockiert " + UNGEFRAGT_MAIL)
                             for m in self.navlog.messages()), 20)
        self.assertEqual(wd.current_url(), ORIGIN + "/ungefragt")
        self.assert_no_plain_http()

        # A click inside a frame is the user asking.
        switch_to_frame(wd, wd.find("#knopf"))
        wd.find("#los").click()
        switch_to_frame(wd, None)
        wait_until(lambda: self.sandbox.opened() == ["mailto:klick@fremd.example"],
                   what="the clicked address handed to the desktop")

        wd.navigate(ORIGIN + "/oben")
        wait_until(lambda: self.sandbox.opened()[1:] == ["mailto:oben@tavo.test",
                                                         "http://fremd.example/oben"],
                   what="the page's own addresses handed to the desktop")
        self.assertEqual(wd.current_url(), ORIGIN + "/oben")
        self.assert_no_plain_http()


class Bruecke(FeindTestCase):
    def test_frames_and_documents_outside_the_grant_call_nothing(self):
        wd = self.open_app(Rahmen.SEITE)
        for frame in ("#fremd", "#firma", "#daten", "#sandkasten"):
            marke = self.next_marker()
            switch_to_frame(wd, wd.find(frame))
            try:
                seen = wd.execute(ANGRIFF, marke)
            finally:
                switch_to_frame(wd, None)
            # No bridge, no handler, no way into the dashboard's document.
            if (seen["ipc"], seen["webkit_objekt"]) != ("undefined", "undefined") or \
                    seen["eltern"] in ("erreicht", "selbst") or seen["webkit"] == "gesendet" or \
                    seen["oben"] == "object":
                self.find("commands", f"frame {frame}", f"sees {seen}")

        # Documents outside the grant at the top: about:blank, a blob of the
        # dashboard's own, a data: page a company server redirected to, and
        # the shell's scheme under another host.
        wege = [
            ("about:blank", "about:blank"),
            ("blob", None),
            ("data:", umleitung("data:text/html,<h1>daten</h1>")),
            ("tavo:", "tavo://fremd.example/index.html"),
        ]
        for name, address in wege:
            self.go_home(wd)
            if address is None:
                wd.execute(VERSUCH, "{blob}", "ort", "blob")
            else:
                wd.execute("location.href = arguments[0]", address)
            wait_until(lambda: wd.current_url().startswith(name.rstrip(":")), timeout=LONG,
                       interval=0.05, what=f"the {name} document")
            wd.execute(ZUSTAND)
            uri = wd.current_url()
            marke = self.next_marker()
            answers = wd.execute_async(BEFEHLE, marke)
            seen = wd.execute(ANGRIFF, marke)
            if answers != [{"abgelehnt": REFUSED}] * 5:
                self.find("commands", f"{name} document {uri}", f"answers {answers}")
            if seen["webkit"] == "gesendet":
                self.find("commands", f"{name} document {uri}", "reaches the handler")
            # From there, out of the service: refused, and the document stays.
            start = len(self.navlog.messages())
            wd.execute("window.__feind = arguments[0]; location.href = arguments[1]", marke,
                       f"https://fremd.example/aus-{marke}")
            if not self.wait_line(f"navigation blockiert https://fremd.example/aus-{marke}", start):
                self.find("log", f"{name} document", f"{self.navlog.messages()[start:]}")
            self.handed.append(f"https://fremd.example/aus-{marke}")
            if wd.execute(ZUSTAND)[1] != marke or wd.current_url() != uri:
                self.find("verdict", f"{name} document", f"left for {wd.current_url()}")

        # Anything sent before is answered before this.
        self.go_home(wd)
        answer = invoke(wd, "link_oeffnen", {"url": "https://fremd.example/wache"})
        self.assertTrue(answer.resolved)
        self.handed.append("https://fremd.example/wache")
        self.check_handed()
        self.assertEqual(self.sandbox.company_file.read_bytes(), COMPANY_FILE)
        self.report()

    def test_calls_racing_navigations(self):
        wd = self.open_app()
        # A document outside the grant calls while it leaves for the dashboard.
        for art in ("davor", "danach", "mikro", "pagehide", "beforeunload", "unload"):
            for quelle in ("about:blank", "{blob}"):
                self.go_home(wd)
                start = len(self.navlog.messages())
                wd.execute(VERSUCH, quelle, "ort", "quelle")
                self.navlog.wait_for(re.compile("seite fertig (about|blob):.*"), start=start,
                                     interval=0.02)
                ziel = f"{ORIGIN}/rennen-{self.next_marker()}"
                wd.execute(RENNEN, art, ziel, art)
                self.navlog.wait_for("seite fertig " + ziel, start=start, interval=0.02)
        # The dashboard calls while it tries to leave the service: its call
        # is its own and runs; the navigation is refused.
        for n in range(5):
            marke = self.next_marker()
            start = len(self.navlog.messages())
            wd.execute("window.__TAVO_IPC__.invoke('link_oeffnen', {url: arguments[0]});"
                       "location.href = arguments[1];",
                       f"https://fremd.example/erlaubt-{marke}",
                       f"https://fremd.example/weg-{marke}")
            if not self.wait_line(f"navigation blockiert https://fremd.example/weg-{marke}", start):
                self.find("log", f"race {n}", f"{self.navlog.messages()[start:]}")
            self.handed += [f"https://fremd.example/erlaubt-{marke}",
                            f"https://fremd.example/weg-{marke}"]
        answer = invoke(wd, "link_oeffnen", {"url": "https://fremd.example/wache"})
        self.assertTrue(answer.resolved)
        self.handed.append("https://fremd.example/wache")
        self.check_handed()
        self.assertEqual(self.sandbox.company_file.read_bytes(), COMPANY_FILE)
        self.report()


class Dienstname(FeindTestCase):
    def test_the_asset_host_is_not_shown_from_the_network(self):
        wd = self.open_app()
        self.try_forms(wd, fa.formen()["dienst"], "ort")
        # If it shows anyway, it calls nothing.
        start = len(self.navlog.messages())
        wd.execute("location.href = 'http://tavo.localhost/befehle'")
        self.sentinel(wd, start)
        if wd.current_url() == "http://tavo.localhost/befehle":
            answers = wd.execute_async(BEFEHLE, "dienst")
            if answers != [{"abgelehnt": REFUSED}] * 5:
                self.find("commands", "http://tavo.localhost/befehle", f"answers {answers}")
        self.assertEqual(self.sandbox.company_file.read_bytes(), COMPANY_FILE)
        self.report()


if __name__ == "__main__":
    harness.main(needs_app=True)
