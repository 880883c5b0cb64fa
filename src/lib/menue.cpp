#include "lib/menue.h"

#include <algorithm>

#include "lib/befehle.h"
#include "lib/fenster.h"
#include "lib/update.h"
#include "lib/zustand.h"
#include "tavo/konfiguration.h"

namespace tavo {

std::vector<shell::Submenu> menue() {
  using K = shell::MenuItem::Kind;
  const std::string version = "Desktop-App Version " + std::string(konfiguration::VERSION);
  // clang-format off
  return {
    {"Dashboard", {
      // kind        id                label                          accelerators                                         enabled
      {K::normal,    "firma_wechseln", "Firma wechseln\u2026",        {},                                                  true},
      {K::normal,    "neu_laden",      "Neu laden",                   {"<Control>r"},                                      true},
      {K::separator, "",               "",                            {},                                                  true},
      // Ctrl+Shift+U is the page's shortcut too, but in a text field GTK's
      // input method takes it for Unicode entry before the page sees it.
      {K::normal,    "update",         "Nach H\u00fcllen-Update suchen", {},                                               true, {"<Control><Shift>u"}},
      {K::normal,    "ueber",          version,                       {},                                                  false},
      {K::separator, "",               "",                            {},                                                  true},
      {K::quit,      "",               "Beenden",                     {"<Control>q"},                                      true},
    }},
    {"Ansicht", {
      {K::normal,    "zoom_plus",      "Vergr\u00f6\u00dfern",        {"<Control>equal", "<Control>plus", "<Control>KP_Add"}, true},
      {K::normal,    "zoom_minus",     "Verkleinern",                 {"<Control>minus", "<Control>KP_Subtract"},           true},
      {K::normal,    "zoom_null",      "Normale Gr\u00f6\u00dfe",     {"<Control>0", "<Control>KP_0"},                      true},
    }},
  };
  // clang-format on
}

unsigned zoom_schritt(const std::string& id, unsigned stufe) {
  if (id == "zoom_plus") return std::min(stufe + 1, static_cast<unsigned>(ZOOM_STUFEN.size() - 1));
  if (id == "zoom_minus") return stufe == 0 ? 0 : stufe - 1;
  return 2;
}

void menue_gewaehlt(shell::App& app, const std::string& id) {
  auto* fenster = app.window(HAUPTFENSTER);
  if (!fenster) return;
  if (id == "neu_laden") {
    fenster->evaluate("location.reload()");
  } else if (id == "zoom_plus" || id == "zoom_minus" || id == "zoom_null") {
    // The lock stays held until the factor is applied.
    app.state<Zustand>().zoom_stufe.mit([&](unsigned& stufe) {
      stufe = zoom_schritt(id, stufe);
      fenster->set_zoom(ZOOM_STUFEN[stufe]);
    });
  } else if (id == "update") {
    update_suche_starten(app);
  } else if (id == "firma_wechseln") {
    firma_wechseln_aktion(app);
  }
}

}  // namespace tavo
