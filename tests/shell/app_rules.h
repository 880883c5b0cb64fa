// The app's own rules, for the shell's tables: the shell is handed them as
// plain predicates (it knows nothing of companies), and its tables judge
// with the very functions the app hands it, the service's domain set to the
// one the tables' addresses use.
#pragma once

#include <string>

#include "regeln/navigation.h"

namespace tavo::shell_tests {

inline const regeln::Navigationsregeln& rules() {
  static const regeln::Navigationsregeln rules = [] {
    auto r = regeln::Navigationsregeln::aus_konfiguration();
    r.dashboard_endung = ".tavo.test";
    return r;
  }();
  return rules;
}

// What the window may show, what its navigation handler sends to the
// desktop, which origins may notify.
inline bool may_show(const std::string& uri) { return regeln::adresse_erlaubt(uri, rules()); }
inline bool may_send_out(const std::string& uri) { return regeln::aussen_link(uri); }
inline bool may_notify(const std::string& origin) { return regeln::benachrichtigung_erlaubt(origin, rules()); }

}  // namespace tavo::shell_tests
