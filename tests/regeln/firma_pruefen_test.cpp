#include <gtest/gtest.h>

#include "regeln/firma.h"

namespace {

using tavo::regeln::firma_pruefen;

const std::string LEER = "Bitte die Firmenadresse eingeben, zum Beispiel werkhof.tavo.test";
std::string fremd(const std::string& host) {
  return "Nur Adressen unter tavo.test sind m\xC3\xB6glich \xE2\x80\x94 \xE2\x80\x9E" + host +
         "\xE2\x80\x9C geh\xC3\xB6rt nicht dazu.";
}
std::string ungueltig(const std::string& host) {
  return "\xE2\x80\x9E" + host + "\xE2\x80\x9C ist keine g\xC3\xBCltige Firmenadresse. Beispiel: werkhof.tavo.test";
}

struct Fall {
  std::string eingabe;
  bool ok;
  std::string erwartet;  // the address, or the whole error text
};

class FirmaPruefen : public testing::TestWithParam<Fall> {};

TEST_P(FirmaPruefen, GibtAdresseOderTextExakt) {
  const auto& fall = GetParam();
  const auto ergebnis = firma_pruefen(fall.eingabe, "tavo.test");
  ASSERT_EQ(ergebnis.ok(), fall.ok) << fall.eingabe;
  EXPECT_EQ(fall.ok ? ergebnis.wert() : ergebnis.fehler(), fall.erwartet);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Tabelle, FirmaPruefen, testing::Values(
  Fall{"werkhof", true, "https://werkhof.tavo.test"},
  Fall{"  Werkhof  ", true, "https://werkhof.tavo.test"},
  Fall{"WERKHOF.TAVO.TEST", true, "https://werkhof.tavo.test"},
  Fall{"https://werkhof.tavo.test/berichte?monat=3#oben", true, "https://werkhof.tavo.test"},
  Fall{"http://werkhof.tavo.test:8080", true, "https://werkhof.tavo.test"},
  Fall{"werkhof.", true, "https://werkhof.tavo.test"},
  Fall{"werkhof.tavo.test...", true, "https://werkhof.tavo.test"},
  Fall{"werk-hof", true, "https://werk-hof.tavo.test"},
  Fall{"werkhof?x#y", true, "https://werkhof.tavo.test"},
  // Unicode white space at both ends: NBSP, ideographic space, line separator, NEL, tab, VT.
  Fall{"\xC2\xA0\xE3\x80\x80werkhof\xE2\x80\xA8\xC2\x85\t\v", true, "https://werkhof.tavo.test"},
  // Kelvin sign K lowers to an ASCII k under the full mapping.
  Fall{"\xE2\x84\xAA" "ASSE", true, "https://kasse.tavo.test"},
  Fall{"HTTPS://Werkhof", true, "https://werkhof.tavo.test"},
  // Only one scheme prefix is removed; the second is cut at its colon.
  Fall{"https://http://werkhof", true, "https://http.tavo.test"},
  Fall{"", false, LEER},
  Fall{" \t \xE2\x80\x83 ", false, LEER},
  Fall{"werkhof.example.com", false, fremd("werkhof.example.com")},
  Fall{"tavo.test", false, fremd("tavo.test")},
  Fall{"werkhof.tavo.test.evil.example", false, fremd("werkhof.tavo.test.evil.example")},
  Fall{"a.werkhof.tavo.test", false, ungueltig("a.werkhof.tavo.test")},
  Fall{"-werkhof", false, ungueltig("-werkhof.tavo.test")},
  Fall{"werkhof-", false, ungueltig("werkhof-.tavo.test")},
  Fall{"werk hof", false, ungueltig("werk hof.tavo.test")},
  Fall{"w\xC3\xA9rkhof", false, ungueltig("w\xC3\xA9rkhof.tavo.test")},
  Fall{"werk_hof", false, ungueltig("werk_hof.tavo.test")},
  Fall{"https://", false, ungueltig(".tavo.test")},
  Fall{"/", false, ungueltig(".tavo.test")},
  Fall{"anna@werkhof.tavo.test", false, ungueltig("anna@werkhof.tavo.test")},
  // Fullwidth full stop is not a dot for these rules: one long invalid label.
  Fall{"werkhof\xEF\xBC\x8Etavo\xEF\xBC\x8Etest", false, ungueltig("werkhof\xEF\xBC\x8Etavo\xEF\xBC\x8Etest.tavo.test")},
  // A port-like colon cuts before the host is judged.
  Fall{"werkhof:abc@evil.example", true, "https://werkhof.tavo.test"}
));
// clang-format on

TEST(FirmaPruefenDomain, FolgtDerEingestelltenDomain) {
  EXPECT_EQ(firma_pruefen("Werkhof", "dash.example.org").wert(), "https://werkhof.dash.example.org");
  EXPECT_EQ(firma_pruefen("", "dash.example.org").fehler(),
            "Bitte die Firmenadresse eingeben, zum Beispiel werkhof.dash.example.org");
}

TEST(FirmaPruefenRobust, UngueltigesUtf8StuerztNicht) {
  const auto ergebnis = firma_pruefen(std::string("werk\xFF\xC3", 6), "tavo.test");
  ASSERT_FALSE(ergebnis.ok());
  EXPECT_EQ(ergebnis.fehler(), ungueltig("werk\xEF\xBF\xBD\xEF\xBF\xBD.tavo.test"));
}

}  // namespace
