// TaVo page shell script, version __VERSION__ on __PLATTFORM__: runs at document start in every top-level page of the main window.
(function () {
  "use strict";

  // Injected again into a document that already has it: leave the first copy alone.
  if (window.__TAVO_DESKTOP__) return;
  window.__TAVO_DESKTOP__ = { version: "__VERSION__", plattform: "__PLATTFORM__" };

  // Company dashboards: host names ending in "." and the service domain.
  var DIENST_HOST = /\.@SERVICE_DOMAIN_REGEX@$/;
  var SCHRIFT = 'system-ui, -apple-system, "Segoe UI", sans-serif';

  var leiste = null;
  var leisteText = null;
  var installKnopf = null;
  var ausstehend = null;
  // Set for a copy the system's package manager updates: no install button.
  var ueberPaketverwaltung = false;

  function nichts() {}

  // The bridge is looked up at each call: it may be installed after this script.
  function invoke(cmd, args) {
    var ipc = window.__TAVO_IPC__;
    if (!ipc || typeof ipc.invoke !== "function") return Promise.reject(new Error("kein IPC"));
    try {
      return Promise.resolve(ipc.invoke(cmd, args));
    } catch (fehler) {
      return Promise.reject(fehler);
    }
  }

  function absolut(href) {
    try {
      return new URL(href, location.href).href;
    } catch (fehler) {
      return null;
    }
  }

  // Where the link itself points: against the document's base, as the browser would.
  function aufgeloest(href) {
    try {
      return new URL(href, document.baseURI).href;
    } catch (fehler) {
      return null;
    }
  }

  // What the desktop's handler may take, as the native side writes it in:
  // the beginnings of the addresses it accepts.
  var AUSSEN_PRAEFIXE = __AUSSEN_PRAEFIXE__;

  // Leaves the service: an address the desktop may take, other than a web
  // address of a company's dashboard.
  function fremd(href) {
    var url;
    try {
      url = new URL(href, location.href);
    } catch (fehler) {
      return false;
    }
    var adresse = url.href;
    if (!AUSSEN_PRAEFIXE.some(function (praefix) { return adresse.indexOf(praefix) === 0; })) return false;
    // A mail or telephone address has no host name, so never a dashboard's.
    return !DIENST_HOST.test(url.hostname);
  }

  // If the system handler cannot take it, navigate: the native navigation
  // guard then refuses the address and opens it outside itself.
  function nachAussen(href) {
    var ziel = absolut(href);
    if (ziel === null) return;
    invoke("link_oeffnen", { url: ziel }).then(nichts, function () {
      location.assign(ziel);
    });
  }

  window.__tavoFeed = function (title, detail, hint) {
    window.dispatchEvent(new CustomEvent("km:feed", {
      detail: { title: title, detail: detail || undefined, hint: hint || undefined, tone: "ok" }
    }));
  };

  // Capture phase, so the decision is made before any listener of the page
  // and a handled click is marked for everyone after us.
  document.addEventListener("click", function (ereignis) {
    var ziel = ereignis.target;
    var link = ziel && typeof ziel.closest === "function" ? ziel.closest("a[href]") : null;
    if (!link || ereignis.defaultPrevented) return;
    var href = link.getAttribute("href");
    if (!href || href.charAt(0) === "#") return;
    if (fremd(href)) {
      ereignis.preventDefault();
      nachAussen(href);
    } else if (link.getAttribute("target") === "_blank") {
      // The app has one window: a new-window link to the service opens here.
      var adresse = aufgeloest(href);
      if (adresse === null) return;
      ereignis.preventDefault();
      location.assign(adresse);
    }
  }, true);

  window.open = function (url) {
    if (!url) return null;
    var ziel = absolut(String(url));
    if (ziel === null) return null;
    if (fremd(ziel)) nachAussen(ziel);
    else location.assign(ziel);
    return null;
  };

  document.addEventListener("keydown", function (ereignis) {
    if (!(ereignis.ctrlKey || ereignis.metaKey) || ereignis.altKey) return;
    var taste = (ereignis.key || "").toLowerCase();
    if (taste === "r" && !ereignis.shiftKey) {
      ereignis.preventDefault();
      location.reload();
    } else if (taste === "f" && ereignis.shiftKey) {
      ereignis.preventDefault();
      invoke("firma_wechseln", {}).then(nichts, nichts);
    } else if (taste === "u" && ereignis.shiftKey) {
      ereignis.preventDefault();
      invoke("update_suchen", {}).then(nichts, nichts);
    }
  });

  function stil(element, css) {
    element.style.cssText = css;
  }

  function zeichnen() {
    if (leiste) return leiste;
    if (!document.body) return null;

    var bar = document.createElement("div");
    bar.id = "tavo-update-leiste";
    bar.setAttribute("role", "status");
    stil(bar,
      "position:fixed;left:50%;bottom:20px;transform:translateX(-50%);z-index:2147483000;" +
      // A box at left:50% may only be half the viewport wide unless it takes
      // its content's width; then the max-width below is what limits it.
      "display:flex;gap:12px;align-items:center;width:max-content;box-sizing:border-box;" +
      "max-width:calc(100vw - 32px);" +
      "padding:10px 10px 10px 16px;border-radius:14px;box-shadow:0 12px 32px rgba(0,0,0,.28);" +
      "background:#1f3d2b;color:#f4f7f4;" +
      "font-weight:500;font-size:13px;line-height:1.35;font-family:" + SCHRIFT + ";");

    var text = document.createElement("span");
    text.setAttribute("data-text", "");

    var installieren = document.createElement("button");
    installieren.type = "button";
    installieren.setAttribute("data-install", "");
    installieren.textContent = "Jetzt installieren";
    stil(installieren,
      "border:0;border-radius:9px;padding:8px 12px;background:#e9f5ec;color:#1f3d2b;" +
      "font-weight:700;font-size:13px;font-family:" + SCHRIFT + ";cursor:pointer;white-space:nowrap;");

    var schliessen = document.createElement("button");
    schliessen.type = "button";
    schliessen.setAttribute("data-close", "");
    schliessen.setAttribute("aria-label", "Später");
    schliessen.title = "Später";
    schliessen.textContent = "×";
    stil(schliessen,
      "border:0;background:transparent;color:inherit;font-size:18px;line-height:1;" +
      "cursor:pointer;padding:4px 8px;");

    installieren.addEventListener("click", function () {
      updateStatus("Lädt …");
      // Success restarts the app, so only a failure comes back here.
      invoke("update_installieren", {}).then(nichts, function (grund) {
        var text = (grund && grund.message) || String(grund);
        updateStatus("Installation gerade nicht möglich (" + text +
          "). Bitte später über das Menü „Dashboard → Nach Hüllen-Update suchen“ erneut.");
      });
    });
    schliessen.addEventListener("click", function () {
      bar.style.display = "none";
    });

    bar.appendChild(text);
    bar.appendChild(installieren);
    bar.appendChild(schliessen);
    document.body.appendChild(bar);
    leiste = bar;
    leisteText = text;
    installKnopf = installieren;
    return bar;
  }

  function zeigen() {
    if (!zeichnen() || !ausstehend) return;
    leiste.style.display = "flex";
    installKnopf.disabled = false;
    installKnopf.style.display = ueberPaketverwaltung ? "none" : "";
    leisteText.textContent = "Neue Version " + ausstehend + (ueberPaketverwaltung
      ? " der Desktop-App ist da. Sie wird über die Paketverwaltung des Systems installiert."
      : " der Desktop-App ist da. Die Installation dauert etwa eine Minute, danach startet die App neu.");
  }

  // One named listener, so repeated calls before the body exists add it once.
  function zeigenNachLaden() {
    zeigen();
  }

  function updateStatus(text) {
    if (!zeichnen()) return;
    leiste.style.display = "flex";
    leisteText.textContent = text;
    installKnopf.disabled = true;
  }

  window.__tavoUpdateAnzeigen = function (version, paketverwaltung) {
    ausstehend = String(version);
    ueberPaketverwaltung = paketverwaltung === true;
    if (document.body) zeigen();
    else document.addEventListener("DOMContentLoaded", zeigenNachLaden);
  };

  window.__tavoUpdateStatus = function (text) {
    updateStatus(text);
  };
})();
