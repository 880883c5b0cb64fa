// The IPC bridge's page-side half: window.__TAVO_IPC__.invoke(command, args)
// returns a promise for the command's answer; it rejects with the command's
// error text itself. The trusted half in the isolated world does the rest.
(function () {
  'use strict';
  if (window !== window.top || window.__TAVO_IPC__) return;
  var naechste = 1;
  var offen = new Map();

  document.addEventListener('__tavo_ipc_antwort', function (ereignis) {
    if (typeof ereignis.detail !== 'string') return;
    var antwort;
    try {
      antwort = JSON.parse(ereignis.detail);
    } catch (e) {
      return;
    }
    var wartend = antwort && offen.get(antwort.id);
    if (!wartend) return;
    offen.delete(antwort.id);
    if (antwort.ok) wartend.erfuellen(antwort.value);
    else wartend.ablehnen(antwort.error);
  });

  Object.defineProperty(window, '__TAVO_IPC__', {
    value: Object.freeze({
      invoke: function (befehl, args) {
        return new Promise(function (erfuellen, ablehnen) {
          var id = naechste++;
          offen.set(id, { erfuellen: erfuellen, ablehnen: ablehnen });
          document.dispatchEvent(new CustomEvent('__tavo_ipc_anfrage', {
            detail: JSON.stringify({ id: id, cmd: String(befehl), args: args === undefined ? {} : args })
          }));
        });
      }
    }),
    enumerable: false, configurable: false, writable: false
  });
})();
