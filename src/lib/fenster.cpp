#include "lib/fenster.h"

#include "lib/log.h"
#include "lib/pfade.h"
#include "lib/seitenaufruf_text.h"
#include "lib/seitenaufrufe.h"
#include "lib/update.h"
#include "lib/zustand.h"
#include "regeln/download.h"
#include "regeln/navigation.h"
#include "tavo/konfiguration.h"

namespace tavo {
namespace {

void hinaus(shell::App& app, const std::string& adresse) {
  // The opener's failure is dropped: the user just sees nothing happen.
  if (regeln::aussen_link(adresse)) app.open_uri(adresse);
}

bool navigation_pruefen(shell::App& app, shell::WebView& webview, const std::string& adresse, bool senden) {
  if (regeln::adresse_erlaubt(adresse)) {
    log_zeile("navigation " + adresse);
    return true;
  }
  log_zeile("navigation blockiert " + adresse);
  if (senden) hinaus(app, adresse);
  // The page stays where it is; one that waits for its navigation (the
  // Start Page while it connects) hears that it will not happen.
  webview.evaluate("window.__tavoNavigationAbgelehnt && window.__tavoNavigationAbgelehnt(" + js_text(adresse) +
                   ")");
  return false;
}

void seite_geladen(shell::App& app, shell::LoadPhase phase, const std::string& adresse) {
  const bool fertig = phase == shell::LoadPhase::finished;
  log_zeile(std::string("seite ") + (fertig ? "fertig" : "start") + " " + adresse);
  if (!fertig) return;
  // Each new document has lost the update bar: show it again.
  if (auto version = app.state<Zustand>().ausstehende_version.kopie()) update_leiste_zeigen(app, *version);
}

shell::DownloadHandlers download_handler() {
  shell::DownloadHandlers h;
  h.requested = [](shell::WebView&, const std::string&, const std::filesystem::path& vorschlag) {
    const auto ordner = downloadordner();
    if (!ordner) return vorschlag;
    // Room for the suffix the web view adds while the download runs.
    const std::size_t grenze = regeln::namensgrenze(*ordner);
    return regeln::download_ziel(*ordner, vorschlag,
                                 grenze > 2 * shell::DOWNLOAD_NAME_RESERVE ? grenze - shell::DOWNLOAD_NAME_RESERVE
                                                                           : grenze);
  };
  h.finished = [](shell::WebView& webview, const std::string&, const std::optional<std::filesystem::path>& pfad,
                  bool erfolg) {
    const std::string name = pfad ? regeln::dateiname_von(*pfad) : std::string();
    log_zeile(std::string("download ") + (erfolg ? "ok" : "fehler") + " " + name);
    if (erfolg)
      seite_feed(webview, "Datei gespeichert", name, "Liegt im Download-Ordner");
    else
      seite_feed(webview, "Download abgebrochen", name, "Bitte erneut versuchen");
  };
  return h;
}

}  // namespace

shell::WindowSpec hauptfenster(shell::App& app, std::string skript) {
  shell::WindowSpec spec;
  spec.label = std::string(HAUPTFENSTER);
  spec.title = std::string(konfiguration::PRODUKT_NAME);
  spec.url = std::string(konfiguration::ASSET_SCHEME) + "://localhost/index.html";
  spec.width = 1280;
  spec.height = 800;
  spec.min_width = 1024;
  spec.min_height = 700;
  spec.init_script = std::move(skript);
  spec.may_show = [](const std::string& adresse) { return regeln::adresse_erlaubt(adresse); };
  spec.top_level_documents = regeln::erlaubte_dokumente();
  spec.navigation = [&app](shell::WebView& webview, const std::string& adresse, bool senden) {
    return navigation_pruefen(app, webview, adresse, senden);
  };
  spec.may_send_out = [](const std::string& adresse) { return regeln::aussen_link(adresse); };
  spec.send_out = [&app](shell::WebView&, const std::string& adresse) { hinaus(app, adresse); };
  spec.page_load = [&app](shell::WebView&, shell::LoadPhase phase, const std::string& adresse) {
    seite_geladen(app, phase, adresse);
  };
  spec.downloads = download_handler();
  return spec;
}

}  // namespace tavo
