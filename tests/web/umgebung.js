"use strict";
// Test environment for the two pieces of web content: builds their text the
// way CMake and skript_fuellen do, and runs them in jsdom with a fake IPC
// bridge, a fake fetch, a manual clock and a record of page navigations.

const fs = require("node:fs");
const path = require("node:path");

let jsdom;
try {
  jsdom = require("jsdom");
} catch (fehler) {
  throw new Error(
    "jsdom is not installed for the page tests. Run `npm ci --prefix tests/web` " +
      "in the source tree once, then run the tests again.",
  );
}
const jsdomOrdner = path.dirname(require.resolve("jsdom/package.json"));
const whatwgURL = require(require.resolve("whatwg-url", { paths: [jsdomOrdner] }));
const LocationImpl = require(path.join(jsdomOrdner, "lib/jsdom/living/window/Location-impl.js")).implementation;
const idlUtils = require(path.join(jsdomOrdner, "lib/jsdom/living/generated/utils.js"));

const WURZEL = path.resolve(__dirname, "..", "..");

function lesen(relativ) {
  return fs.readFileSync(path.join(WURZEL, relativ), "utf8");
}

// configure_file(@ONLY): every @NAME@ is replaced. CMake would silently put
// an empty text for an unknown name; here that is an error, so a stray
// @word@ in the sources shows up.
function konfigurieren(text, werte) {
  return text.replace(/@([A-Za-z_0-9/.+-]+)@/g, (ganz, name) => {
    if (!Object.hasOwn(werte, name)) throw new Error(`unknown build placeholder ${ganz}`);
    return werte[name];
  });
}

function domainWerte(domain) {
  return { SERVICE_DOMAIN: domain, SERVICE_DOMAIN_REGEX: domain.split(".").join("\\.") };
}

function startseiteText(domain = "tavo.test") {
  return konfigurieren(lesen("ui/index.html"), domainWerte(domain));
}

function skriptRoh(domain = "tavo.test") {
  return konfigurieren(lesen("src/lib/seiten_skript.js"), domainWerte(domain));
}

// The native side, asked through the probe the build makes: the
// outside-link rule's prefixes, and for each address given what the command
// link_oeffnen and the URL opener hand to the desktop (null: refused).
function nativ(adressen = []) {
  const probe = process.env.TAVO_HINAUS_PROBE;
  if (!probe) {
    throw new Error(
      "TAVO_HINAUS_PROBE is not set: run the page tests through ctest, or point it at the built tavo_hinaus_probe.",
    );
  }
  const { execFileSync } = require("node:child_process");
  return JSON.parse(execFileSync(probe, adressen, { encoding: "utf8" }));
}

let praefixeGelesen = null;
function aussenPraefixe() {
  if (praefixeGelesen === null) praefixeGelesen = nativ().praefixe;
  return praefixeGelesen;
}

// What skript_fuellen does at run time.
function skriptText({ domain = "tavo.test", version = "1.0.1", plattform = "linux" } = {}) {
  return skriptRoh(domain)
    .split("__VERSION__").join(version)
    .split("__PLATTFORM__").join(plattform)
    .split("__AUSSEN_PRAEFIXE__").join(JSON.stringify(aussenPraefixe()));
}

// The bridge's trusted half as the shell injects it (bridge_world_script).
function weltSkriptText() {
  return lesen("src/shell/bridge_world.js").split("__OEFFNER_PRAEFIXE__").join(JSON.stringify(aussenPraefixe()));
}

// Location.assign/replace/href= and reload() are not implemented by jsdom;
// record them per document instead of letting jsdom complain.
const protokolle = new WeakMap();
const echtesNavigieren = LocationImpl.prototype._locationObjectNavigate;
const echtesNeuLaden = LocationImpl.prototype.reload;
LocationImpl.prototype._locationObjectNavigate = function (url, optionen = {}) {
  const liste = protokolle.get(this._relevantDocument);
  if (!liste) return echtesNavigieren.call(this, url, optionen);
  liste.push({ art: optionen.replacement ? "replace" : "assign", url: whatwgURL.serializeURL(url) });
  return undefined;
};
LocationImpl.prototype.reload = function () {
  const liste = protokolle.get(this._relevantDocument);
  if (!liste) return echtesNeuLaden.call(this);
  liste.push({ art: "reload" });
  return undefined;
};

// Timers that run only when the test moves the clock.
function neueUhr() {
  let jetzt = 0;
  let naechste = 1;
  const wartend = new Map();
  return {
    setTimeout(fn, ms, ...args) {
      const id = naechste++;
      wartend.set(id, { zeit: jetzt + Math.max(0, Number(ms) || 0), fn, args });
      return id;
    },
    clearTimeout(id) {
      wartend.delete(id);
    },
    vorstellen(ms) {
      const ziel = jetzt + ms;
      for (;;) {
        let faellig = null;
        for (const [id, t] of wartend) {
          if (t.zeit <= ziel && (!faellig || t.zeit < faellig[1].zeit)) faellig = [id, t];
        }
        if (!faellig) break;
        wartend.delete(faellig[0]);
        jetzt = faellig[1].zeit;
        faellig[1].fn(...faellig[1].args);
      }
      jetzt = ziel;
    },
  };
}

// A call that the test answers later (or that an answer function settles).
function offenerAufruf(eintrag) {
  return new Promise((erfuellen, ablehnen) => {
    eintrag.erfuellen = erfuellen;
    eintrag.ablehnen = ablehnen;
  });
}

// The native IPC bridge: args cross it as JSON, answers come back as values,
// a command's error as the plain text. antworten[cmd](args) may answer at once.
function neueBruecke(antworten = {}) {
  const aufrufe = [];
  return {
    aufrufe,
    antworten,
    objekt: {
      invoke(befehl, args) {
        const eintrag = { befehl, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) };
        aufrufe.push(eintrag);
        const versprechen = offenerAufruf(eintrag);
        if (Object.hasOwn(antworten, befehl)) {
          Promise.resolve()
            .then(() => antworten[befehl](eintrag.args))
            .then(eintrag.erfuellen, eintrag.ablehnen);
        }
        return versprechen;
      },
    },
    von(befehl) {
      return aufrufe.filter((a) => a.befehl === befehl);
    },
  };
}

// fetch as the probe uses it; each request waits for the test.
function neuesNetz() {
  const anfragen = [];
  function fetch(url, optionen = {}) {
    const anfrage = { url: String(url), optionen };
    anfragen.push(anfrage);
    return new Promise((erfuellen, ablehnen) => {
      anfrage.antworten = (status = 0) => erfuellen({ status, ok: status >= 200 && status < 300, type: status ? "basic" : "opaque" });
      anfrage.scheitern = () => ablehnen(new TypeError("Load failed"));
      const signal = optionen.signal;
      if (signal) {
        signal.addEventListener("abort", () => ablehnen(new Error("AbortError")));
      }
    });
  }
  return { fetch, anfragen };
}

// Lets every pending promise job run (page and test share one job queue).
function ruhe() {
  return new Promise((weiter) => setImmediate(weiter));
}

// Uncaught page errors and console.error output; jsdom's notes about
// navigation it does not implement are expected and dropped.
function neueKonsole() {
  const konsole = new jsdom.VirtualConsole();
  const fehler = [];
  konsole.on("jsdomError", (e) => {
    if (!/^Not implemented: navigation/.test(e.message)) fehler.push(e.message + (e.detail ? ` ${e.detail}` : ""));
  });
  konsole.on("error", (...teile) => fehler.push(teile.join(" ")));
  return { konsole, fehler };
}

function umgebungAnlegen({ html, url, bruecke, vorbereiten }) {
  const uhr = neueUhr();
  const netz = neuesNetz();
  const { konsole, fehler } = neueKonsole();
  const navigationen = [];
  const dom = new jsdom.JSDOM(html, {
    url,
    runScripts: "dangerously",
    virtualConsole: konsole,
    beforeParse(window) {
      protokolle.set(idlUtils.implForWrapper(window.document), navigationen);
      window.setTimeout = uhr.setTimeout;
      window.clearTimeout = uhr.clearTimeout;
      window.fetch = netz.fetch;
      if (bruecke) window.__TAVO_IPC__ = bruecke.objekt;
      if (vorbereiten) vorbereiten(window);
    },
  });
  const { window } = dom;
  return {
    dom,
    window,
    document: window.document,
    $: (id) => window.document.getElementById(id),
    uhr,
    netz,
    bruecke,
    navigationen,
    fehler,
    schliessen: () => window.close(),
  };
}

// The Start Page as the app serves it, with the shell script injected at
// document start as in every page of the main window.
function startseite({ antworten = {}, ohneBruecke = false, domain = "tavo.test", vorbereiten } = {}) {
  const bruecke = ohneBruecke ? null : neueBruecke(antworten);
  const skript = skriptText({ domain });
  return umgebungAnlegen({
    html: startseiteText(domain),
    url: "tavo://localhost/index.html",
    bruecke,
    vorbereiten(window) {
      window.eval(skript);
      if (vorbereiten) vorbereiten(window);
    },
  });
}

// Any page with the shell script run at document start.
function seite({
  html = "<!DOCTYPE html><html><head></head><body></body></html>",
  url = "https://werkhof.tavo.test/app/seite.html",
  antworten = {},
  ohneBruecke = false,
  vorbereiten,
} = {}) {
  const bruecke = ohneBruecke ? null : neueBruecke(antworten);
  const skript = skriptText();
  return umgebungAnlegen({
    html,
    url,
    bruecke,
    vorbereiten(window) {
      if (vorbereiten) vorbereiten(window);
      window.eval(skript);
    },
  });
}

// A page with the bridge's trusted half run at document start, its channel
// to native code replaced by a record of what it posts (each call answered
// with null).
function weltSeite({ url = "https://werkhof.tavo.test/app/seite.html" } = {}) {
  const gesendet = [];
  const skript = weltSkriptText();
  const u = umgebungAnlegen({
    html: "<!DOCTYPE html><html><head></head><body></body></html>",
    url,
    vorbereiten(window) {
      window.webkit = {
        messageHandlers: {
          tavo: {
            postMessage(text) {
              gesendet.push(JSON.parse(text));
              return Promise.resolve("null");
            },
          },
        },
      };
      window.eval(skript);
    },
  });
  u.gesendet = gesendet;
  return u;
}

module.exports = { startseiteText, skriptRoh, skriptText, startseite, seite, weltSeite, nativ, ruhe };
