// Turns whatever a user types as the company address into the dashboard
// address "https://<label>.<domain>", or into one of three German error
// texts for the Start Page.
#pragma once

#include <string>
#include <string_view>

#include "regeln/ergebnis.h"
#include "tavo/konfiguration.h"

namespace tavo::regeln {

Ergebnis<std::string> firma_pruefen(std::string_view eingabe,
                                    std::string_view domain = konfiguration::SERVICE_DOMAIN);

}  // namespace tavo::regeln
