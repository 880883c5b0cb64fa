// The permission set: which page may invoke which command. Constant data,
// fixed at build time; the IPC bridge enforces it before any command runs.
#pragma once

#include <array>
#include <string_view>

#include "tavo/konfiguration.h"

namespace tavo::berechtigungen {

// The label of the program's only window, which the grant names.
inline constexpr std::string_view HAUPTFENSTER = "main";

// The six commands pages may invoke; the command table (lib/befehle.cpp)
// runs them under these names.
namespace befehl {
inline constexpr std::string_view START_MODUS = "start_modus";
inline constexpr std::string_view FIRMA_SETZEN = "firma_setzen";
inline constexpr std::string_view FIRMA_WECHSELN = "firma_wechseln";
inline constexpr std::string_view LINK_OEFFNEN = "link_oeffnen";
inline constexpr std::string_view UPDATE_SUCHEN = "update_suchen";
inline constexpr std::string_view UPDATE_INSTALLIEREN = "update_installieren";
}  // namespace befehl

// The URL opener's own operation, which its page-side link handler calls
// (the shell's name for it). Which addresses it hands to the system is the
// outside-link rule's decision, as for link_oeffnen.
inline constexpr std::string_view OEFFNER_OEFFNEN = "opener:open";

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
// https page of a company under the service domain. It allows operations by
// name: one allow permission each ("allow-" and the name with "_" as "-",
// e.g. allow-firma-setzen), none denied.
struct Freigabe {
  std::string_view fenster;
  std::array<Seitenmuster, 2> seiten;
  std::array<std::string_view, 7> erlaubt;
};

inline constexpr Freigabe FREIGABE{
    HAUPTFENSTER,
    {{{konfiguration::ASSET_SCHEME, "localhost", false},
      {"https", konfiguration::SERVICE_DOMAIN, true}}},
    {befehl::FIRMA_SETZEN, befehl::FIRMA_WECHSELN, befehl::LINK_OEFFNEN, befehl::START_MODUS,
     befehl::UPDATE_INSTALLIEREN, befehl::UPDATE_SUCHEN, OEFFNER_OEFFNEN},
};

}  // namespace tavo::berechtigungen
