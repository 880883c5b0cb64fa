/*
 * Pins down, byte for byte, the JavaScript text that is built for a page. js_text turns any text
 * into a quoted string literal, skript_fuellen puts version and platform into a script, and the
 * skript_ functions form calls to window hooks with their arguments written as literals.
 */
#include <gtest/gtest.h>

#include "lib/seitenaufruf_text.h"

namespace {

using namespace tavo;

TEST(JsText, KuerzesteEscapesSonstUnveraendert) {
  struct Fall {
    std::string ein, aus;
  };
  // The control character row passes its length, 3, because its first byte is a NUL and would end
  // a C string at once.
  for (const auto& f : {
           Fall{"", R"("")"},
           Fall{"a\"b\\c\nd", R"("a\"b\\c\nd")"},
           Fall{"\b\t\f\r", R"("\b\t\f\r")"},
           Fall{std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
           Fall{"/\x7f", "\"/\x7f\""},
           Fall{"L\xC3\xA4" "dt \xE2\x80\xA6 \xE2\x80\x94", "\"L\xC3\xA4" "dt \xE2\x80\xA6 \xE2\x80\x94\""},
           Fall{"</script>", R"("</script>")"},
       }) {
    EXPECT_EQ(js_text(f.ein), f.aus);
  }
}

TEST(JsText, LangerTextWaechst) {
  const std::string lang(1000, '"');
  // Each quote grows to two bytes and the literal adds its own pair: 2 * 1000 + 2 = 2002.
  EXPECT_EQ(js_text(lang).size(), 2002u);
}

TEST(SkriptFuellen, ErsetztJedesVorkommen) {
  const std::string skript = "// v __VERSION__ auf __PLATTFORM__\nx={version:\"__VERSION__\",plattform:\"__PLATTFORM__\"}";
  EXPECT_EQ(skript_fuellen(skript, "1.0.1", "linux"),
            "// v 1.0.1 auf linux\nx={version:\"1.0.1\",plattform:\"linux\"}");
  // Plain replacement, left to right, no escaping; text around stays.
  EXPECT_EQ(skript_fuellen("__VERSION____VERSION_", "\"", "p"), "\"__VERSION_");
  EXPECT_EQ(skript_fuellen("ohne", "1", "2"), "ohne");
}

TEST(Seitenaufrufe, Vorlagen) {
  EXPECT_EQ(skript_update_status("L\xC3\xA4" "dt \xE2\x80\xA6 28 %"),
            "window.__tavoUpdateStatus && window.__tavoUpdateStatus(\"L\xC3\xA4" "dt \xE2\x80\xA6 28 %\")");
  // The part before && keeps the call from failing on a page that has not defined the hook.
  EXPECT_EQ(skript_update_anzeigen("1.0.2"), "window.__tavoUpdateAnzeigen && window.__tavoUpdateAnzeigen(\"1.0.2\")");
  EXPECT_EQ(skript_update_anzeigen("1.0.2", true),
            "window.__tavoUpdateAnzeigen && window.__tavoUpdateAnzeigen(\"1.0.2\", true)");
  EXPECT_EQ(skript_feed("Datei gespeichert", "", "x\"y"),
            R"(window.__tavoFeed && window.__tavoFeed("Datei gespeichert", "", "x\"y"))");
}

}  // namespace
