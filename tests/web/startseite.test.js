"use strict";
const { test, afterEach } = require("node:test");
const assert = require("node:assert/strict");
const { startseite, startseiteText, ruhe } = require("./umgebung.js");

const WERKHOF = "https://werkhof.tavo.test";
const BRUECKE_FEHLT = "Die App-Brücke fehlt. Bitte die App neu starten.";

let offen = [];
function anlegen(optionen) {
  const u = startseite(optionen);
  offen.push(u);
  return u;
}
afterEach(() => {
  for (const u of offen) {
    assert.deepEqual(u.fehler, [], "page reported errors");
    u.schliessen();
  }
  offen = [];
});

function sichtbareAbschnitte(u) {
  return ["verbinden", "offline", "wahl"].filter((id) => !u.$(id).hidden);
}
function adressen(u) {
  return [...u.document.querySelectorAll("[data-adresse]")].map((el) => el.textContent);
}
function text(el) {
  return el.textContent.replace(/\s+/g, " ").trim();
}
function modus(url, wechsel, version = "1.0.1") {
  return { start_modus: () => ({ url, wechsel, version }) };
}

// Start Page with a remembered company; the probe request waits for the test.
async function verbindend(url = WERKHOF) {
  const u = anlegen({ antworten: modus(url, false) });
  await ruhe();
  assert.deepEqual(sichtbareAbschnitte(u), ["verbinden"]);
  assert.equal(u.netz.anfragen.length, 1);
  return u;
}

async function offline() {
  const u = await verbindend();
  u.netz.anfragen[0].scheitern();
  await ruhe();
  assert.deepEqual(sichtbareAbschnitte(u), ["offline"]);
  return u;
}

async function inWahl(antwort = modus(null, false)) {
  const u = anlegen({ antworten: antwort });
  await ruhe();
  assert.deepEqual(sichtbareAbschnitte(u), ["wahl"]);
  return u;
}

function tippen(u, wert) {
  u.$("eingabe").value = wert;
  u.$("eingabe").dispatchEvent(new u.window.Event("input", { bubbles: true }));
}

test("bis start_modus antwortet, zeigt die Karte nur Kopf und Fuß", async () => {
  const u = anlegen();
  await ruhe();
  assert.deepEqual(sichtbareAbschnitte(u), []);
  assert.equal(u.$("version").textContent, "…");
  assert.equal(u.$("untertitel").textContent, "Desktop-App");
  assert.equal(u.bruecke.von("start_modus").length, 1);
  assert.equal(u.netz.anfragen.length, 0);
});

test("gemerkte Firma ohne Wechsel: verbinden und die Adresse prüfen", async () => {
  const u = await verbindend();
  assert.equal(u.$("untertitel").textContent, "Desktop-App");
  assert.equal(u.$("version").textContent, "1.0.1");
  assert.deepEqual(adressen(u), Array(3).fill("werkhof.tavo.test"));
  assert.equal(text(u.document.querySelector("#verbinden .zeile")), "Verbinde mit werkhof.tavo.test …");
  const { url, optionen } = u.netz.anfragen[0];
  assert.equal(url, `${WERKHOF}/api/version?desktop=1`);
  assert.equal(optionen.mode, "no-cors");
  assert.equal(optionen.cache, "no-store");
  assert.ok(optionen.signal instanceof u.window.AbortSignal);
  assert.equal(u.navigationen.length, 0);
});

test("jede Antwort der Prüfung gilt als erreichbar, ein Netzfehler nicht", async (t) => {
  for (const [name, handeln, erreichbar] of [
    ["opake Antwort", (a) => a.antworten(0), true],
    ["Status 404", (a) => a.antworten(404), true],
    ["Status 500", (a) => a.antworten(500), true],
    ["Netzfehler", (a) => a.scheitern(), false],
  ]) {
    await t.test(name, async () => {
      const u = await verbindend();
      handeln(u.netz.anfragen[0]);
      await ruhe();
      if (erreichbar) {
        // replace: the Start Page must not stay in the back history
        assert.deepEqual(u.navigationen, [{ art: "replace", url: `${WERKHOF}/` }]);
        assert.deepEqual(sichtbareAbschnitte(u), ["verbinden"]);
      } else {
        assert.deepEqual(u.navigationen, []);
        assert.deepEqual(sichtbareAbschnitte(u), ["offline"]);
        assert.equal(u.$("untertitel").textContent, "Keine Verbindung");
        assert.equal(
          text(u.document.querySelector("#offline .warn")),
          "Das Dashboard unter werkhof.tavo.test ist gerade nicht erreichbar. " +
            "Meist fehlt das Netzwerk (WLAN/LAN) — oder die Adresse stimmt nicht mehr.",
        );
      }
    });
  }
});

test("eine Prüfung ohne Antwort wird nach 8000 ms abgebrochen", async () => {
  const u = await verbindend();
  const anfrage = u.netz.anfragen[0];
  u.uhr.vorstellen(7999);
  await ruhe();
  assert.equal(anfrage.optionen.signal.aborted, false);
  assert.deepEqual(sichtbareAbschnitte(u), ["verbinden"]);
  u.uhr.vorstellen(1);
  await ruhe();
  assert.equal(anfrage.optionen.signal.aborted, true);
  assert.deepEqual(sichtbareAbschnitte(u), ["offline"]);
  assert.deepEqual(u.navigationen, []);
});

test("ohne AbortController wartet die Prüfung auf das Netz", async () => {
  const u = anlegen({
    antworten: modus(WERKHOF, false),
    vorbereiten: (w) => delete w.AbortController,
  });
  await ruhe();
  const anfrage = u.netz.anfragen[0];
  assert.equal(anfrage.optionen.signal, undefined);
  u.uhr.vorstellen(60000);
  await ruhe();
  assert.deepEqual(sichtbareAbschnitte(u), ["verbinden"]);
  anfrage.antworten(200);
  await ruhe();
  assert.deepEqual(u.navigationen, [{ art: "replace", url: `${WERKHOF}/` }]);
});

test("Firmenwahl je nach Antwort von start_modus", async (t) => {
  const ANFANG = "Mit welcher Firma möchtest du arbeiten?";
  for (const [name, antwort, erwartet] of [
    ["keine Firma", modus(null, false), { zuletzt: null, eingabe: "", titel: ANFANG }],
    ["keine Firma, Wechsel", modus(null, true), { zuletzt: null, eingabe: "", titel: ANFANG }],
    ["Wechsel", modus(WERKHOF, true), { zuletzt: "werkhof.tavo.test", eingabe: "werkhof", titel: "Firma wechseln" }],
    [
      "Wechsel, mehrteiliger Name",
      modus("https://lager.nord.tavo.test", true),
      { zuletzt: "lager.nord.tavo.test", eingabe: "lager.nord", titel: "Firma wechseln" },
    ],
    [
      "nur die Endung am Schluss fällt weg",
      modus("https://a.tavo.test.b.tavo.test", true),
      { zuletzt: "a.tavo.test.b.tavo.test", eingabe: "a.tavo.test.b", titel: "Firma wechseln" },
    ],
  ]) {
    await t.test(name, async () => {
      const u = await inWahl(antwort);
      assert.equal(u.$("untertitel").textContent, "Firma wählen");
      assert.equal(u.$("zuletzt").hidden, erwartet.zuletzt === null);
      if (erwartet.zuletzt !== null) {
        assert.equal(text(u.$("zuletzt")), `Zuletzt: ${erwartet.zuletzt} Weiter zum Dashboard`);
      }
      const eingabe = u.$("eingabe");
      assert.equal(eingabe.value, erwartet.eingabe);
      assert.equal(u.document.activeElement, eingabe);
      assert.deepEqual([eingabe.selectionStart, eingabe.selectionEnd], [0, erwartet.eingabe.length]);
      assert.equal(u.$("wahl-titel").textContent, erwartet.titel);
      assert.equal(u.$("fehltext").textContent, "");
      assert.equal(u.$("feld").classList.contains("fehler"), false);
      assert.equal(u.netz.anfragen.length, 0);
    });
  }
});

test("Version aus start_modus, Fragezeichen wenn leer", async (t) => {
  for (const [name, antwort, angezeigt] of [
    ["gesetzt", { url: null, wechsel: false, version: "2.3.4" }, "2.3.4"],
    ["leer", { url: null, wechsel: false, version: "" }, "?"],
    ["fehlt", { url: null, wechsel: false }, "?"],
  ]) {
    await t.test(name, async () => {
      const u = await inWahl({ start_modus: () => antwort });
      assert.equal(u.$("version").textContent, angezeigt);
    });
  }
});

test("scheitert start_modus, steht der Grund unter einer leeren Firmenwahl", async (t) => {
  for (const [name, optionen, grund] of [
    ["Befehlsfehler als Text", { antworten: { start_modus: () => Promise.reject("Kaputt.") } }, "Kaputt."],
    ["Error-Objekt", { antworten: { start_modus: () => Promise.reject(new Error("Weg.")) } }, "Weg."],
    ["Brücke fehlt", { ohneBruecke: true }, BRUECKE_FEHLT],
  ]) {
    await t.test(name, async () => {
      const u = anlegen(optionen);
      await ruhe();
      assert.deepEqual(sichtbareAbschnitte(u), ["wahl"]);
      assert.equal(u.$("version").textContent, "?");
      assert.equal(u.$("zuletzt").hidden, true);
      assert.equal(u.$("wahl-titel").textContent, "Mit welcher Firma möchtest du arbeiten?");
      assert.equal(u.$("fehltext").textContent, grund);
      assert.equal(u.$("feld").classList.contains("fehler"), true);
      assert.equal(u.document.activeElement, u.$("eingabe"));
    });
  }
});

test("„Erneut versuchen“ prüft dieselbe Adresse noch einmal", async () => {
  const u = await offline();
  u.$("erneut").click();
  await ruhe();
  assert.deepEqual(sichtbareAbschnitte(u), ["verbinden"]);
  assert.equal(u.netz.anfragen.length, 2);
  assert.equal(u.netz.anfragen[1].url, `${WERKHOF}/api/version?desktop=1`);
  u.netz.anfragen[1].antworten(0);
  await ruhe();
  assert.deepEqual(u.navigationen, [{ art: "replace", url: `${WERKHOF}/` }]);
});

test("„Andere Firma“ bietet die aktuelle Firma an, „Weiter zum Dashboard“ verbindet ohne firma_setzen", async () => {
  const u = await offline();
  u.$("andere").click();
  await ruhe();
  assert.deepEqual(sichtbareAbschnitte(u), ["wahl"]);
  assert.equal(u.$("zuletzt").hidden, false);
  assert.equal(u.$("eingabe").value, "werkhof");
  assert.equal(u.$("wahl-titel").textContent, "Firma wechseln");
  assert.equal(u.document.activeElement, u.$("eingabe"));

  u.$("weiter-zuletzt").click();
  await ruhe();
  assert.deepEqual(sichtbareAbschnitte(u), ["verbinden"]);
  assert.equal(u.netz.anfragen.length, 2);
  assert.equal(u.bruecke.von("firma_setzen").length, 0);
  // the heading never goes back
  assert.equal(u.$("wahl-titel").textContent, "Firma wechseln");
});

test("Absenden: roher Text an firma_setzen, Knopf gesperrt solange offen, dann verbinden", async () => {
  const u = await inWahl();
  const abgeschickt = [];
  u.window.addEventListener("submit", (e) => abgeschickt.push(e.defaultPrevented));
  tippen(u, "  Werkhof ");
  u.$("weiter").click();
  await ruhe();
  assert.deepEqual(abgeschickt, [true]);
  const aufrufe = u.bruecke.von("firma_setzen");
  assert.deepEqual(aufrufe.map((a) => a.args), [{ eingabe: "  Werkhof " }]);
  assert.equal(u.$("weiter").disabled, true);

  // neither the button nor an implicit submission sends a second call
  u.$("weiter").click();
  u.$("form").requestSubmit();
  await ruhe();
  assert.equal(u.bruecke.von("firma_setzen").length, 1);

  aufrufe[0].erfuellen("https://lager.tavo.test");
  await ruhe();
  assert.equal(u.$("weiter").disabled, false);
  assert.deepEqual(sichtbareAbschnitte(u), ["verbinden"]);
  assert.deepEqual(adressen(u), Array(3).fill("lager.tavo.test"));
  assert.equal(u.netz.anfragen.at(-1).url, "https://lager.tavo.test/api/version?desktop=1");
});

test("nach „Andere Firma“ merkt unverändertes Absenden dieselbe Firma neu", async () => {
  const u = await offline();
  u.$("andere").click();
  u.$("weiter").click();
  await ruhe();
  assert.deepEqual(u.bruecke.von("firma_setzen").map((a) => a.args), [{ eingabe: "werkhof" }]);
});

test("Fehler von firma_setzen stehen unverändert in der Fehlerzeile, Tippen löscht sie", async (t) => {
  for (const [name, grund, angezeigt] of [
    ["Text des Befehls", "Nur Adressen unter tavo.test sind erlaubt.", "Nur Adressen unter tavo.test sind erlaubt."],
    ["Error-Objekt", new Error("Speichern ging nicht."), "Speichern ging nicht."],
  ]) {
    await t.test(name, async () => {
      const u = await inWahl();
      tippen(u, "x");
      u.$("weiter").click();
      u.document.activeElement.blur();
      await ruhe();
      u.bruecke.von("firma_setzen")[0].ablehnen(grund);
      await ruhe();
      assert.deepEqual(sichtbareAbschnitte(u), ["wahl"]);
      assert.equal(u.$("fehltext").textContent, angezeigt);
      assert.equal(u.$("feld").classList.contains("fehler"), true);
      assert.equal(u.document.activeElement, u.$("eingabe"));
      assert.equal(u.$("weiter").disabled, false);

      tippen(u, "xy");
      assert.equal(u.$("fehltext").textContent, "");
      assert.equal(u.$("feld").classList.contains("fehler"), false);
    });
  }
});

test("der Fokus folgt dem Abschnitt: Verbinden, Keine Verbindung, Erneut versuchen", async () => {
  // A focused button that disappears would leave the focus on the body,
  // where a screen reader says nothing about the new state.
  const u = await verbindend();
  assert.equal(u.document.activeElement, u.$("verbinden"));
  u.netz.anfragen[0].scheitern();
  await ruhe();
  assert.equal(u.document.activeElement, u.$("offline"));

  u.$("erneut").focus();
  u.$("erneut").click();
  await ruhe();
  assert.equal(u.document.activeElement, u.$("verbinden"));
  u.netz.anfragen[1].scheitern();
  await ruhe();
  assert.equal(u.document.activeElement, u.$("offline"));

  // Both sections take the focus from a script only, not from Tab.
  for (const id of ["verbinden", "offline"]) assert.equal(u.$(id).tabIndex, -1, id);
});

test("aria-invalid steht am Eingabefeld, solange ein Fehler angezeigt wird", async (t) => {
  const eingabe = (u) => u.$("eingabe").getAttribute("aria-invalid");
  await t.test("Fehler von firma_setzen, dann Tippen", async () => {
    const u = await inWahl();
    assert.equal(eingabe(u), null);
    tippen(u, "x");
    u.$("weiter").click();
    await ruhe();
    u.bruecke.von("firma_setzen")[0].ablehnen("Bitte die Firmenadresse eingeben.");
    await ruhe();
    assert.equal(eingabe(u), "true");
    tippen(u, "xy");
    assert.equal(eingabe(u), null);
  });
  await t.test("start_modus scheitert", async () => {
    const u = anlegen({ ohneBruecke: true });
    await ruhe();
    assert.equal(u.$("fehltext").textContent, BRUECKE_FEHLT);
    assert.equal(eingabe(u), "true");
  });
  await t.test("„Andere Firma“ räumt einen alten Fehler ab", async () => {
    const u = await offline();
    u.$("andere").click();
    await ruhe();
    tippen(u, "x");
    u.$("weiter").click();
    await ruhe();
    u.bruecke.von("firma_setzen")[0].ablehnen("nein");
    await ruhe();
    assert.equal(eingabe(u), "true");
    u.$("weiter-zuletzt").click();
    await ruhe();
    u.netz.anfragen[1].scheitern();
    await ruhe();
    u.$("andere").click();
    await ruhe();
    assert.equal(u.$("fehltext").textContent, "");
    assert.equal(eingabe(u), null);
  });
});

test("km:feed zeigt Titel und Detail als Text", async (t) => {
  for (const [name, ausloesen, angezeigt] of [
    ["Titel und Detail", (w) => w.__tavoFeed("Download fertig", "bericht.pdf", "Im Download-Ordner"), "Download fertig · bericht.pdf"],
    ["nur Titel", (w) => w.__tavoFeed("Desktop-App ist aktuell", "", ""), "Desktop-App ist aktuell"],
    ["nur Detail", (w) => w.__tavoFeed("", "bericht.pdf", ""), "bericht.pdf"],
    ["Markup bleibt Text", (w) => w.__tavoFeed("<b>fett</b>", "", ""), "<b>fett</b>"],
    ["Ereignis ohne detail", (w) => w.dispatchEvent(new w.CustomEvent("km:feed")), ""],
  ]) {
    await t.test(name, async () => {
      const u = await inWahl();
      const feed = u.$("feed");
      assert.equal(feed.hidden, true);
      ausloesen(u.window);
      assert.equal(feed.hidden, false);
      assert.equal(feed.textContent, angezeigt);
      assert.equal(feed.children.length, 0);
    });
  }
});

test("km:feed: 6 s nach dem letzten Ereignis verschwindet die Meldung", async () => {
  const u = await inWahl();
  const feed = u.$("feed");
  u.window.__tavoFeed("Erste", "", "");
  u.uhr.vorstellen(5999);
  assert.equal(feed.hidden, false);
  u.window.__tavoFeed("Zweite", "", "");
  assert.equal(feed.textContent, "Zweite");
  u.uhr.vorstellen(5999);
  assert.equal(feed.hidden, false);
  u.uhr.vorstellen(1);
  assert.equal(feed.hidden, true);
});

test("Aufbau: Texte, Kennungen und Bedienhilfen", async () => {
  const u = await inWahl(modus(WERKHOF, true));
  const d = u.document;
  assert.equal(d.documentElement.lang, "de");
  assert.equal(d.title, "TaVo Dashboard");
  assert.equal(d.querySelector(".kopf h1").textContent, "TaVo Dashboard");
  const logo = d.querySelector(".kopf svg");
  assert.equal(logo.getAttribute("aria-hidden"), "true");
  assert.deepEqual([logo.getAttribute("width"), logo.getAttribute("height")], ["48", "48"]);

  const karte = d.querySelector("main.karte");
  assert.equal(karte.getAttribute("aria-live"), "polite");
  assert.equal(karte.contains(u.$("feed")), false);
  assert.equal(u.$("feed").getAttribute("role"), "status");
  assert.equal(u.$("fehltext").getAttribute("role"), "alert");
  assert.equal(u.$("form").noValidate, true);
  assert.equal(d.querySelector("label[for=eingabe]").textContent, "Firmenadresse");

  const eingabe = u.$("eingabe");
  assert.equal(eingabe.name, "eingabe");
  assert.equal(eingabe.placeholder, "werkhof");
  assert.equal(eingabe.getAttribute("autocomplete"), "off");
  assert.equal(eingabe.getAttribute("autocapitalize"), "off");
  assert.equal(eingabe.getAttribute("spellcheck"), "false");
  assert.equal(eingabe.getAttribute("aria-describedby"), "fehltext");
  assert.equal(eingabe.parentElement, u.$("feld"));

  for (const [wahl, erwartet] of [
    ["#verbinden .kreisel", ""],
    ["#verbinden p", "Das Dashboard kommt immer aktuell von dieser Adresse — Updates brauchst du hier nicht einzuspielen."],
    ["#offline h2", "Keine Verbindung"],
    ["#erneut.primaer", "Erneut versuchen"],
    ["#andere", "Andere Firma"],
    ["#wahl p", "Gib die Adresse ein, unter der dein Dashboard im Browser läuft. Nur Adressen unter tavo.test sind möglich."],
    ["#feld .endung", ".tavo.test"],
    ["#weiter.primaer", "Weiter"],
    ["#zuletzt.hinweis #weiter-zuletzt.primaer", "Weiter zum Dashboard"],
    [".fuss", "Hülle Version 1.0.1 Inhalt immer aktuell von tavo.test"],
  ]) {
    const el = d.querySelector(wahl);
    assert.ok(el, wahl);
    assert.equal(text(el), erwartet, wahl);
  }
});

test("die Dienstdomain kommt aus dem Build, nicht aus der Seite", async () => {
  const html = startseiteText("beispiel.de");
  assert.doesNotMatch(html, /tavo\.test/);
  const u = anlegen({ domain: "beispiel.de", antworten: modus("https://werkhof.beispiel.de", true) });
  await ruhe();
  assert.equal(u.$("eingabe").value, "werkhof");
  assert.equal(text(u.document.querySelector("#feld .endung")), ".beispiel.de");
});

test("die Seite braucht keine Datei von außen und hat beide Farbsätze vollständig", () => {
  const html = startseiteText();
  assert.doesNotMatch(html, /<link\b|\bsrc\s*=|@import|url\(/i);
  const stil = html.match(/<style>([\s\S]*?)<\/style>/)[1];
  const dunkel = stil.match(/@media \(prefers-color-scheme: dark\) \{\s*:root \{([^}]*)\}/);
  assert.ok(dunkel, "dark colour set");
  const hell = stil.match(/^\s*:root \{([^}]*)\}/m);
  const namen = (block) => [...block.matchAll(/(--[a-z-]+):/g)].map((m) => m[1]).sort();
  assert.deepEqual(namen(hell[1]), namen(dunkel[1]));
  assert.equal(namen(hell[1]).length, 10);
});
