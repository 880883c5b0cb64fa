/*
 * Builds script source as plain text and runs none of it. Arguments of the page calls go through
 * the string encoder, so quotes or line breaks in them cannot end the literal early. Each call
 * first tests that its function exists on the window, so a page without it does nothing instead of
 * throwing.
 */
#include "lib/seitenaufruf_text.h"

#include "regeln/navigation.h"

namespace tavo {
namespace {

std::string alle_ersetzen(std::string text, std::string_view alt, std::string_view neu) {
  std::string ergebnis;
  ergebnis.reserve(text.size());
  size_t pos = 0;
  // `alt` must not be empty, or `pos` would never advance. Searching resumes behind the match, so
  // inserted text is not searched again in this pass.
  for (size_t fund; (fund = text.find(alt, pos)) != std::string::npos; pos = fund + alt.size()) {
    ergebnis.append(text, pos, fund - pos);
    ergebnis.append(neu);
  }
  ergebnis.append(text, pos);
  return ergebnis;
}

}  // namespace

std::string js_text(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string aus;
  aus.reserve(128);
  aus += '"';
  // Unsigned, because a signed UTF-8 byte would be negative and fall into the control range below.
  for (unsigned char c : text) {
    switch (c) {
      case '"': aus += "\\\""; break;
      case '\\': aus += "\\\\"; break;
      case 0x08: aus += "\\b"; break;
      case 0x09: aus += "\\t"; break;
      case 0x0A: aus += "\\n"; break;
      case 0x0C: aus += "\\f"; break;
      case 0x0D: aus += "\\r"; break;
      default:
        if (c < 0x20) {
          aus += "\\u00";
          aus += HEX[c >> 4];
          aus += HEX[c & 0xF];
        } else {
          aus += static_cast<char>(c);
        }
    }
  }
  aus += '"';
  return aus;
}

std::string skript_fuellen(std::string_view skript, std::string_view version,
                           std::string_view plattform) {
  std::string praefixe = "[";
  // A size above 1 means an element already follows the bracket, so a comma is due.
  for (auto praefix : regeln::aussen_praefixe()) praefixe += (praefixe.size() > 1 ? ", " : "") + js_text(praefix);
  praefixe += "]";
  // The innermost call runs first, so later passes also search the text it inserted.
  return alle_ersetzen(
      alle_ersetzen(alle_ersetzen(std::string(skript), "__VERSION__", version), "__PLATTFORM__", plattform),
      "__AUSSEN_PRAEFIXE__", praefixe);
}

std::string skript_update_status(std::string_view text) {
  return "window.__tavoUpdateStatus && window.__tavoUpdateStatus(" + js_text(text) + ")";
}

std::string skript_update_anzeigen(std::string_view version, bool paketverwaltung) {
  return "window.__tavoUpdateAnzeigen && window.__tavoUpdateAnzeigen(" + js_text(version) +
         (paketverwaltung ? ", true)" : ")");
}

std::string skript_feed(std::string_view titel, std::string_view detail, std::string_view hinweis) {
  return "window.__tavoFeed && window.__tavoFeed(" + js_text(titel) + ", " + js_text(detail) + ", " +
         js_text(hinweis) + ")";
}

}  // namespace tavo
