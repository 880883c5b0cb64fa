// The permission set: which page may invoke which command. Constant data,
// fixed at build time; the IPC bridge enforces it before any command runs.
#pragma once

#include <array>
#include <string_view>

#include "tavo/konfiguration.h"

namespace tavo::berechtigungen {

// The label of the program's only window, which the grant names.
inline constexpr std::string_view HAUPTFENSTER = "main";

// One allow permission per command; its name is the command's name with
// "_" replaced by "-" and "allow-" before it.
struct Paar {
  std::string_view befehl;
  std::string_view erlaubt;
};

// clang-format off
inline constexpr std::array<Paar, 6> PAARE{{
  // command                 allow
  {"firma_setzen",        "allow-firma-setzen"},
  {"firma_wechseln",      "allow-firma-wechseln"},
  {"link_oeffnen",        "allow-link-oeffnen"},
  {"start_modus",         "allow-start-modus"},
  {"update_installieren", "allow-update-installieren"},
  {"update_suchen",       "allow-update-suchen"},
}};
// clang-format on

// A page pattern: the page's scheme and host. With `unter_domain` the host
// must be one or more labels followed by "." and `host` (the bare domain does
// not match); without it the host must equal `host`. Path, query, fragment
// and port do not matter.
struct Seitenmuster {
  std::string_view schema;
  std::string_view host;
  bool unter_domain;
};

// The one grant in force: the main window, the embedded Start Page and every
// https page of a company under the service domain.
struct Freigabe {
  std::string_view fenster;
  std::array<Seitenmuster, 2> seiten;
  std::array<std::string_view, 6> erlaubt;
  // Schemes the URL opener may hand to the system from a page.
  std::array<std::string_view, 4> oeffner_schemata;
};

inline constexpr Freigabe FREIGABE{
    HAUPTFENSTER,
    {{{konfiguration::ASSET_SCHEME, "localhost", false},
      {"https", konfiguration::SERVICE_DOMAIN, true}}},
    {"allow-firma-setzen", "allow-firma-wechseln", "allow-link-oeffnen",
     "allow-start-modus", "allow-update-installieren", "allow-update-suchen"},
    {"mailto", "tel", "http", "https"},
};

// What the grant allows, looked up by command name.
constexpr bool befehl_erlaubt(std::string_view befehl) {
  for (const auto& paar : PAARE) {
    if (paar.befehl != befehl) continue;
    for (auto e : FREIGABE.erlaubt)
      if (e == paar.erlaubt) return true;
  }
  return false;
}
static_assert(befehl_erlaubt("start_modus") && !befehl_erlaubt("starten"));

}  // namespace tavo::berechtigungen
