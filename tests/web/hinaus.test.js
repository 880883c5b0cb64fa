"use strict";
// What goes to the desktop's handler from a page: the page shell script (to
// link_oeffnen) and the bridge's trusted half (to the URL opener) hand out
// exactly the links the native side would accept, by the prefixes native
// code writes into them.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { seite, weltSeite, nativ, ruhe } = require("./umgebung.js");

const SEITE = "https://werkhof.tavo.test/app/seite.html";

// href as written in the page; the address it stands for (null: none);
// whether the page shell script hands it to link_oeffnen on a plain click;
// whether the trusted half hands it to the opener on a Control click.
// clang-format off
const FAELLE = [
  ["https://fremd.example/a",        "https://fremd.example/a",        true,  true],
  ["http:fremd.example",             "http://fremd.example/",          true,  true],
  [" https://fremd.example/ende ",   "https://fremd.example/ende",     true,  true],
  ["HTTPS://FREMD.example/",         "https://fremd.example/",         true,  true],
  ["MAILTO:a@b.example",             "mailto:a@b.example",             true,  true],
  ["Tel:+49301234567",               "tel:+49301234567",               true,  true],
  ["mailto:",                        "mailto:",                        true,  true],
  ["//fremd.example/x",              "https://fremd.example/x",        true,  true],
  // A company's dashboard stays in the window, but a Control click sends it out.
  ["https://lager.tavo.test/",       "https://lager.tavo.test/",       false, true],
  ["javascript:void(0)",             "javascript:void(0)",             false, false],
  ["file:///etc/passwd",             "file:///etc/passwd",             false, false],
  ["ftp://fremd.example/",           "ftp://fremd.example/",           false, false],
  ["data:text/plain,x",              "data:text/plain,x",              false, false],
  ["blob:https://fremd.example/1",   "blob:https://fremd.example/1",   false, false],
  ["tavo://localhost/index.html",    "tavo://localhost/index.html",    false, false],
  ["https://[::1",                   null,                             false, false],
];

function klicken(u, href, optionen = {}) {
  const a = u.document.createElement("a");
  a.setAttribute("href", href);
  a.textContent = "Link";
  u.document.body.appendChild(a);
  a.dispatchEvent(new u.window.MouseEvent("click", { bubbles: true, cancelable: true, ...optionen }));
}

test("Seitenskript, Brückenhälfte und native Regel geben dieselben Links hinaus", async (t) => {
  const adressen = FAELLE.map((f) => f[1]).filter((a) => a !== null);
  const { urteile } = nativ(adressen);

  for (const [href, adresse, seiten, welt] of FAELLE) {
    await t.test(JSON.stringify(href), async () => {
      const u = seite({ url: SEITE, antworten: { link_oeffnen: () => null } });
      klicken(u, href);
      const w = weltSeite({ url: SEITE });
      klicken(w, href, { ctrlKey: true });
      await ruhe();
      assert.deepEqual(u.fehler, []);
      assert.deepEqual(w.fehler, []);

      assert.deepEqual(u.bruecke.von("link_oeffnen").map((c) => c.args.url), seiten ? [adresse] : []);
      assert.deepEqual(w.gesendet.map((n) => [n.cmd, n.args.url]), welt ? [["opener:open", adresse]] : []);

      // The native side takes what the scripts send and refuses what they
      // keep back (a company's dashboard aside, which the page script keeps
      // by a rule of its own).
      if (adresse !== null) {
        const nativJa = { befehl: adresse, oeffner: adresse };
        const nativNein = { befehl: null, oeffner: null };
        assert.deepEqual(urteile[adresse], welt ? nativJa : nativNein);
      }
      u.schliessen();
      w.schliessen();
    });
  }
});

test("die Brückenhälfte lässt behandelte Klicks und andere Tasten in Ruhe", async (t) => {
  for (const [name, optionen, erwartet] of [
    ["Control", { ctrlKey: true }, 1],
    ["Shift", { shiftKey: true }, 1],
    ["ohne Taste", {}, 0],
    ["Alt", { ctrlKey: true, altKey: true }, 0],
    ["Meta", { ctrlKey: true, metaKey: true }, 0],
    ["mittlere Taste", { ctrlKey: true, button: 1 }, 0],
  ]) {
    await t.test(name, async () => {
      const w = weltSeite({ url: SEITE });
      klicken(w, "https://fremd.example/", optionen);
      await ruhe();
      assert.equal(w.gesendet.length, erwartet);
      w.schliessen();
    });
  }
});

// Every beginning the native rule accepts, and only those, takes a link out:
// a list of the scripts' own would miss one the native side adds.
test("jedes native Präfix führt aus beiden Skripten hinaus", async (t) => {
  const { praefixe } = nativ();
  assert.ok(praefixe.length > 0);
  for (const praefix of praefixe) {
    await t.test(praefix, async () => {
      const href = praefix + "fremd.example/x";
      const adresse = new URL(href).href;
      const { urteile } = nativ([adresse]);
      assert.deepEqual(urteile[adresse], { befehl: adresse, oeffner: adresse });

      const u = seite({ url: SEITE, antworten: { link_oeffnen: () => null } });
      klicken(u, href);
      const w = weltSeite({ url: SEITE });
      klicken(w, href, { ctrlKey: true });
      await ruhe();
      assert.deepEqual(u.bruecke.von("link_oeffnen").map((c) => c.args.url), [adresse]);
      assert.deepEqual(w.gesendet.map((n) => n.args.url), [adresse]);
      u.schliessen();
      w.schliessen();
    });
  }
});

test("beide Skripte bekommen die Liste von der nativen Seite, keine eigene", () => {
  const fs = require("node:fs");
  const path = require("node:path");
  const wurzel = path.resolve(__dirname, "..", "..");
  for (const [datei, platz] of [
    ["src/lib/seiten_skript.js", "__AUSSEN_PRAEFIXE__"],
    ["src/shell/bridge_world.js", "__OEFFNER_PRAEFIXE__"],
  ]) {
    const text = fs.readFileSync(path.join(wurzel, datei), "utf8");
    assert.equal(text.split(platz).length - 1, 1, `${datei}: ${platz} once`);
    assert.doesNotMatch(text, /["'](mailto|tel|https?):/, `${datei} names a scheme of its own`);
  }
});
