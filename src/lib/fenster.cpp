#include "lib/fenster.h"

#include <cstdlib>
#include <sstream>

#include "lib/fehlerseite.h"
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

const char* phasenwort(shell::LoadPhase phase) {
  switch (phase) {
    case shell::LoadPhase::started: return "start";
    case shell::LoadPhase::finished: return "fertig";
    case shell::LoadPhase::failed: break;
  }
  return "fehler";
}

void seite_geladen(shell::App& app, shell::LoadPhase phase, const std::string& adresse) {
  log_zeile(std::string("seite ") + phasenwort(phase) + " " + adresse);
  if (phase != shell::LoadPhase::finished) return;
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

// Test builds: shorter pauses and time limits, so a test need not wait
// minutes for what it checks.
void testhaken(shell::WindowOptions& optionen) {
  if (const char* pausen = std::getenv("TAVO_TEST_PAUSEN")) {
    optionen.retry_pauses.clear();
    std::istringstream liste(pausen);
    for (std::string pause; std::getline(liste, pause, ',');) optionen.retry_pauses.push_back(std::atoi(pause.c_str()));
  }
  if (const char* sekunden = std::getenv("TAVO_TEST_ANTWORTFRIST")) optionen.stall_seconds = std::atoi(sekunden);
}

}  // namespace

shell::WindowOptions hauptfenster(shell::App& app, std::string skript, std::string_view fehlerseite_vorlage) {
  shell::WindowOptions optionen;
  optionen.label = std::string(HAUPTFENSTER);
  optionen.title = std::string(konfiguration::PRODUKT_NAME);
  optionen.url = std::string(konfiguration::ASSET_SCHEME) + "://localhost/index.html";
  optionen.width = 1280;
  optionen.height = 800;
  optionen.min_width = 1024;
  optionen.min_height = 700;
  optionen.init_script = std::move(skript);
  optionen.may_show = [](const std::string& adresse) { return regeln::adresse_erlaubt(adresse); };
  optionen.top_level_documents = regeln::erlaubte_dokumente();
  optionen.navigation = [&app](shell::WebView& webview, const std::string& adresse, bool senden) {
    return navigation_pruefen(app, webview, adresse, senden);
  };
  optionen.may_send_out = [](const std::string& adresse) { return regeln::aussen_link(adresse); };
  optionen.send_out = [&app](shell::WebView&, const std::string& adresse) { hinaus(app, adresse); };
  optionen.page_load = [&app](shell::WebView&, shell::LoadPhase phase, const std::string& adresse) {
    seite_geladen(app, phase, adresse);
  };
  optionen.downloads = download_handler();
  // The embedded pages have nothing to fail on but a crash: they start over.
  optionen.failure_page = [vorlage = std::string(fehlerseite_vorlage)](const std::string& adresse,
                                                                  shell::LoadFailureKind art) {
    return regeln::adresse_erlaubt(adresse) && adresse.starts_with("https://") ? fehlerseite(vorlage, art, adresse)
                                                                               : std::string();
  };
  if (konfiguration::TESTHOOKS) testhaken(optionen);
  return optionen;
}

}  // namespace tavo
