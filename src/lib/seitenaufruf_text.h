// Script texts that native code hands to a page: the JSON string encoder for
// their arguments and the filling of the Page Shell Script's placeholders.
#pragma once

#include <string>
#include <string_view>

namespace tavo {

// The JSON string literal of `text` with the shortest escapes; also a valid
// string literal of the page's script language. Bytes of multi-byte UTF-8
// sequences, "/" and 0x7F are copied unchanged.
std::string js_text(std::string_view text);

// Replaces every "__VERSION__", then every "__PLATTFORM__", plainly; then
// every "__AUSSEN_PRAEFIXE__" with the outside-link rule's prefixes as an
// array literal.
std::string skript_fuellen(std::string_view skript, std::string_view version,
                           std::string_view plattform);

// The one-line scripts of the three page calls.
std::string skript_update_status(std::string_view text);
// With `paketverwaltung` the bar leaves the installation to the system's
// package manager; without it the call is the page's plain one-argument form.
std::string skript_update_anzeigen(std::string_view version, bool paketverwaltung = false);
std::string skript_feed(std::string_view titel, std::string_view detail, std::string_view hinweis);

}  // namespace tavo
