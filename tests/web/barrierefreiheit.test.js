"use strict";
// axe-core in jsdom over every state of the Start Page: roles, names, labels
// and structure. Colours need a real layout; the e2e suite checks those in
// the real window.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const { startseite, ruhe } = require("./umgebung.js");

const AXE = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
const TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"];
const WERKHOF = "https://werkhof.tavo.test";

// axe waits on real timers; the page's manual clock stands still meanwhile.
async function pruefen(u) {
  const uhr = [u.window.setTimeout, u.window.clearTimeout];
  u.window.setTimeout = (fn, ms, ...args) => setTimeout(fn, ms, ...args);
  u.window.clearTimeout = (id) => clearTimeout(id);
  let r;
  try {
    u.window.eval(AXE);
    r = await u.window.axe.run(u.document, {
      runOnly: { type: "tag", values: TAGS },
      // Without a layout the colours cannot be judged (and the rule asks for
      // a canvas jsdom does not have).
      rules: { "color-contrast": { enabled: false } },
      resultTypes: ["violations"],
      preload: false,
    });
  } finally {
    [u.window.setTimeout, u.window.clearTimeout] = uhr;
  }
  return Array.from(r.violations, (v) => `${v.id}: ${Array.from(v.nodes, (n) => n.target.join(" ")).join(", ")}`);
}

function modus(url, wechsel) {
  return { start_modus: () => ({ url, wechsel, version: "1.0.1" }) };
}

test("axe findet in keinem Zustand der Startseite etwas", async (t) => {
  const zustaende = [
    ["Firmenwahl", modus(null, false), async () => {}],
    ["Fehlermeldung", modus(null, false), async (u) => {
      u.$("weiter").click();
      await ruhe();
      u.bruecke.von("firma_setzen")[0].ablehnen("Bitte die Firmenadresse eingeben, zum Beispiel werkhof.tavo.test");
      await ruhe();
      assert.equal(u.$("eingabe").getAttribute("aria-invalid"), "true");
    }],
    ["Verbinden", modus(WERKHOF, false), async (u) => {
      assert.equal(u.$("verbinden").hidden, false);
    }],
    ["Keine Verbindung", modus(WERKHOF, false), async (u) => {
      u.netz.anfragen[0].scheitern();
      await ruhe();
      assert.equal(u.$("offline").hidden, false);
    }],
    ["Firmenwahl mit Zuletzt", modus(WERKHOF, true), async (u) => {
      assert.equal(u.$("zuletzt").hidden, false);
    }],
    ["Update-Leiste", modus(null, false), async (u) => {
      u.window.__tavoUpdateAnzeigen("1.2.0");
    }],
  ];
  for (const [name, antworten, hinfuehren] of zustaende) {
    await t.test(name, async () => {
      const u = startseite({ antworten });
      try {
        await ruhe();
        await hinfuehren(u);
        assert.deepEqual(u.fehler, []);
        assert.deepEqual(await pruefen(u), []);
      } finally {
        u.schliessen();
      }
    });
  }
});
