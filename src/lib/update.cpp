#include "lib/update.h"

namespace tavo {
namespace {
constexpr const char* NICHT_VERFUEGBAR = "Die Update-Suche ist in dieser Version noch nicht verf\u00fcgbar.";
}

std::optional<std::string> update_pruefen(shell::App&) { return std::nullopt; }
void periodische_pruefung_starten(shell::App&) {}
void update_suche_starten(shell::App&) {}

void update_suchen(shell::App&, const shell::Json&, shell::ReplyPtr antwort) { antwort->reject(NICHT_VERFUEGBAR); }
void update_installieren(shell::App&, const shell::Json&, shell::ReplyPtr antwort) {
  antwort->reject(NICHT_VERFUEGBAR);
}

}  // namespace tavo
