#include "lib/anwendung.h"

#include <cstdio>
#include <cstdlib>

#include "desktop/start_trace.h"
#include "lib/befehle.h"
#include "lib/fenster.h"
#include "lib/firma_datei.h"
#include "lib/log.h"
#include "lib/menue.h"
#include "lib/seitenaufruf_text.h"
#include "lib/update.h"
#include "lib/zustand.h"
#include "regeln/navigation.h"
#include "tavo/konfiguration.h"

namespace tavo {

// Built into the program at build time.
extern const std::string_view SEITEN_SKRIPT;
extern const std::string_view STARTSEITE_GZ;
extern const std::string_view FEHLERSEITE;
extern const std::string_view ICON_32_PNG;

namespace {

// The shell's words: the find bar, the running downloads, the question
// before quitting while they run, the login a server asks for.
shell::Texts texte() {
  shell::Texts t;
  t.find_field = "Auf der Seite suchen";
  t.find_previous = "Vorheriger Treffer";
  t.find_next = "N\u00e4chster Treffer";
  t.find_close = "Suchleiste schlie\u00dfen";
  t.find_bar = "Suchleiste";
  t.one_match = "{} Treffer";
  t.matches = "{} Treffer";
  t.too_many = "Mehr als {} Treffer";
  t.not_found = "Nicht gefunden";
  t.open_link = "Verweis \u00f6_ffnen";
  t.download_progress = "{name} \u2013 {percent} %";
  t.download_name = "{name}";
  t.downloads_bar = "Downloads";
  t.download_cancel = "Download abbrechen";
  t.quit_question = "Ein Download l\u00e4uft noch \u2026";
  t.quit_detail = "Beim Beenden wird er abgebrochen, die Datei wird nicht gespeichert.";
  t.quit_anyway = "_Beenden";
  t.keep_downloading = "_Weiter herunterladen";
  t.login_title = "Anmeldung";
  t.login_message = "{host} verlangt einen Benutzernamen und ein Passwort.";
  t.login_user = "Benutzername";
  t.login_password = "Passwort";
  t.login_remember = "Passwort _speichern";
  t.login_cancel = "_Abbrechen";
  t.login_submit = "A_nmelden";
  return t;
}

// Test builds: where the shell reports what a test cannot see from
// outside, the PDF file that printing goes to instead of the dialog, and
// the one context-menu item a test chooses by keyboard.
void testhaken(shell::AppConfig& config) {
  if (!konfiguration::TESTHOOKS) return;
  if (const char* datei = std::getenv("TAVO_TEST_EREIGNISSE")) config.test_events = datei;
  if (const char* datei = std::getenv("TAVO_TEST_DRUCK_PDF")) config.test_print_to = datei;
  if (const char* datei = std::getenv("TAVO_TEST_KONTEXTMENUE")) config.test_context_item = datei;
}

// Another copy was started: bring the window to the front, with the token
// the copy's launcher gave it. The copy's arguments and folder are ignored.
void zweite_instanz(shell::App& app, std::vector<std::string>, std::string, std::string token) {
  app.post([&app, token = std::move(token)] {
    if (auto* fenster = app.window(HAUPTFENSTER)) fenster->present(token);
  });
}

}  // namespace

bool einrichten(shell::App& app, std::string* fehler) {
  log_zeile("start version " + std::string(konfiguration::VERSION));
  std::string skript = skript_fuellen(SEITEN_SKRIPT, konfiguration::VERSION, konfiguration::PLATTFORM);
  if (!app.create_window(hauptfenster(app, std::move(skript), FEHLERSEITE), fehler)) return false;
  if (!app.set_menu(menue(), fehler)) return false;
  desktop::trace_mark("menu set");
  app.on_menu(menue_gewaehlt);
  periodische_pruefung_starten(app);
  desktop::trace_mark("update check started");
  return true;
}

int starten(int argc, char** argv) {
  shell::AppConfig config;
  config.app_id = std::string(konfiguration::APP_ID);
  config.name = std::string(konfiguration::PRODUKT_NAME);
  config.argv.assign(argv, argv + argc);
  config.second_instance = zweite_instanz;
  config.asset_scheme = std::string(konfiguration::ASSET_SCHEME);
  config.assets = {{"/index.html", "text/html; charset=utf-8", STARTSEITE_GZ}};
  config.grant = freigabe();
  config.state = std::make_shared<Zustand>();
  config.commands = befehle();
  config.setup = einrichten;
  config.icon_png = ICON_32_PNG;
  config.automation_allowed = konfiguration::TESTHOOKS;
  config.automation_name = std::string(konfiguration::PAKET_NAME);
  config.may_notify = [](const std::string& herkunft) { return regeln::benachrichtigung_erlaubt(herkunft); };
  config.spelling_languages = {"de_DE"};
  config.texts = texte();
  testhaken(config);
  // The Start Page probes the remembered company's dashboard first thing.
  if (auto adresse = firma_lesen()) config.early_addresses.push_back(*adresse);

  std::string fehler;
  auto app = shell::build(std::move(config), &fehler);
  if (!app) {
    std::fprintf(stderr, "TaVo Dashboard konnte nicht starten: %s\n", fehler.c_str());
    std::abort();
  }
  return shell::run(std::move(app));
}

}  // namespace tavo
