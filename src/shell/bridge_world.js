// The IPC bridge's trusted half. Runs in an isolated script world of the
// top-level document only: pages cannot see or replace anything here, and
// frames never get it. It relays requests that the page-side half raises on
// the document and answers them there. Details cross the worlds as strings
// only: an object would be read through the page's own getters.
(function () {
  'use strict';
  if (window !== window.top) return;
  var kanal = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavo;
  if (!kanal) return;

  function senden(befehl, args) {
    // The native side judges the page by this address: read here, where the
    // page cannot tamper with Location.
    return kanal.postMessage(JSON.stringify({ cmd: befehl, args: args, href: location.href }));
  }

  document.addEventListener('__tavo_ipc_anfrage', function (ereignis) {
    if (typeof ereignis.detail !== 'string') return;
    var anfrage;
    try {
      anfrage = JSON.parse(ereignis.detail);
    } catch (e) {
      return;
    }
    if (!anfrage || typeof anfrage.id !== 'number' || typeof anfrage.cmd !== 'string') return;
    function antworten(ok, inhalt) {
      var antwort = { id: anfrage.id, ok: ok };
      antwort[ok ? 'value' : 'error'] = inhalt;
      document.dispatchEvent(new CustomEvent('__tavo_ipc_antwort', { detail: JSON.stringify(antwort) }));
    }
    senden(anfrage.cmd, anfrage.args === undefined ? {} : anfrage.args).then(
      function (text) { antworten(true, JSON.parse(text)); },
      function (fehler) {
        var text = fehler && fehler.message !== undefined ? String(fehler.message) : String(fehler);
        // The native side writes its text as a JSON string, so that nothing
        // in it is lost on the way.
        try {
          var ganz = JSON.parse(text);
          if (typeof ganz === 'string') text = ganz;
        } catch (e) { /* the engine's own message */ }
        antworten(false, text);
      });
  });

  // The URL opener's link handler: a link meant for a new window, or clicked
  // with Control or Shift, goes to the system's handler instead — unless the
  // page has already handled the click. Which links: those the native side
  // would hand out, by the beginnings of their address it writes in here.
  var OEFFNER_PRAEFIXE = __OEFFNER_PRAEFIXE__;
  window.addEventListener('click', function (ereignis) {
    if (ereignis.defaultPrevented) return;
    if (ereignis.button !== 0 || ereignis.metaKey || ereignis.altKey) return;
    var ziel = ereignis.target;
    var link = ziel && typeof ziel.closest === 'function' ? ziel.closest('a[href]') : null;
    if (!link) return;
    if (!(link.target === '_blank' || ereignis.ctrlKey || ereignis.shiftKey)) return;
    var adresse;
    try {
      adresse = new URL(link.href, location.href);
    } catch (e) {
      return;
    }
    var href = adresse.href;
    if (!OEFFNER_PRAEFIXE.some(function (praefix) { return href.indexOf(praefix) === 0; })) return;
    ereignis.preventDefault();
    senden('opener:open', { url: href }).catch(function () {});
  });
})();
