#include "lib/update.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "desktop/proxy.h"
#include "desktop/tasks.h"
#include "lib/seitenaufrufe.h"
#include "lib/zustand.h"
#include "tavo/konfiguration.h"
#include "updater/updater.h"

namespace tavo {
namespace {

// The desktop's proxies for each request of the updater.
updater::Result<std::vector<std::string>> proxies_fuer(const std::string& adresse) {
  std::string fehler;
  auto antwort = desktop::system_proxies(adresse, &fehler);
  if (!antwort) return updater::Error{fehler, updater::ErrorKind::network};
  return std::move(*antwort);
}

// An updater from the build's settings, on the desktop's way to the network.
updater::Result<updater::Updater> updater_bauen() {
  updater::Config config;
  config.endpoints = {std::string(konfiguration::UPDATE_ENDPOINT)};
  config.public_key = std::string(konfiguration::UPDATE_PUBLIC_KEY);
  config.current_version = std::string(konfiguration::VERSION);
  config.target = std::string(konfiguration::PLATTFORM);
  config.arch = std::string(konfiguration::ARCH);
  config.bundle_type = std::string(konfiguration::PAKET_ART);
  config.app_dir = updater::running_app_dir().value_or(std::filesystem::path());
  config.executable = std::string(konfiguration::PAKET_NAME);
  config.user_agent = std::string(konfiguration::PAKET_NAME) + "/" + std::string(konfiguration::VERSION);
  config.proxy_lookup = proxies_fuer;
  return updater::Updater::create(std::move(config));
}

// "Lädt … N %": the share is computed first and truncated, never above 100.
std::string fortschritt(std::uint64_t heruntergeladen, std::uint64_t gesamt) {
  const double prozent =
      std::min(100.0, static_cast<double>(heruntergeladen) / static_cast<double>(gesamt) * 100.0);
  return "L\u00e4dt \u2026 " + std::to_string(static_cast<unsigned>(prozent)) + " %";
}

// Why a manual search failed, in words the user can act on.
std::string_view suchfehler_grund(updater::ErrorKind art) {
  switch (art) {
    case updater::ErrorKind::network:
      return "Der Update-Dienst ist nicht erreichbar. Bitte die Internetverbindung pr\u00fcfen.";
    case updater::ErrorKind::secure_connection:
      return "Die sichere Verbindung zum Update-Dienst kam nicht zustande. "
             "Bitte Datum und Uhrzeit des Computers pr\u00fcfen.";
    case updater::ErrorKind::server_answer:
      return "Der Update-Dienst hat keine g\u00fcltige Antwort geliefert.";
    case updater::ErrorKind::other:
      break;
  }
  return "Die Suche konnte nicht ausgef\u00fchrt werden.";
}

}  // namespace

updater::Result<std::optional<std::string>> update_pruefen(shell::App& app) {
  auto u = updater_bauen();
  if (!u) return std::move(u).take_error();
  auto ergebnis = updater::check(u.value());
  if (!ergebnis) {
    std::fprintf(stderr, "Update-Pr\u00fcfung \u00fcbersprungen: %s\n", ergebnis.error().c_str());
    return std::move(ergebnis).take_error();
  }
  if (!ergebnis.value()) return std::optional<std::string>();
  const std::string version = ergebnis.value()->version;
  app.state<Zustand>().ausstehende_version.mit([&](auto& feld) { feld = version; });
  update_leiste_zeigen(app, version);
  return std::optional<std::string>(version);
}

bool ueber_paketverwaltung() {
  const auto ordner = updater::running_app_dir();
  return ordner && !updater::require_marker(*ordner);
}

void update_leiste_zeigen(shell::App& app, std::string_view version) {
  seite_update_anzeigen(app, version, ueber_paketverwaltung());
}

void periodische_pruefung_starten(shell::App& app) {
  // Here on the main thread, before the first check asks it from a worker.
  desktop::prepare_system_proxies();
  app.spawn([&app] {
    for (;;) {
      (void)update_pruefen(app);
      desktop::release_free_memory();
      // A plain sleep: nothing wakes the process in between.
      desktop::sleep_for(std::chrono::seconds(PRUEF_INTERVALL));
    }
  });
}

void update_suche_starten(shell::App& app) {
  app.spawn([&app] {
    auto ergebnis = update_pruefen(app);
    if (!ergebnis) {
      // A failure is no answer: it must not read as "up to date".
      seite_feed_haupt(app, "Update-Suche fehlgeschlagen", suchfehler_grund(ergebnis.error_kind()),
                       "Bitte sp\u00e4ter erneut versuchen.");
      return;
    }
    if (ergebnis.value()) return;  // the bar is shown already
    seite_feed_haupt(app, "Desktop-App ist aktuell", "Version " + std::string(konfiguration::VERSION),
                     "Der Inhalt des Dashboards aktualisiert sich ohnehin von selbst.");
  });
}

void update_suchen(shell::App& app, const shell::Json&, shell::ReplyPtr antwort) {
  update_suche_starten(app);
  antwort->resolve(nullptr);
}

void update_installieren(shell::App& app, const shell::Json&, shell::ReplyPtr antwort) {
  // A task that cannot start answers the page with the reason.
  auto nicht_gestartet = app.spawn([&app, antwort] {
    auto u = updater_bauen();
    if (!u) return antwort->reject(u.error());
    auto gefunden = updater::check(u.value());
    if (!gefunden) return antwort->reject(gefunden.error());
    if (!gefunden.value()) return antwort->reject("Es gibt gerade kein Update.");

    std::uint64_t heruntergeladen = 0;
    auto installiert = updater::download_and_install(
        u.value(), *gefunden.value(),
        [&](std::size_t stueck, std::optional<std::uint64_t> gesamt) {
          heruntergeladen += stueck;
          if (gesamt && *gesamt > 0) seite_update_status(app, fortschritt(heruntergeladen, *gesamt));
        },
        [] {});
    if (!installiert) return antwort->reject(installiert.error());

    seite_update_status(app, "Installiert \u2014 die App startet neu \u2026");
    // Restarted from the main thread; a restart that fails answers the page.
    app.post([&app, antwort] { antwort->reject(app.restart()); });
  });
  if (nicht_gestartet) antwort->reject(*nicht_gestartet);
}

}  // namespace tavo
