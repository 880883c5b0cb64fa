// What the main window may show, and what may be handed to the system's
// default handler. Both rules judge the text after trimming Unicode white
// space; prefixes are compared byte for byte, so a scheme in capitals
// matches none of them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavo/konfiguration.h"

namespace tavo::regeln {

struct Navigationsregeln {
  // "tavo://": every address of the scheme that serves the embedded pages.
  std::string asset_praefix;
  // "tavo.localhost": the same pages over http(s) where a scheme of our own
  // cannot be registered; empty where it can (as here), and then no http(s)
  // address counts as the app's own pages.
  std::string asset_host;
  // ".<SERVICE_DOMAIN>": company dashboards end with it.
  std::string dashboard_endung;

  static Navigationsregeln aus_konfiguration();
};

// May the main window show this address?
bool adresse_erlaubt(std::string_view adresse,
                     const Navigationsregeln& regeln = Navigationsregeln::aus_konfiguration());

// What adresse_erlaubt accepts, as patterns over an address in its
// serialised form (as the web view hands it on): regular expressions in the
// plain subset that content filters understand (anchors, classes, groups,
// ?, *, + — no alternation), to be matched case-insensitively. Every
// serialised address the rule accepts matches one of them and every one it
// refuses matches none.
std::vector<std::string> erlaubte_dokumente(
    const Navigationsregeln& regeln = Navigationsregeln::aus_konfiguration());

// May pages of this origin ("https://host[:port]") show desktop
// notifications? Those the main window may show over https: a company's
// dashboard, and nothing else.
bool benachrichtigung_erlaubt(std::string_view herkunft,
                              const Navigationsregeln& regeln = Navigationsregeln::aus_konfiguration());

// Is `host` one or more labels followed by `endung` (a "." and a domain)?
// The bare domain is not. A company's host is one under the service domain.
bool liegt_unter(std::string_view host, std::string_view endung);

// May this top-level page (its address) call the app's commands: is it
// covered by the grant of the permission set, by its scheme and host?
bool seite_freigegeben(std::string_view seite);

// May this address go to the system's default handler (web, mail, telephone)?
// Whatever hands an address to the desktop asks this rule, or, in a page,
// the prefixes below.
bool aussen_link(std::string_view adresse);

// The beginnings aussen_link accepts, lower case, compared byte for byte
// with the trimmed text: for page scripts, which judge an address in its
// serialised form (where white space and capitals are gone) by them.
std::span<const std::string_view> aussen_praefixe();

}  // namespace tavo::regeln
