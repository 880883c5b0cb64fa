// Mnemonic marks in menu labels: which letter is marked, and labels with
// underscores or letters outside ASCII of their own.
#include <gtest/gtest.h>

#include "shell/menu_text.h"

namespace {

using tavo::shell::mnemonic_label;

TEST(MenuText, MarksTheFirstOccurrenceOnly) {
  const struct {
    const char* label;
    const char* mnemonic;
    const char* marked;
  } rows[] = {
      {"Dashboard", "D", "_Dashboard"},
      {"Ansicht", "A", "_Ansicht"},
      {"Vergr\u00f6\u00dfern", "g", "Ver_gr\u00f6\u00dfern"},
      {"Nach H\u00fcllen-Update suchen", "H", "Nach _H\u00fcllen-Update suchen"},
      {"Zur\u00fcck", "\u00fc", "Zur_\u00fcck"},
      {"Neu laden", "n", "Neu lade_n"},  // case counts
      {"Drucken\u2026", "D", "_Drucken\u2026"},
      {"Firma wechseln\u2026", "", "Firma wechseln\u2026"},
      {"Firma wechseln\u2026", "Q", "Firma wechseln\u2026"},
      {"a_b", "b", "a___b"},
      {"a_b", "", "a__b"},
      {"", "a", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(mnemonic_label(row.label, row.mnemonic), row.marked);
  }
}

}  // namespace
