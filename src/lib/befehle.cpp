/*
 * Ties the command names that pages call over the bridge to handler functions, and builds the
 * grant that limits those calls. A handler gets the app, the JSON arguments and a reply, which the
 * ones defined here settle at most once, with resolve or reject. A company switch spans two runs:
 * it writes the marker and restarts, and the next start_modus call collects the marker and reports
 * it to the page along with the remembered address.
 */
#include "lib/befehle.h"

#include "lib/firma_datei.h"
#include "lib/update.h"
#include "konfiguration/berechtigungen.h"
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
  // The key must match the argument named in the befehle() row: [] on a const Json requires the
  // key to exist, and get throws if the value is not a string.
  const auto adresse = regeln::firma_pruefen(args["eingabe"].get<std::string>());
  if (!adresse) return antwort->reject(adresse.fehler());
  if (auto gespeichert = firma_speichern(adresse.wert()); !gespeichert) return antwort->reject(gespeichert.fehler());
  // The page gets the address as checked and stored, not the text it sent in.
  antwort->resolve(adresse.wert());
}

// There is no resolve: a successful restart does not return, so coming back at all means failure.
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
  // Has to precede the restart, since nothing after a successful restart runs.
  wechsel_merken();
  return app.restart();
}

std::vector<shell::Command> befehle() {
  namespace b = berechtigungen::befehl;
  auto n = [](std::string_view name) { return std::string(name); };
  // clang-format off
  return {
    // name                      string arguments  runs
    {n(b::START_MODUS),         {},               start_modus},
    {n(b::FIRMA_SETZEN),        {"eingabe"},      firma_setzen},
    {n(b::FIRMA_WECHSELN),      {},               firma_wechseln},
    {n(b::LINK_OEFFNEN),        {"url"},          link_oeffnen},
    {n(b::UPDATE_SUCHEN),       {},               update_suchen},
    {n(b::UPDATE_INSTALLIEREN), {},               update_installieren},
  };
  // clang-format on
}

shell::Grant freigabe() {
  const auto& f = berechtigungen::FREIGABE;
  shell::Grant grant;
  grant.window = std::string(f.fenster);
  grant.covers = [](const std::string& seite) { return regeln::seite_freigegeben(seite); };
  for (auto operation : f.erlaubt) grant.commands.emplace_back(operation);
  // The opener hands out what link_oeffnen would: one rule for both.
  grant.may_open = [](const std::string& adresse) { return regeln::aussen_link(adresse); };
  for (auto praefix : regeln::aussen_praefixe()) grant.opener_prefixes.emplace_back(praefix);
  return grant;
}

}  // namespace tavo
