"""A company dashboard of realistic weight for the start-up benchmark.

About 200 KiB in seven files: the HTML with a server-rendered table, a
stylesheet, a vendor bundle, chart code that draws SVG charts before the load
event, table code (totals, sorting), a logo and a static SVG chart. Generated
from a fixed seed, so every run and every subject gets the same bytes.

The page reports its load event like the end-to-end service's own pages do
(sendBeacon to /__report, fetch as a fallback), with the navigation timing so
a run can be split into its phases.

    python3 dashboard_page.py DIR   writes the files into DIR to look at
"""

from __future__ import annotations

import html
import json
import random
import sys
from dataclasses import dataclass
from pathlib import Path

SEED = 20240611
TITLE = "Werkhof · Übersicht"


@dataclass(frozen=True)
class Asset:
    body: bytes
    content_type: str


# The report: the marker as the first script saw it (null outside the app),
# then at the load event the navigation timing relative to timeOrigin.
_REPORT_SCRIPT = """<script>
(function () {
  var m = window.__TAVO_DESKTOP__;
  var marker = m ? {version: m.version, plattform: m.plattform} : null;
  addEventListener('load', function () {
    var nav = (performance.getEntriesByType && performance.getEntriesByType('navigation')[0]) || {};
    var keys = ['fetchStart', 'requestStart', 'responseStart', 'responseEnd', 'domInteractive',
                'domContentLoadedEventEnd', 'loadEventStart'];
    var timing = {};
    keys.forEach(function (k) { if (typeof nav[k] === 'number') timing[k] = nav[k]; });
    var body = JSON.stringify({event: 'load', href: location.href, title: document.title,
                               marker: marker, time_origin: performance.timeOrigin,
                               now: performance.now(), timing: timing,
                               rows: document.querySelectorAll('#auftraege tbody tr').length,
                               charts: document.querySelectorAll('svg.chart [data-punkt]').length});
    if (!(navigator.sendBeacon && navigator.sendBeacon('/__report', body)))
      fetch('/__report', {method: 'POST', body: body, keepalive: true});
  });
})();
</script>"""

LOCATIONS = ["Berlin", "Hamburg", "München", "Köln", "Leipzig", "Dresden", "Stuttgart", "Bremen"]
MONTHS = ["Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"]
STATES = [("offen", "grau"), ("in Arbeit", "blau"), ("wartet auf Teile", "gelb"),
          ("fertig", "gruen"), ("überfällig", "rot")]
WORK = ["Inspektion", "Ölwechsel", "Bremsen vorn", "Bremsen hinten", "Zahnriemen", "Reifenwechsel",
        "Klimaservice", "Achsvermessung", "Hauptuntersuchung", "Kupplung", "Auspuff", "Batterie",
        "Stoßdämpfer", "Lichtanlage", "Getriebeöl", "Unfallinstandsetzung"]
CUSTOMERS = ["Albers", "Becker", "Cramer", "Dietrich", "Engel", "Fischer", "Graf", "Hoffmann",
             "Illner", "Jung", "Krüger", "Lange", "Meyer", "Neumann", "Otto", "Peters", "Quast",
             "Richter", "Schulz", "Thiele", "Ulrich", "Vogel", "Wagner", "Zimmermann"]
TABLE_ROWS = 260


def _euro(cents: int) -> str:
    euros, rest = divmod(cents, 100)
    return f"{euros:,}".replace(",", ".") + f",{rest:02d} €"


def _stylesheet(rng: random.Random) -> str:
    base = """:root { --bg: #f4f6f8; --karte: #fff; --text: #1b2430; --leise: #667085; --rand: #e3e8ef;
  --blau: #2563eb; --gruen: #16a34a; --gelb: #ca8a04; --rot: #dc2626; --grau: #64748b; }
* { box-sizing: border-box; }
html, body { margin: 0; background: var(--bg); color: var(--text);
  font: 14px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
header.kopf { display: flex; align-items: center; gap: 16px; padding: 12px 24px; background: #0f172a; color: #fff; }
header.kopf img { width: 32px; height: 32px; }
header.kopf nav a { color: #cbd5e1; text-decoration: none; margin-right: 14px; }
header.kopf nav a.aktiv { color: #fff; font-weight: 600; }
main { display: grid; grid-template-columns: repeat(12, 1fr); gap: 16px; padding: 20px 24px; }
.karte { background: var(--karte); border: 1px solid var(--rand); border-radius: 12px; padding: 16px;
  box-shadow: 0 1px 2px rgba(16, 24, 40, .06); }
.kpi { grid-column: span 3; }
.kpi .wert { font-size: 26px; font-weight: 700; letter-spacing: -.01em; }
.kpi .trend.hoch { color: var(--gruen); } .kpi .trend.runter { color: var(--rot); }
.breit { grid-column: span 8; } .schmal { grid-column: span 4; } .voll { grid-column: span 12; }
svg.chart { width: 100%; height: 240px; display: block; }
svg.chart .achse { stroke: var(--rand); } svg.chart text { fill: var(--leise); font-size: 11px; }
table { width: 100%; border-collapse: collapse; font-variant-numeric: tabular-nums; }
th, td { text-align: left; padding: 6px 8px; border-bottom: 1px solid var(--rand); white-space: nowrap; }
th { position: sticky; top: 0; background: var(--karte); cursor: pointer; user-select: none; }
th.sortiert::after { content: " ▾"; } th.sortiert.auf::after { content: " ▴"; }
td.zahl, th.zahl { text-align: right; }
tr:nth-child(even) td { background: #fafbfc; }
tfoot td { font-weight: 700; border-top: 2px solid var(--text); }
.marke { display: inline-block; padding: 1px 8px; border-radius: 999px; font-size: 12px; }
@media (max-width: 1100px) { .kpi { grid-column: span 6; } .breit, .schmal { grid-column: span 12; } }
"""
    rules = [base]
    for name, colour in (("grau", "#64748b"), ("blau", "#2563eb"), ("gelb", "#ca8a04"),
                         ("gruen", "#16a34a"), ("rot", "#dc2626")):
        rules.append(f".marke.{name} {{ color: {colour}; background: {colour}1a; }}\n")
    # A utility layer of the kind CSS frameworks ship: most of it unused.
    props = [("m", "margin"), ("p", "padding"), ("mt", "margin-top"), ("mb", "margin-bottom"),
             ("pt", "padding-top"), ("pb", "padding-bottom"), ("gap", "gap"), ("w", "width")]
    for short, prop in props:
        for step in range(0, 48):
            rules.append(f".{short}-{step} {{ {prop}: {step * 4}px; }}\n")
    for i in range(140):
        hue = rng.randrange(360)
        rules.append(
            f".ton-{i} {{ color: hsl({hue} 70% 35%); background: hsl({hue} 80% 96%);"
            f" border-color: hsl({hue} 60% 80%); }}\n"
            f".ton-{i}:hover {{ background: hsl({hue} 80% 92%); }}\n")
    return "".join(rules)


def _vendor_bundle(rng: random.Random) -> str:
    """A bundle of helpers most of which the page never calls: what real
    dashboards ship, and what the engine must parse all the same."""
    ops = ["+", "-", "*", "^", "|", "&"]
    out = ["/* werkhof-ui 3.4.1: helpers */\n(function (root) {\n  'use strict';\n  var lib = {};\n"]
    for i in range(450):
        a, b, c = rng.randrange(3, 97), rng.randrange(2, 31), rng.randrange(1, 1000)
        op = rng.choice(ops)
        kind = i % 4
        if kind == 0:
            out.append(f"  lib.f{i} = function (xs, k) {{ var s = {c}; for (var i = 0; i < xs.length; i++)"
                       f" {{ s = (s {op} (xs[i] * {a} + k)) % {a * b + 7}; }} return s; }};\n")
        elif kind == 1:
            out.append(f"  lib.f{i} = function (text) {{ return String(text).split('').map(function (ch, j)"
                       f" {{ return j % {b} === 0 ? ch.toUpperCase() : ch; }}).join(''); }};\n")
        elif kind == 2:
            out.append(f"  lib.f{i} = function (o) {{ var r = {{}}; Object.keys(o || {{}}).forEach(function (k)"
                       f" {{ if (k.length > {b % 7}) r[k] = o[k]; }}); r.v{i} = {c}; return r; }};\n")
        else:
            out.append(f"  lib.f{i} = function (d) {{ var t = new Date(d || 0); return [t.getFullYear(),"
                       f" ('0' + (t.getMonth() + 1)).slice(-2), ('0' + t.getDate()).slice(-2)].join('-') +"
                       f" '#{c:03d}'; }};\n")
    out.append("  lib.formatEuro = function (cents) {\n"
               "    return new Intl.NumberFormat('de-DE', {style: 'currency', currency: 'EUR'})"
               ".format(cents / 100);\n  };\n")
    out.append("  lib.zahl = function (text) { return Number(String(text).replace(/[^0-9,-]/g, '')"
               ".replace(',', '.')) || 0; };\n")
    out.append("  root.werkhofUi = lib;\n})(window);\n")
    return "".join(out)


def _series(rng: random.Random, n: int, start: float, drift: float, noise: float) -> list[int]:
    values, v = [], start
    for _ in range(n):
        v = max(0.0, v + drift + rng.uniform(-noise, noise))
        values.append(round(v))
    return values


def _chart_script(rng: random.Random) -> str:
    data = {
        "monate": MONTHS,
        "umsatz": {"2023": _series(rng, 12, 410, 6, 40), "2024": _series(rng, 12, 440, 9, 45),
                   "Plan": _series(rng, 12, 430, 8, 5)},
        "standorte": {loc: rng.randrange(40, 260) for loc in LOCATIONS},
        "status": {name: rng.randrange(10, 90) for name, _ in STATES},
        "kpis": [_series(rng, 30, 50 + 10 * i, 0.5, 6) for i in range(4)],
        "stunden": [[rng.randrange(0, 14) for _ in range(24)] for _ in range(7)],
    }
    code = """
(function () {
  var NS = 'http://www.w3.org/2000/svg';
  var FARBEN = ['#2563eb', '#16a34a', '#ca8a04', '#dc2626', '#7c3aed', '#0891b2', '#db2777', '#64748b'];
  function el(name, attrs, parent) {
    var e = document.createElementNS(NS, name);
    for (var k in attrs) e.setAttribute(k, attrs[k]);
    if (parent) parent.appendChild(e);
    return e;
  }
  function flaeche(id) {
    var host = document.getElementById(id);
    var svg = el('svg', {'class': 'chart', viewBox: '0 0 600 240', preserveAspectRatio: 'none'}, host);
    return svg;
  }
  function skala(values, lo, hi) {
    var min = Math.min.apply(null, values), max = Math.max.apply(null, values);
    if (max === min) max = min + 1;
    return function (v) { return hi - (v - min) / (max - min) * (hi - lo); };
  }
  function linien(id, labels, reihen) {
    var svg = flaeche(id), alle = [];
    Object.keys(reihen).forEach(function (k) { alle = alle.concat(reihen[k]); });
    var y = skala(alle, 20, 210), schritt = 560 / (labels.length - 1);
    for (var g = 0; g < 5; g++) el('line', {'class': 'achse', x1: 30, x2: 590, y1: 20 + g * 47.5, y2: 20 + g * 47.5}, svg);
    labels.forEach(function (m, i) { el('text', {x: 30 + i * schritt, y: 232, 'text-anchor': 'middle'}, svg).textContent = m; });
    Object.keys(reihen).forEach(function (k, n) {
      var pts = reihen[k].map(function (v, i) { return (30 + i * schritt).toFixed(1) + ',' + y(v).toFixed(1); });
      el('polyline', {points: pts.join(' '), fill: 'none', stroke: FARBEN[n], 'stroke-width': 2,
                      'stroke-dasharray': k === 'Plan' ? '4 4' : ''}, svg);
      reihen[k].forEach(function (v, i) {
        var c = el('circle', {cx: 30 + i * schritt, cy: y(v), r: 3, fill: FARBEN[n], 'data-punkt': k + ':' + i}, svg);
        el('title', {}, c).textContent = k + ' ' + labels[i] + ': ' + v + ' T€';
      });
    });
  }
  function balken(id, werte) {
    var svg = flaeche(id), namen = Object.keys(werte), max = 0;
    namen.forEach(function (n) { max = Math.max(max, werte[n]); });
    var b = 560 / namen.length;
    namen.forEach(function (n, i) {
      var h = werte[n] / max * 190;
      el('rect', {x: 30 + i * b + 6, y: 210 - h, width: b - 12, height: h, rx: 3, fill: FARBEN[i % 8], 'data-punkt': n}, svg);
      el('text', {x: 30 + i * b + b / 2, y: 232, 'text-anchor': 'middle'}, svg).textContent = n;
      el('text', {x: 30 + i * b + b / 2, y: 204 - h, 'text-anchor': 'middle'}, svg).textContent = werte[n];
    });
  }
  function ring(id, werte) {
    var svg = flaeche(id), namen = Object.keys(werte), summe = 0, winkel = -Math.PI / 2;
    namen.forEach(function (n) { summe += werte[n]; });
    namen.forEach(function (n, i) {
      var teil = werte[n] / summe * Math.PI * 2, a = winkel, z = winkel + teil;
      var gross = teil > Math.PI ? 1 : 0;
      var p = ['M', 300 + 100 * Math.cos(a), 120 + 100 * Math.sin(a), 'A', 100, 100, 0, gross, 1,
               300 + 100 * Math.cos(z), 120 + 100 * Math.sin(z), 'L', 300 + 60 * Math.cos(z), 120 + 60 * Math.sin(z),
               'A', 60, 60, 0, gross, 0, 300 + 60 * Math.cos(a), 120 + 60 * Math.sin(a), 'Z'];
      el('path', {d: p.join(' '), fill: FARBEN[i % 8], 'data-punkt': n}, svg);
      el('text', {x: 440, y: 40 + i * 22}, svg).textContent = n + ': ' + werte[n];
      winkel = z;
    });
  }
  function waermebild(id, zeilen) {
    var svg = flaeche(id);
    zeilen.forEach(function (zeile, t) {
      zeile.forEach(function (v, h) {
        el('rect', {x: 30 + h * 23, y: 10 + t * 30, width: 21, height: 28,
                    fill: 'rgba(37, 99, 235, ' + (0.08 + v / 14 * 0.9).toFixed(2) + ')', 'data-punkt': t + ':' + h}, svg);
      });
    });
  }
  function funken() {
    DATEN.kpis.forEach(function (reihe, i) {
      var host = document.getElementById('funke-' + i);
      var svg = el('svg', {viewBox: '0 0 120 32', width: 120, height: 32}, host);
      var y = skala(reihe, 2, 30);
      el('polyline', {points: reihe.map(function (v, j) { return (j * 4).toFixed(1) + ',' + y(v).toFixed(1); }).join(' '),
                      fill: 'none', stroke: FARBEN[i], 'stroke-width': 1.5}, svg);
    });
  }
  linien('chart-umsatz', DATEN.monate, DATEN.umsatz);
  balken('chart-standorte', DATEN.standorte);
  ring('chart-status', DATEN.status);
  waermebild('chart-stunden', DATEN.stunden);
  funken();
})();
"""
    daten = json.dumps(data, ensure_ascii=False)
    return "/* werkhof dashboard charts */\nvar DATEN = " + daten + ";\n" + code


_TABLE_SCRIPT = """/* werkhof dashboard table: totals and sorting */
(function () {
  var ui = window.werkhofUi;
  var tabelle = document.getElementById('auftraege');
  var zeilen = Array.prototype.slice.call(tabelle.tBodies[0].rows);
  var summe = 0, stunden = 0;
  zeilen.forEach(function (z) {
    summe += Number(z.cells[6].getAttribute('data-cent'));
    stunden += ui.zahl(z.cells[5].textContent);
  });
  var fuss = tabelle.createTFoot().insertRow();
  fuss.insertCell().textContent = zeilen.length + ' Aufträge';
  for (var i = 0; i < 4; i++) fuss.insertCell();
  var h = fuss.insertCell(); h.className = 'zahl'; h.textContent = stunden.toFixed(1).replace('.', ',');
  var s = fuss.insertCell(); s.className = 'zahl'; s.textContent = ui.formatEuro(summe);
  document.getElementById('summe-offen').textContent = ui.formatEuro(summe);

  function schluessel(z, spalte) {
    var c = z.cells[spalte];
    return c.hasAttribute('data-cent') ? Number(c.getAttribute('data-cent')) :
           c.classList.contains('zahl') ? ui.zahl(c.textContent) : c.textContent.toLowerCase();
  }
  Array.prototype.forEach.call(tabelle.tHead.rows[0].cells, function (th, spalte) {
    th.addEventListener('click', function () {
      var auf = !(th.classList.contains('sortiert') && th.classList.contains('auf'));
      Array.prototype.forEach.call(tabelle.tHead.rows[0].cells, function (x) { x.classList.remove('sortiert', 'auf'); });
      th.classList.add('sortiert'); if (auf) th.classList.add('auf');
      zeilen.sort(function (a, b) {
        var x = schluessel(a, spalte), y = schluessel(b, spalte);
        return (x < y ? -1 : x > y ? 1 : 0) * (auf ? 1 : -1);
      });
      var body = tabelle.tBodies[0];
      zeilen.forEach(function (z) { body.appendChild(z); });
    });
  });
})();
"""


def _logo() -> str:
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64">',
             '<rect width="64" height="64" rx="14" fill="#1e293b"/>']
    for i in range(12):
        parts.append(f'<path d="M{10 + i * 3} 50 L32 {12 + i} L{54 - i * 3} 50 Z" fill="none" '
                     f'stroke="hsl({180 + i * 8} 70% {50 + i}%)" stroke-width="1.2" '
                     f'opacity="{0.4 + i / 24:.2f}"/>')
    parts.append('<circle cx="32" cy="38" r="7" fill="#f8fafc"/></svg>')
    return "\n".join(parts)


def _static_chart(rng: random.Random) -> str:
    """An SVG file as a report tool would export it: many small shapes."""
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 600 200" width="600"'
             ' height="200">',
             '<rect width="600" height="200" fill="#fff"/>']
    for i in range(150):
        x, h = 10 + i * 3.9, rng.randrange(10, 180)
        parts.append(f'<rect x="{x:.1f}" y="{190 - h}" width="3" height="{h}" fill="#93c5fd"/>')
    v = 100.0
    points = []
    for i in range(150):
        v = min(190.0, max(10.0, v + rng.uniform(-9, 9)))
        points.append(f"{10 + i * 3.9:.1f},{v:.1f}")
    parts.append(f'<polyline points="{" ".join(points)}" fill="none" stroke="#1d4ed8"'
                 ' stroke-width="1.5"/>')
    for i in range(0, 150, 6):
        parts.append(f'<text x="{10 + i * 3.9:.1f}" y="198" font-size="6" fill="#64748b">'
                     f"KW {i // 6 + 1}</text>")
    parts.append("</svg>")
    return "\n".join(parts)


def _table_rows(rng: random.Random) -> str:
    rows = []
    for n in range(TABLE_ROWS):
        state, tone = STATES[rng.randrange(len(STATES))]
        hours = rng.randrange(5, 160) / 10
        cents = int(hours * 8900) + rng.randrange(0, 90000)
        day, month = rng.randrange(1, 29), rng.randrange(1, 13)
        rows.append(
            f'<tr><td><a href="/auftrag/{24000 + n}">A-{24000 + n}</a></td>'
            f"<td>{html.escape(rng.choice(CUSTOMERS))} GmbH</td>"
            f"<td>{html.escape(rng.choice(WORK))}</td>"
            f"<td>{html.escape(rng.choice(LOCATIONS))}</td>"
            f'<td><span class="marke {tone}">{html.escape(state)}</span></td>'
            f'<td class="zahl">{hours:.1f}'.replace(".", ",") + "</td>"
            f'<td class="zahl" data-cent="{cents}">{_euro(cents)}</td>'
            f"<!-- faellig 2024-{month:02d}-{day:02d} --></tr>")
    return "\n".join(rows)


def _html(rng: random.Random) -> str:
    kpis = [("Umsatz Monat", "482.310 €", "hoch", "+6,2 %"),
            ("Offene Aufträge", "263", "runter", "-3,1 %"),
            ("Auslastung", "87 %", "hoch", "+2,4 %"),
            ("Ø Durchlaufzeit", "2,8 Tage", "runter", "-0,3 Tage")]
    tiles = "\n".join(
        f'<section class="karte kpi"><div class="leise">{html.escape(name)}</div>'
        f'<div class="wert">{html.escape(value)}</div>'
        f'<div class="trend {trend}">{html.escape(delta)} zum Vormonat</div>'
        f'<div id="funke-{i}"></div></section>'
        for i, (name, value, trend, delta) in enumerate(kpis))
    head = ("Auftrag", "Kunde", "Leistung", "Standort", "Status", "Std.", "Betrag")
    number = ' class="zahl"'
    ths = "".join(f'<th{number if h in ("Std.", "Betrag") else ""}>{html.escape(h)}</th>'
                  for h in head)
    return f"""<!doctype html>
<html lang="de"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{html.escape(TITLE)}</title>
{_REPORT_SCRIPT}
<link rel="stylesheet" href="/static/app.css">
<link rel="icon" href="/static/logo.svg">
</head><body>
<header class="kopf"><img src="/static/logo.svg" alt=""><strong>Werkhof</strong>
<nav><a class="aktiv" href="/">Übersicht</a><a href="/auftraege">Aufträge</a><a href="/kunden">Kunden</a>
<a href="/lager">Lager</a><a href="/berichte">Berichte</a></nav></header>
<main>
{tiles}
<section class="karte breit"><h2>Umsatz in T€</h2><div id="chart-umsatz"></div></section>
<section class="karte schmal"><h2>Auftragsstatus</h2><div id="chart-status"></div></section>
<section class="karte schmal"><h2>Aufträge je Standort</h2><div id="chart-standorte"></div></section>
<section class="karte breit"><h2>Werkstattbelegung je Stunde</h2><div id="chart-stunden"></div></section>
<section class="karte voll"><h2>Wochenumsatz</h2><img src="/static/wochen.svg" alt="Wochenumsatz" width="600" height="200"></section>
<section class="karte voll"><h2>Offene Aufträge · <span id="summe-offen">…</span></h2>
<table id="auftraege"><thead><tr>{ths}</tr></thead><tbody>
{_table_rows(rng)}
</tbody></table></section>
</main>
<script src="/static/vendor.js"></script>
<script src="/static/charts.js"></script>
<script src="/static/tabelle.js"></script>
</body></html>
"""


def build() -> dict[str, Asset]:
    """The dashboard's files by path."""
    rng = random.Random(SEED)
    # Each part draws from its own generator so changing one leaves the others alone.
    seeds = [rng.randrange(1 << 30) for _ in range(5)]
    return {
        "/": Asset(_html(random.Random(seeds[0])).encode(), "text/html; charset=utf-8"),
        "/static/app.css": Asset(_stylesheet(random.Random(seeds[1])).encode(),
                                 "text/css; charset=utf-8"),
        "/static/vendor.js": Asset(_vendor_bundle(random.Random(seeds[2])).encode(),
                                   "text/javascript; charset=utf-8"),
        "/static/charts.js": Asset(_chart_script(random.Random(seeds[3])).encode(),
                                   "text/javascript; charset=utf-8"),
        "/static/tabelle.js": Asset(_TABLE_SCRIPT.encode(), "text/javascript; charset=utf-8"),
        "/static/logo.svg": Asset(_logo().encode(), "image/svg+xml"),
        "/static/wochen.svg": Asset(_static_chart(random.Random(seeds[4])).encode(),
                                    "image/svg+xml"),
    }


def main() -> int:
    if len(sys.argv) != 2:
        sys.stderr.write("usage: dashboard_page.py DIR\n")
        return 2
    folder = Path(sys.argv[1])
    total = 0
    for path, asset in build().items():
        target = folder / ("index.html" if path == "/" else path.lstrip("/"))
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(asset.body)
        total += len(asset.body)
        print(f"{len(asset.body):8d}  {path}")
    print(f"{total:8d}  in all")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
