// Any input gives an address or one of the three texts, and an address
// given back is accepted again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "regeln/firma.h"
#include "regeln/navigation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string eingabe(reinterpret_cast<const char*>(data), size);
  const auto ergebnis = tavo::regeln::firma_pruefen(eingabe, "tavo.test");
  if (ergebnis.ok()) {
    const std::string& adresse = ergebnis.wert();
    if (!adresse.starts_with("https://") || !adresse.ends_with(".tavo.test")) std::abort();
    const auto nochmal = tavo::regeln::firma_pruefen(adresse, "tavo.test");
    if (!nochmal.ok() || nochmal.wert() != adresse) std::abort();
    if (!tavo::regeln::adresse_erlaubt(adresse)) std::abort();
  } else {
    const std::string& text = ergebnis.fehler();
    const bool bekannt = text.starts_with("Bitte die Firmenadresse eingeben") ||
                         text.starts_with("Nur Adressen unter tavo.test sind m") ||
                         (text.starts_with("\xE2\x80\x9E") && text.ends_with("Beispiel: werkhof.tavo.test"));
    if (!bekannt) std::abort();
  }
  // The rules never throw or crash on the same text.
  (void)tavo::regeln::adresse_erlaubt(eingabe);
  (void)tavo::regeln::aussen_link(eingabe);
  return 0;
}
