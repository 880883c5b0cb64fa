"use strict";
const { test, afterEach } = require("node:test");
const assert = require("node:assert/strict");
const { seite, skriptRoh, skriptText, ruhe } = require("./umgebung.js");

const SEITE = "https://werkhof.tavo.test/app/seite.html";
const ABGELEHNT = "Nur Web-, Mail- und Telefon-Links lassen sich außerhalb der App öffnen.";

let offen = [];
let ablehnungen = [];
const merken = (grund) => ablehnungen.push(grund);
process.on("unhandledRejection", merken);

function anlegen(optionen) {
  const u = seite(optionen);
  offen.push(u);
  return u;
}
afterEach(async () => {
  await ruhe();
  for (const u of offen) {
    assert.deepEqual(u.fehler, [], "page reported errors");
    u.schliessen();
  }
  offen = [];
  assert.deepEqual(ablehnungen, [], "unhandled promise rejections");
  ablehnungen = [];
});

function nichtAnworten() {
  return new Promise(() => {});
}

// Dispatches a cancellable click at the element; true if someone prevented it.
function klicken(u, element) {
  return !element.dispatchEvent(new u.window.MouseEvent("click", { bubbles: true, cancelable: true }));
}

function link(u, href, target) {
  const a = u.document.createElement("a");
  if (href !== null) a.setAttribute("href", href);
  if (target) a.setAttribute("target", target);
  a.textContent = "Link";
  u.document.body.appendChild(a);
  return a;
}

test("gefülltes Skript: alle Platzhalter ersetzt, Markierung gesetzt", () => {
  const roh = skriptRoh();
  assert.equal(roh.split("__VERSION__").length - 1, 2);
  assert.equal(roh.split("__PLATTFORM__").length - 1, 2);
  const gefuellt = skriptText();
  assert.doesNotMatch(gefuellt, /__VERSION__|__PLATTFORM__/);

  const u = anlegen();
  assert.deepEqual({ ...u.window.__TAVO_DESKTOP__ }, { version: "1.0.1", plattform: "linux" });
});

test("das Skript hinterlässt nur seine eigenen Globalen", () => {
  let vorher;
  let altesOpen;
  const u = anlegen({
    vorbereiten: (w) => {
      vorher = new Set(Object.getOwnPropertyNames(w));
      altesOpen = w.open;
    },
  });
  const neu = Object.getOwnPropertyNames(u.window).filter((n) => !vorher.has(n)).sort();
  assert.deepEqual(neu, ["__TAVO_DESKTOP__", "__tavoFeed", "__tavoUpdateAnzeigen", "__tavoUpdateStatus"]);
  assert.equal(typeof u.window.open, "function");
  assert.notEqual(u.window.open, altesOpen);
});

test("zweimal eingespielt wirkt das Skript nur einmal", async () => {
  let erstesOpen;
  const u = anlegen({
    antworten: { link_oeffnen: () => null, update_suchen: () => null },
    vorbereiten: (w) => {
      w.eval(skriptText());
      erstesOpen = w.open;
    },
  });
  assert.equal(u.window.open, erstesOpen);
  klicken(u, link(u, "https://example.com/"));
  u.document.dispatchEvent(new u.window.KeyboardEvent("keydown", { key: "U", ctrlKey: true, shiftKey: true, bubbles: true }));
  await ruhe();
  assert.equal(u.bruecke.von("link_oeffnen").length, 1);
  assert.equal(u.bruecke.von("update_suchen").length, 1);
});

test("eine Seite, die sich schon als Desktop-Seite ausgibt, bekommt nichts", () => {
  let altesOpen;
  const u = anlegen({
    vorbereiten: (w) => {
      w.__TAVO_DESKTOP__ = { version: "alt" };
      altesOpen = w.open;
    },
  });
  assert.equal(u.window.__TAVO_DESKTOP__.version, "alt");
  assert.equal(u.window.__tavoFeed, undefined);
  assert.equal(u.window.open, altesOpen);
});

test("__tavoFeed löst km:feed mit Ton ok aus und lässt Leeres weg", async (t) => {
  for (const [name, args, erwartet] of [
    ["alles", ["Titel", "Detail", "Hinweis"], { title: "Titel", detail: "Detail", hint: "Hinweis" }],
    ["leer", ["Titel", "", ""], { title: "Titel", detail: undefined, hint: undefined }],
    ["fehlend", ["Fehlgeschlagen"], { title: "Fehlgeschlagen", detail: undefined, hint: undefined }],
    ["null", ["", null, "Hinweis"], { title: "", detail: undefined, hint: "Hinweis" }],
  ]) {
    await t.test(name, () => {
      const u = anlegen();
      const details = [];
      u.window.addEventListener("km:feed", (e) => details.push(e.detail));
      assert.equal(u.window.__tavoFeed(...args), undefined);
      assert.equal(details.length, 1);
      assert.deepEqual(Object.keys(details[0]).sort(), ["detail", "hint", "title", "tone"]);
      assert.deepEqual({ ...details[0] }, { ...erwartet, tone: "ok" });
    });
  }
});

test("Klicks auf Links: außen, im Dienst, neues Fenster, ignoriert", async (t) => {
  // außen: link_oeffnen with this address; hier: same window; null: left alone
  for (const [href, target, außen, hier] of [
    ["https://example.com/preise?x=1#a", null, "https://example.com/preise?x=1#a", null],
    ["HTTP://Example.COM", null, "http://example.com/", null],
    ["mailto:info@example.com?subject=Hallo", null, "mailto:info@example.com?subject=Hallo", null],
    ["tel:+49301234567", null, "tel:+49301234567", null],
    ["//example.com/pfad", null, "https://example.com/pfad", null],
    ["https://tavo.test/", null, "https://tavo.test/", null],
    ["https://werkhof.tavo.test.example.com/", null, "https://werkhof.tavo.test.example.com/", null],
    ["https://werkhoftavo.test/", null, "https://werkhoftavo.test/", null],
    ["https://example.com/", "_blank", "https://example.com/", null],
    ["https://lager.tavo.test/", "_blank", null, "https://lager.tavo.test/"],
    ["../berichte/", "_blank", null, "https://werkhof.tavo.test/berichte/"],
    ["https://lager.tavo.test:8443/x", "_blank", null, "https://lager.tavo.test:8443/x"],
    ["https://lager.tavo.test/", null, null, null],
    ["http://lager.tavo.test/", null, null, null],
    ["kontakt.html", null, null, null],
    ["https://lager.tavo.test/", "_self", null, null],
    ["https://lager.tavo.test/", "_BLANK", null, null],
    ["#abschnitt", null, null, null],
    ["#", "_blank", null, null],
    ["", "_blank", null, null],
    ["javascript:void(0)", null, null, null],
    ["ftp://example.com/datei", null, null, null],
    ["https://[::1", "_blank", null, null],
  ]) {
    await t.test(`${href} ${target ?? ""}`, async () => {
      const u = anlegen({ url: SEITE, antworten: { link_oeffnen: () => null } });
      const a = link(u, href, target);
      const verhindert = klicken(u, a);
      await ruhe();
      assert.equal(verhindert, außen !== null || hier !== null);
      assert.deepEqual(
        u.bruecke.von("link_oeffnen").map((c) => c.args),
        außen === null ? [] : [{ url: außen }],
      );
      assert.deepEqual(u.navigationen, hier === null ? [] : [{ art: "assign", url: hier }]);
    });
  }
});

test("Klick auf ein Kind des Links, Link ohne href, schon behandelte Klicks", async () => {
  const u = anlegen({ url: SEITE, antworten: { link_oeffnen: () => null } });
  const a = link(u, "https://example.com/");
  const kind = u.document.createElement("b");
  a.appendChild(kind);
  assert.equal(klicken(u, kind), true);

  assert.equal(klicken(u, link(u, null)), false);

  u.window.addEventListener("click", (e) => e.preventDefault(), { capture: true, once: true });
  klicken(u, link(u, "https://example.org/"));

  // a click event aimed at the document itself has no element to look up from
  u.document.dispatchEvent(new u.window.MouseEvent("click", { bubbles: true, cancelable: true }));
  await ruhe();
  assert.deepEqual(u.bruecke.von("link_oeffnen").map((c) => c.args), [{ url: "https://example.com/" }]);
});

test("die Entscheidung fällt vor den Klick-Listenern der Seite", () => {
  const u = anlegen({ url: SEITE, antworten: { link_oeffnen: () => null } });
  const a = link(u, "https://example.com/");
  const gesehen = [];
  a.addEventListener("click", (e) => gesehen.push(e.defaultPrevented));
  u.document.addEventListener("click", (e) => gesehen.push(e.defaultPrevented), true);
  klicken(u, a);
  assert.deepEqual(gesehen, [true, true]);
});

test("kann das System den Link nicht öffnen, navigiert die Seite selbst", async (t) => {
  for (const [name, optionen] of [
    ["Befehl lehnt ab", { antworten: { link_oeffnen: () => Promise.reject(ABGELEHNT) } }],
    ["Brücke fehlt", { ohneBruecke: true }],
    [
      "Brücke wirft",
      {
        vorbereiten: (w) => {
          w.__TAVO_IPC__ = {
            invoke() {
              throw new Error("kaputt");
            },
          };
        },
      },
    ],
  ]) {
    await t.test(name, async () => {
      const u = anlegen({ url: SEITE, ...optionen });
      assert.equal(klicken(u, link(u, "mailto:info@example.com")), true);
      await ruhe();
      assert.deepEqual(u.navigationen, [{ art: "assign", url: "mailto:info@example.com" }]);
    });
  }
});

test("die Brücke wird bei jedem Aufruf neu gesucht", async () => {
  const u = anlegen({ url: SEITE, ohneBruecke: true });
  const aufrufe = [];
  u.window.__TAVO_IPC__ = { invoke: (befehl, args) => (aufrufe.push([befehl, args.url]), Promise.resolve(null)) };
  klicken(u, link(u, "https://example.com/"));
  await ruhe();
  assert.deepEqual(aufrufe, [["link_oeffnen", "https://example.com/"]]);
  assert.deepEqual(u.navigationen, []);
});

test("window.open gibt nie ein Fenster zurück", async (t) => {
  for (const [name, arg, außen, hier] of [
    ["fremde Adresse", "https://example.com/a", "https://example.com/a", null],
    ["Mail", "mailto:a@example.com", "mailto:a@example.com", null],
    ["Firmenseite", "https://lager.tavo.test/x", null, "https://lager.tavo.test/x"],
    ["relativ", "../hilfe", null, "https://werkhof.tavo.test/hilfe"],
    ["URL-Objekt", new URL("https://example.com/u"), "https://example.com/u", null],
    ["leer", "", null, null],
    ["ohne Argument", undefined, null, null],
    ["ungültig", "https://[::1", null, null],
  ]) {
    await t.test(name, async () => {
      const u = anlegen({ url: SEITE, antworten: { link_oeffnen: () => null } });
      const rueck = arg === undefined ? u.window.open() : u.window.open(arg, "_blank", "noopener");
      await ruhe();
      assert.equal(rueck, null);
      assert.deepEqual(
        u.bruecke.von("link_oeffnen").map((c) => c.args),
        außen === null ? [] : [{ url: außen }],
      );
      assert.deepEqual(u.navigationen, hier === null ? [] : [{ art: "assign", url: hier }]);
    });
  }
});

test("Tastenkürzel für Neuladen, Firmenwechsel und Update-Suche", async (t) => {
  for (const [name, taste, wirkung] of [
    ["Strg+R", { key: "r", ctrlKey: true }, "reload"],
    ["Cmd+R", { key: "r", metaKey: true }, "reload"],
    ["Strg+Umschalt+F", { key: "F", ctrlKey: true, shiftKey: true }, "firma_wechseln"],
    ["Cmd+Umschalt+F", { key: "f", metaKey: true, shiftKey: true }, "firma_wechseln"],
    ["Strg+Umschalt+U", { key: "U", ctrlKey: true, shiftKey: true }, "update_suchen"],
    ["Strg+Umschalt+R", { key: "R", ctrlKey: true, shiftKey: true }, null],
    ["Strg+Alt+R", { key: "r", ctrlKey: true, altKey: true }, null],
    ["Strg+Alt+Umschalt+F", { key: "F", ctrlKey: true, altKey: true, shiftKey: true }, null],
    ["R allein", { key: "r" }, null],
    ["Umschalt+F", { key: "F", shiftKey: true }, null],
    ["Strg+F", { key: "f", ctrlKey: true }, null],
    ["Strg+U", { key: "u", ctrlKey: true }, null],
    ["Strg+Plus", { key: "+", ctrlKey: true }, null],
    ["Strg+0", { key: "0", ctrlKey: true }, null],
    ["Strg ohne Tastenwert", { ctrlKey: true }, null],
  ]) {
    await t.test(name, async () => {
      const u = anlegen({ antworten: { firma_wechseln: nichtAnworten, update_suchen: () => null } });
      const e = new u.window.KeyboardEvent("keydown", { ...taste, bubbles: true, cancelable: true });
      u.document.body.dispatchEvent(e);
      await ruhe();
      assert.equal(e.defaultPrevented, wirkung !== null);
      assert.deepEqual(u.navigationen, wirkung === "reload" ? [{ art: "reload" }] : []);
      assert.deepEqual(
        u.bruecke.aufrufe.map((a) => a.befehl),
        wirkung && wirkung !== "reload" ? [wirkung] : [],
      );
    });
  }
});

test("Tastenkürzel ohne Brücke oder mit Ablehnung bleiben still", async () => {
  for (const optionen of [{ ohneBruecke: true }, { antworten: { update_suchen: () => Promise.reject("nein") } }]) {
    const u = anlegen(optionen);
    u.document.body.dispatchEvent(
      new u.window.KeyboardEvent("keydown", { key: "U", ctrlKey: true, shiftKey: true, bubbles: true }),
    );
  }
  // afterEach checks that no rejection went unhandled and no page error was reported
  await ruhe();
});

function leiste(u) {
  const bar = u.document.getElementById("tavo-update-leiste");
  if (!bar) return null;
  const [text, installieren, schliessen] = bar.children;
  return { bar, text, installieren, schliessen };
}

const NEU = (v) =>
  `Neue Version ${v} der Desktop-App ist da. Die Installation dauert etwa eine Minute, danach startet die App neu.`;
const GESCHEITERT = (grund) =>
  `Installation gerade nicht möglich (${grund}). Bitte später über das Menü „Dashboard → Nach Hüllen-Update suchen“ erneut.`;

test("Update-Leiste: Aufbau, Rollen und Stil", () => {
  const u = anlegen({ html: "<!DOCTYPE html><body><p>Inhalt</p></body>" });
  assert.equal(leiste(u), null);
  u.window.__tavoUpdateAnzeigen("1.2.0");
  const { bar, text, installieren, schliessen } = leiste(u);
  assert.equal(u.document.body.lastElementChild, bar);
  assert.equal(bar.tagName, "DIV");
  assert.equal(bar.getAttribute("role"), "status");
  assert.equal(bar.children.length, 3);

  assert.equal(text.tagName, "SPAN");
  assert.ok(text.hasAttribute("data-text"));
  assert.equal(text.textContent, NEU("1.2.0"));

  assert.equal(installieren.tagName, "BUTTON");
  assert.equal(installieren.type, "button");
  assert.ok(installieren.hasAttribute("data-install"));
  assert.equal(installieren.textContent, "Jetzt installieren");
  assert.equal(installieren.disabled, false);

  assert.equal(schliessen.tagName, "BUTTON");
  assert.equal(schliessen.type, "button");
  assert.ok(schliessen.hasAttribute("data-close"));
  assert.equal(schliessen.textContent, "×");
  assert.equal(schliessen.getAttribute("aria-label"), "Später");
  assert.equal(schliessen.title, "Später");

  // Compare through the same CSS parser, so only the values matter, not their spelling.
  const probe = u.document.createElement("div").style;
  const schrift = 'system-ui, -apple-system, "Segoe UI", sans-serif';
  for (const [element, stile] of [
    [
      bar,
      {
        position: "fixed",
        left: "50%",
        bottom: "20px",
        transform: "translateX(-50%)",
        "z-index": "2147483000",
        display: "flex",
        gap: "12px",
        "align-items": "center",
        "max-width": "calc(100vw - 32px)",
        padding: "10px 10px 10px 16px",
        "border-radius": "14px",
        "box-shadow": "0 12px 32px rgba(0,0,0,.28)",
        "background-color": "#1f3d2b",
        color: "#f4f7f4",
        "font-weight": "500",
        "font-size": "13px",
        "line-height": "1.35",
        "font-family": schrift,
      },
    ],
    [
      installieren,
      {
        "border-top-width": "0px",
        "border-radius": "9px",
        padding: "8px 12px",
        "background-color": "#e9f5ec",
        color: "#1f3d2b",
        "font-weight": "700",
        "font-size": "13px",
        "font-family": schrift,
        cursor: "pointer",
        "white-space": "nowrap",
      },
    ],
    [
      schliessen,
      {
        "border-top-width": "0px",
        "background-color": "transparent",
        color: "inherit",
        "font-size": "18px",
        "line-height": "1",
        cursor: "pointer",
        padding: "4px 8px",
      },
    ],
  ]) {
    for (const [eigenschaft, wert] of Object.entries(stile)) {
      probe.setProperty(eigenschaft, wert);
      const erwartet = probe.getPropertyValue(eigenschaft);
      assert.notEqual(erwartet, "", `${eigenschaft}: ${wert} not understood by the parser`);
      assert.equal(element.style.getPropertyValue(eigenschaft), erwartet, `${element.tagName} ${eigenschaft}`);
    }
  }
});

test("Update-Leiste setzt Texte nur als Text", () => {
  const u = anlegen();
  u.window.__tavoUpdateAnzeigen("<img src=x>");
  assert.equal(leiste(u).text.textContent, NEU("<img src=x>"));
  u.window.__tavoUpdateStatus("<b>Lädt</b> 40 %");
  assert.equal(leiste(u).text.textContent, "<b>Lädt</b> 40 %");
  assert.equal(u.document.querySelector("#tavo-update-leiste img, #tavo-update-leiste b"), null);
});

test("Update-Leiste: schließen, Status, wieder anzeigen", () => {
  const u = anlegen();
  u.window.__tavoUpdateAnzeigen(2);
  const { bar, text, installieren, schliessen } = leiste(u);
  assert.equal(text.textContent, NEU("2"));

  schliessen.click();
  assert.equal(bar.style.display, "none");

  assert.equal(u.window.__tavoUpdateStatus("Lädt 40 %"), undefined);
  assert.equal(bar.style.display, "flex");
  assert.equal(text.textContent, "Lädt 40 %");
  assert.equal(installieren.disabled, true);

  schliessen.click();
  assert.equal(u.window.__tavoUpdateAnzeigen("2.1.0"), undefined);
  assert.equal(bar.style.display, "flex");
  assert.equal(text.textContent, NEU("2.1.0"));
  assert.equal(installieren.disabled, false);
  assert.equal(u.document.querySelectorAll("#tavo-update-leiste").length, 1);
});

test("Update-Leiste einer Kopie aus der Paketverwaltung: kein Installieren-Knopf", () => {
  const PAKETVERWALTUNG = (v) =>
    `Neue Version ${v} der Desktop-App ist da. Sie wird über die Paketverwaltung des Systems installiert.`;
  const u = anlegen();
  u.window.__tavoUpdateAnzeigen("1.2.0", true);
  const { bar, text, installieren, schliessen } = leiste(u);
  assert.equal(bar.style.display, "flex");
  assert.equal(text.textContent, PAKETVERWALTUNG("1.2.0"));
  assert.equal(installieren.style.display, "none");
  assert.notEqual(schliessen.style.display, "none");

  // A status keeps the button away; only the plain call brings it back.
  u.window.__tavoUpdateStatus("Hinweis");
  assert.equal(installieren.style.display, "none");
  u.window.__tavoUpdateAnzeigen("1.3.0", true);
  assert.equal(text.textContent, PAKETVERWALTUNG("1.3.0"));
  assert.equal(installieren.style.display, "none");
  u.window.__tavoUpdateAnzeigen("1.3.0");
  assert.equal(text.textContent, NEU("1.3.0"));
  assert.equal(installieren.style.display, "");
  assert.equal(installieren.disabled, false);
  assert.equal(u.bruecke.von("update_installieren").length, 0);
});

test("Update-Status ohne gefundenes Update zeigt die Leiste trotzdem", () => {
  const u = anlegen();
  u.window.__tavoUpdateStatus("Update wird geladen …");
  const { bar, text, installieren } = leiste(u);
  assert.equal(bar.style.display, "flex");
  assert.equal(text.textContent, "Update wird geladen …");
  assert.equal(installieren.disabled, true);
});

test("vor dem body: Anzeigen wartet auf DOMContentLoaded, Status fällt weg", async () => {
  const html =
    "<!DOCTYPE html><html><head><script>" +
    "window.__tavoUpdateStatus('zu früh');" +
    "window.__tavoUpdateAnzeigen('1.9.0');" +
    "window.__tavoUpdateAnzeigen('2.0.0');" +
    "window.vorDemLaden = document.getElementById('tavo-update-leiste');" +
    "</script></head><body><p>Inhalt</p></body></html>";
  const u = anlegen({ html });
  await new Promise((fertig) => {
    if (u.document.readyState !== "loading") fertig();
    else u.document.addEventListener("DOMContentLoaded", fertig);
  });
  assert.equal(u.window.vorDemLaden, null);
  const { bar, text, installieren } = leiste(u);
  assert.equal(bar.style.display, "flex");
  assert.equal(text.textContent, NEU("2.0.0"));
  assert.equal(installieren.disabled, false);
  assert.equal(u.document.querySelectorAll("#tavo-update-leiste").length, 1);
});

test("Installieren: sofort „Lädt …“, Ablehnung erscheint in der Meldung", async (t) => {
  for (const [name, optionen, grund] of [
    ["kein Update", { antworten: { update_installieren: () => Promise.reject("Es gibt gerade kein Update.") } }, "Es gibt gerade kein Update."],
    ["Error-Objekt", { antworten: { update_installieren: () => Promise.reject(new Error("Signatur ungültig")) } }, "Signatur ungültig"],
    ["Brücke fehlt", { ohneBruecke: true }, "kein IPC"],
  ]) {
    await t.test(name, async () => {
      const u = anlegen(optionen);
      u.window.__tavoUpdateAnzeigen("1.2.0");
      const { text, installieren } = leiste(u);
      installieren.click();
      assert.equal(text.textContent, "Lädt …");
      assert.equal(installieren.disabled, true);
      await ruhe();
      assert.equal(text.textContent, GESCHEITERT(grund));
      assert.equal(installieren.disabled, true);
      if (u.bruecke) assert.equal(u.bruecke.von("update_installieren").length, 1);
    });
  }
});

test("Installieren ohne Antwort lässt „Lädt …“ stehen", async () => {
  const u = anlegen({ antworten: { update_installieren: nichtAnworten } });
  u.window.__tavoUpdateAnzeigen("1.2.0");
  leiste(u).installieren.click();
  await ruhe();
  assert.equal(leiste(u).text.textContent, "Lädt …");
  assert.equal(u.bruecke.von("update_installieren").length, 1);
});
