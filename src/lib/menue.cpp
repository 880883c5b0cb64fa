#include "lib/menue.h"

#include <algorithm>

#include "lib/befehle.h"
#include "lib/fenster.h"
#include "lib/update.h"
#include "lib/zustand.h"
#include "tavo/konfiguration.h"

namespace tavo {
namespace {

using K = shell::MenuItem::Kind;
using W = shell::MenuItem::When;

// What a choice does, with its row's argument, in the main window.
using Aktion = void (*)(shell::App&, shell::WebView&, int argument);

void neu_laden(shell::App&, shell::WebView& fenster, int) { fenster.evaluate("location.reload()"); }

void anhalten(shell::App&, shell::WebView& fenster, int) { fenster.stop(); }

// `schritt` +1 or -1 moves one step, within the table; 0 goes back to the
// normal size. The lock stays held until the factor is applied.
void zoomen(shell::App& app, shell::WebView& fenster, int schritt) {
  app.state<Zustand>().zoom_stufe.mit([&](unsigned& stufe) {
    if (schritt == 0)
      stufe = ZOOM_NORMAL;
    else if (schritt > 0)
      stufe = std::min(stufe + 1, static_cast<unsigned>(ZOOM_STUFEN.size() - 1));
    else if (stufe > 0)
      --stufe;
    fenster.set_zoom(ZOOM_STUFEN[stufe]);
  });
}

void suche_update(shell::App& app, shell::WebView&, int) { update_suche_starten(app); }

// `schritt` -1 goes back, +1 forward. The navigation guard judges the step.
void blaettern(shell::App&, shell::WebView& fenster, int schritt) {
  if (schritt < 0)
    fenster.go_back();
  else
    fenster.go_forward();
}

void suchen(shell::App&, shell::WebView& fenster, int) { fenster.find(); }

void drucken(shell::App&, shell::WebView& fenster, int) { fenster.print(); }

// The same as F11 in the window.
void vollbild(shell::App&, shell::WebView& fenster, int) { fenster.toggle_full_screen(); }

void wechsle_firma(shell::App& app, shell::WebView&, int) { firma_wechseln_aktion(app); }

struct Zeile {
  shell::MenuItem eintrag;
  Aktion aktion = nullptr;
  int argument = 0;
};

struct Untermenue {
  std::string titel;
  std::vector<Zeile> zeilen;
  std::string taste;  // with Alt, opens the menu
};

const std::vector<Untermenue>& tabelle() {
  static const std::vector<Untermenue> t = [] {
    const std::string version = "Desktop-App Version " + std::string(konfiguration::VERSION);
    // Each menu's mnemonics (the letter that chooses an item with the menu
    // open) differ from each other.
    // clang-format off
    return std::vector<Untermenue>{
      {"Dashboard", {
        // kind         id                label                              accelerators                                            enabled  hidden accelerators      greyed            mnemonic   action           argument
        {{K::normal,    "firma_wechseln", "Firma wechseln\u2026",            {},                                                     true,    {},                      W::always,         "F"},       wechsle_firma},
        {{K::normal,    "neu_laden",      "Neu laden",                       {"<Control>r"},                                         true,    {"F5"},                  W::always,         "N"},       neu_laden},
        // Only while a page loads; Esc is the page's the rest of the time.
        {{K::normal,    "anhalten",       "Anhalten",                        {"Escape"},                                             true,    {},                      W::loading,        "A"},       anhalten},
        // Greyed while there is no page that way.
        {{K::normal,    "zurueck",        "Zur\u00fcck",                     {"<Alt>Left"},                                          true,    {"Back"},                W::can_go_back,    "Z"},       blaettern, -1},
        {{K::normal,    "vorwaerts",      "Vorw\u00e4rts",                   {"<Alt>Right"},                                         true,    {"Forward"},             W::can_go_forward, "V"},       blaettern, +1},
        {{K::separator, "",               "",                                {},                                                     true}},
        {{K::normal,    "suchen",         "Suchen\u2026",                    {"<Control>f"},                                         true,    {},                      W::always,         "S"},       suchen},
        {{K::normal,    "drucken",        "Drucken\u2026",                   {"<Control>p"},                                         true,    {},                      W::always,         "D"},       drucken},
        {{K::separator, "",               "",                                {},                                                     true}},
        // Ctrl+Shift+U is the page's shortcut too, but in a text field GTK's
        // input method takes it for Unicode entry before the page sees it.
        {{K::normal,    "update",         "Nach H\u00fcllen-Update suchen",  {},                                                     true,    {"<Control><Shift>u"},   W::always,         "H"},       suche_update},
        {{K::normal,    "ueber",          version,                           {},                                                     false}},
        {{K::separator, "",               "",                                {},                                                     true}},
        {{K::quit,      "",               "Beenden",                         {"<Control>q"},                                         true,    {},                      W::always,         "B"}},
      }, "D"},
      {"Ansicht", {
        {{K::normal,    "zoom_plus",      "Vergr\u00f6\u00dfern",            {"<Control>equal", "<Control>plus", "<Control>KP_Add"}, true,    {},                      W::always,         "g"},       zoomen,          +1},
        {{K::normal,    "zoom_minus",     "Verkleinern",                     {"<Control>minus", "<Control>KP_Subtract"},             true,    {},                      W::always,         "k"},       zoomen,          -1},
        {{K::normal,    "zoom_null",      "Normale Gr\u00f6\u00dfe",         {"<Control>0", "<Control>KP_0"},                        true,    {},                      W::always,         "N"},       zoomen,          0},
        {{K::separator, "",               "",                                {},                                                     true}},
        {{K::normal,    "vollbild",       "Vollbild",                        {"F11"},                                                true,    {},                      W::always,         "V"},       vollbild},
      }, "A"},
    };
    // clang-format on
  }();
  return t;
}

}  // namespace

std::vector<shell::Submenu> menue() {
  std::vector<shell::Submenu> menue;
  for (const auto& u : tabelle()) {
    shell::Submenu s{u.titel, {}, u.taste};
    for (const auto& z : u.zeilen) s.items.push_back(z.eintrag);
    menue.push_back(std::move(s));
  }
  return menue;
}

void menue_gewaehlt(shell::App& app, const std::string& id) {
  auto* fenster = app.window(HAUPTFENSTER);
  if (!fenster) return;
  for (const auto& u : tabelle())
    for (const auto& z : u.zeilen)
      if (z.aktion && z.eintrag.id == id) return z.aktion(app, *fenster, z.argument);
}

}  // namespace tavo
