"""The demo's dashboard service: a few companies at https://<label>.tavo.test
and the update service at https://tavo.test/desktop/.

Built on the end-to-end tests' local HTTPS service (tests/e2e/helpers/dienst.py), so
it runs inside the same throwaway namespace and answers with the same test
certificate. Every company gets a small dashboard that behaves like a real
one towards the desktop app: it reads window.__TAVO_DESKTOP__, shows the
app's "km:feed" notices at the bottom right and has outside links, a mail
and a telephone link, a report that opens in a new window inside the
service, a download and an iframe from another host.
"""

from __future__ import annotations

import html
import sys
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e" / "helpers"))

import dienst  # noqa: E402
from dienst import Response  # noqa: E402

DOMAIN = dienst.SERVICE_DOMAIN
WIDGET_HOST = "wetter.example"  # the iframe's host: not the service's


@dataclass(frozen=True)
class Firma:
    label: str
    name: str
    branche: str
    farbe: str
    kennzahlen: tuple[tuple[str, str, str], ...]  # label, value, note
    auftraege: tuple[tuple[str, str, str, str], ...]  # no., customer, due, state
    mail: str
    telefon: str


FIRMEN = (
    Firma("werkhof", "Werkhof Schreinerei GmbH", "Schreinerei", "#2f7a4b",
          (("Offene Aufträge", "14", "3 neu seit gestern"),
           ("Umsatz Dezember", "48.210 €", "+12 % zum Vormonat"),
           ("Termine heute", "5", "nächster um 10:30")),
          (("A-2412-031", "Familie Berger", "18.12.", "in Arbeit"),
           ("A-2412-027", "Café Linde", "20.12.", "Material bestellt"),
           ("A-2412-019", "Praxis Dr. Oz", "23.12.", "Montage geplant"),
           ("A-2411-102", "Kita Sonnenhof", "08.01.", "Angebot offen")),
          "buero@werkhof.example", "+49 30 1234567"),
    Firma("muster", "Muster & Söhne Elektro", "Elektrotechnik", "#2457a6",
          (("Offene Aufträge", "9", "1 dringend"),
           ("Umsatz Dezember", "31.870 €", "+4 % zum Vormonat"),
           ("Prüftermine", "12", "diese Woche")),
          (("E-2412-007", "Hausverwaltung Nord", "17.12.", "Prüfung läuft"),
           ("E-2412-004", "Bäckerei Kranz", "19.12.", "Material bestellt"),
           ("E-2411-088", "Turnhalle West", "15.01.", "Angebot offen")),
          "service@muster.example", "+49 40 7654321"),
    Firma("kranz", "Bäckerei Kranz", "Bäckerei", "#a4582c",
          (("Vorbestellungen", "37", "für morgen früh"),
           ("Umsatz Dezember", "22.450 €", "+18 % zum Vormonat"),
           ("Filialen", "3", "alle geöffnet")),
          (("B-2412-211", "Hotel am Markt", "17.12.", "wird gebacken"),
           ("B-2412-208", "Kita Sonnenhof", "18.12.", "bestätigt"),
           ("B-2412-199", "Werkhof Schreinerei", "20.12.", "bestätigt")),
          "laden@kranz.example", "+49 89 5550123"),
)

HOSTS = [f"{f.label}.{DOMAIN}" for f in FIRMEN] + [WIDGET_HOST]

_STYLE = """
:root { --bg: #f6f4ef; --card: #fff; --text: #1c1f1d; --muted: #6b7470; --line: #e6e1d6; }
* { box-sizing: border-box; }
body { margin: 0; background: var(--bg); color: var(--text);
  font: 14px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif; }
header { display: flex; align-items: center; gap: 14px; padding: 14px 28px;
  background: var(--akzent); color: #fff; }
header h1 { font-size: 18px; margin: 0; font-weight: 650; }
header .branche { opacity: .8; }
header .app { margin-left: auto; font-size: 12px; padding: 4px 10px; border-radius: 999px;
  background: rgba(255,255,255,.18); }
main { display: grid; grid-template-columns: 2fr 1fr; gap: 20px; padding: 24px 28px; }
.zahlen { grid-column: 1 / -1; display: grid; grid-template-columns: repeat(3, 1fr); gap: 20px; }
.karte { background: var(--card); border: 1px solid var(--line); border-radius: 14px;
  padding: 16px 18px; }
.karte h2 { font-size: 13px; margin: 0 0 10px; color: var(--muted); font-weight: 600;
  text-transform: uppercase; letter-spacing: .04em; }
.zahl { font-size: 28px; font-weight: 700; }
.notiz { color: var(--muted); font-size: 12px; }
table { width: 100%; border-collapse: collapse; }
td, th { text-align: left; padding: 7px 4px; border-bottom: 1px solid var(--line); }
th { color: var(--muted); font-weight: 600; font-size: 12px; }
ul.links { list-style: none; margin: 0; padding: 0; }
ul.links li { padding: 5px 0; }
a { color: var(--akzent); }
iframe { width: 100%; height: 92px; border: 0; border-radius: 10px; }
#meldungen { position: fixed; right: 20px; bottom: 20px; display: flex; flex-direction: column;
  gap: 10px; width: 300px; z-index: 10; }
.meldung { background: #1c1f1d; color: #f4f7f4; border-radius: 12px; padding: 12px 14px;
  box-shadow: 0 10px 28px rgba(0,0,0,.25); }
.meldung b { display: block; }
.meldung small { display: block; opacity: .75; margin-top: 4px; }
"""

# Reads the app's marker and shows its notices; plain DOM, no framework.
_SCRIPT = """
(function () {
  var app = window.__TAVO_DESKTOP__;
  document.getElementById('app').textContent = app
    ? 'Desktop-App ' + app.version + ' · ' + app.plattform
    : 'im Browser';
  window.addEventListener('km:feed', function (e) {
    var d = e.detail || {};
    var box = document.createElement('div');
    box.className = 'meldung';
    var b = document.createElement('b');
    b.textContent = d.title;
    box.appendChild(b);
    [d.detail, d.hint].forEach(function (t) {
      if (!t) return;
      var s = document.createElement('small');
      s.textContent = t;
      box.appendChild(s);
    });
    document.getElementById('meldungen').appendChild(box);
    setTimeout(function () { box.remove(); }, 8000);
  });
})();
"""


def _e(text: str) -> str:
    return html.escape(text, quote=True)


def _seite(firma: Firma, titel: str, inhalt: str) -> str:
    return f"""<!doctype html>
<html lang="de"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{_e(titel)}</title>
<style>:root {{ --akzent: {firma.farbe}; }}{_STYLE}</style>
</head><body>
<header><h1>{_e(firma.name)}</h1><span class="branche">{_e(firma.branche)}</span>
<span class="app" id="app"></span></header>
{inhalt}
<div id="meldungen" role="status"></div>
<script>{_SCRIPT}</script>
</body></html>
"""


def dashboard(firma: Firma) -> str:
    zahlen = "".join(
        f'<div class="karte"><h2>{_e(k)}</h2><div class="zahl">{_e(v)}</div>'
        f'<div class="notiz">{_e(n)}</div></div>' for k, v, n in firma.kennzahlen)
    zeilen = "".join(
        f"<tr><td>{_e(a)}</td><td>{_e(b)}</td><td>{_e(c)}</td><td>{_e(d)}</td></tr>"
        for a, b, c, d in firma.auftraege)
    telefon = "tel:" + firma.telefon.replace(" ", "")
    inhalt = f"""<main>
<section class="zahlen">{zahlen}</section>
<section class="karte"><h2>Aufträge</h2>
<table><tr><th>Nr.</th><th>Kunde</th><th>Fällig</th><th>Stand</th></tr>{zeilen}</table></section>
<section>
<div class="karte"><h2>Berichte und Hilfe</h2><ul class="links">
<li><a id="bericht" href="/berichte/dezember" target="_blank">
  Monatsbericht Dezember (neues Fenster)</a></li>
<li><a id="download" href="/download/monatsbericht-dezember.pdf">
  Monatsbericht als PDF herunterladen</a></li>
<li><a id="handbuch" href="https://hilfe.example/handbuch">Handbuch (externe Seite)</a></li>
<li><a id="status" href="https://status.example/" target="_blank">
  Systemstatus (externe Seite, neues Fenster)</a></li>
<li><a id="mail" href="mailto:{_e(firma.mail)}?subject=R%C3%BCckfrage">{_e(firma.mail)}</a></li>
<li><a id="telefon" href="{_e(telefon)}">{_e(firma.telefon)}</a></li>
</ul></div>
<div class="karte" style="margin-top:20px"><h2>Wetter am Einsatzort</h2>
<iframe id="wetter" src="https://{WIDGET_HOST}/widget?ort=Berlin" title="Wetter"></iframe></div>
</section>
</main>"""
    return _seite(firma, f"{firma.name} – Dashboard", inhalt)


def bericht(firma: Firma) -> str:
    zeilen = "".join(f"<tr><td>{_e(k)}</td><td>{_e(v)}</td></tr>" for k, v, _ in firma.kennzahlen)
    inhalt = f"""<main><section class="karte" style="grid-column:1/-1">
<h2>Monatsbericht Dezember</h2><table>{zeilen}</table>
<p><a href="/">Zurück zum Dashboard</a></p></section></main>"""
    return _seite(firma, f"{firma.name} – Monatsbericht", inhalt)


WIDGET = """<!doctype html><html lang="de"><head><meta charset="utf-8"><style>
body { margin: 0; font: 14px/1.4 system-ui, sans-serif; background: #e8f0f8; color: #1c2a36;
  display: flex; align-items: center; gap: 14px; padding: 14px 18px; height: 92px;
  box-sizing: border-box; }
.grad { font-size: 30px; font-weight: 700; }
</style></head><body><div class="grad">3 °C</div>
<div>Berlin, bedeckt<br><small>wetter.example · Vorhersage für heute</small></div></body></html>
"""


def pdf(text: str) -> bytes:
    """A one-page PDF with one line of ASCII text."""
    inhalt = f"BT /F1 18 Tf 72 760 Td ({text}) Tj ET".encode("ascii")
    objekte = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R"
        b" /Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(inhalt), inhalt),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = bytearray(b"%PDF-1.4\n")
    stellen = []
    for i, obj in enumerate(objekte, 1):
        stellen.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i, obj)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objekte) + 1)
    out += b"".join(b"%010d 00000 n \n" % s for s in stellen)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\n" % (len(objekte) + 1)
    out += b"startxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


def _html(body: str) -> Response:
    return Response(200, body, "text/html; charset=utf-8")


def einrichten(service: dienst.Service, update_dir: Path | None = None) -> None:
    """Adds the demo's routes to a service (they win over its built-in ones).
    update_dir holds what tools/tavo-publish wrote; without it the update
    service answers 204, no update."""
    for firma in FIRMEN:
        host = f"{firma.label}.{DOMAIN}"
        service.route(host, "*", Response(404, "nicht gefunden\n"))
        service.route(host, "/", lambda _r, f=firma: _html(dashboard(f)))
        service.route(host, "/berichte/dezember", lambda _r, f=firma: _html(bericht(f)))
        service.route(host, "/api/version",
                      Response(200, '{"version":"2024.12"}', "application/json"))
        service.route(host, "/download/monatsbericht-dezember.pdf", Response(
            200, pdf(f"Monatsbericht Dezember - {firma.label}"), "application/pdf",
            {"Content-Disposition": 'attachment; filename="monatsbericht-dezember.pdf"'}))
    service.route(WIDGET_HOST, "/widget", _html(WIDGET))

    if update_dir is None:
        return
    service.serve_file(DOMAIN, "/desktop/latest.json", update_dir / "latest.json",
                       "application/json")
    for package in update_dir.glob("*.tar.gz"):
        service.serve_file(DOMAIN, f"/desktop/{package.name}", package, "application/gzip")
