#include "lib/befehle.h"

#include "lib/firma_datei.h"
#include "lib/update.h"
#include "regeln/firma.h"
#include "regeln/navigation.h"
#include "tavo/konfiguration.h"

namespace tavo {
namespace {

using shell::App;
using shell::Json;
using shell::ReplyPtr;

void start_modus(App&, const Json&, ReplyPtr antwort) {
  // The marker first: reading it removes it.
  const bool wechsel = wechsel_abholen();
  const auto url = firma_lesen();
  Json modus = Json::object();
  modus["url"] = url ? Json(*url) : Json(nullptr);
  modus["wechsel"] = wechsel;
  modus["version"] = std::string(konfiguration::VERSION);
  antwort->resolve(std::move(modus));
}

void firma_setzen(App&, const Json& args, ReplyPtr antwort) {
  const auto adresse = regeln::firma_pruefen(args["eingabe"].get<std::string>());
  if (!adresse) return antwort->reject(adresse.fehler());
  if (auto gespeichert = firma_speichern(adresse.wert()); !gespeichert) return antwort->reject(gespeichert.fehler());
  antwort->resolve(adresse.wert());
}

void firma_wechseln(App& app, const Json&, ReplyPtr antwort) { antwort->reject(firma_wechseln_aktion(app)); }

void link_oeffnen(App& app, const Json& args, ReplyPtr antwort) {
  const auto url = args["url"].get<std::string>();
  if (!regeln::aussen_link(url))
    return antwort->reject("Nur Web-, Mail- und Telefon-Links lassen sich au\u00dferhalb der App \u00f6ffnen.");
  // Handed over exactly as received; trimming was for the test only.
  if (auto fehler = app.open_uri(url)) return antwort->reject(*fehler);
  antwort->resolve(nullptr);
}

}  // namespace

std::string firma_wechseln_aktion(App& app) {
  wechsel_merken();
  return app.restart();
}

std::vector<shell::Command> befehle() {
  // clang-format off
  return {
    // name                   string arguments  runs
    {"start_modus",         {},               start_modus},
    {"firma_setzen",        {"eingabe"},      firma_setzen},
    {"firma_wechseln",      {},               firma_wechseln},
    {"link_oeffnen",        {"url"},          link_oeffnen},
    {"update_suchen",       {},               update_suchen},
    {"update_installieren", {},               update_installieren},
  };
  // clang-format on
}

}  // namespace tavo
