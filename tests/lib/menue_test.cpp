// The application menu as the user sees it: texts, ids, shortcuts and
// mnemonics pinned byte for byte, and what each choice does in the window.
#include <gtest/gtest.h>

#include <set>

#include "lib/fenster.h"
#include "lib/menue.h"
#include "lib/zustand.h"

namespace {

using namespace tavo;
using K = shell::MenuItem::Kind;
using W = shell::MenuItem::When;

// Fields run in the order kind, id, label, accels, enabled, hidden_accels, when, mnemonic. Some
// labels are split into two literals because a hex escape swallows every hex digit after it:
// "\xbc" directly followed by "ck" would take in the c. Keep the split when a letter from a to f
// or a digit follows.
TEST(Menue, TextsIdsAndShortcutsAreTheseExactly) {
  // clang-format off
  const std::vector<shell::Submenu> erwartet{
    {"Dashboard", {
      {K::normal,    "firma_wechseln", "Firma wechseln\xe2\x80\xa6",          {},                   true,  {},                     W::always,         "F"},
      {K::normal,    "neu_laden",      "Neu laden",                            {"<Control>r"},       true,  {"F5"},                 W::always,         "N"},
      {K::normal,    "anhalten",       "Anhalten",                             {"Escape"},           true,  {},                     W::loading,        "A"},
      {K::normal,    "zurueck",        "Zur\xc3\xbc" "ck",                     {"<Alt>Left"},        true,  {"Back"},               W::can_go_back,    "Z"},
      {K::normal,    "vorwaerts",      "Vorw\xc3\xa4rts",                      {"<Alt>Right"},       true,  {"Forward"},            W::can_go_forward, "V"},
      {K::separator, "",               "",                                     {},                   true},
      {K::normal,    "suchen",         "Suchen\xe2\x80\xa6",                   {"<Control>f"},       true,  {},                     W::always,         "S"},
      {K::normal,    "drucken",        "Drucken\xe2\x80\xa6",                  {"<Control>p"},       true,  {},                     W::always,         "D"},
      {K::separator, "",               "",                                     {},                   true},
      {K::normal,    "update",         "Nach H\xc3\xbcllen-Update suchen",     {},                   true,  {"<Control><Shift>u"},  W::always,         "H"},
      {K::normal,    "ueber",          "Desktop-App Version 1.0.1",            {},                   false},
      {K::separator, "",               "",                                     {},                   true},
      {K::quit,      "",               "Beenden",                              {"<Control>q"},       true,  {},                     W::always,         "B"},
    }, "D"},
    {"Ansicht", {
      {K::normal,    "zoom_plus",      "Vergr\xc3\xb6\xc3\x9f" "ern",          {"<Control>equal", "<Control>plus", "<Control>KP_Add"}, true, {}, W::always, "g"},
      {K::normal,    "zoom_minus",     "Verkleinern",                          {"<Control>minus", "<Control>KP_Subtract"},             true, {}, W::always, "k"},
      {K::normal,    "zoom_null",      "Normale Gr\xc3\xb6\xc3\x9f" "e",       {"<Control>0", "<Control>KP_0"},                        true, {}, W::always, "N"},
      {K::separator, "",               "",                                     {},                   true},
      {K::normal,    "vollbild",       "Vollbild",                             {"F11"},              true,  {},                     W::always,         "V"},
    }, "A"},
  };
  // clang-format on
  const auto menue = tavo::menue();
  // Fatal on purpose: the loop uses one index for both lists, so a differing size would read past
  // the end of the shorter one. The same holds for the items below.
  ASSERT_EQ(menue.size(), erwartet.size());
  for (std::size_t m = 0; m < menue.size(); ++m) {
    SCOPED_TRACE(erwartet[m].label);
    EXPECT_EQ(menue[m].label, erwartet[m].label);
    EXPECT_EQ(menue[m].mnemonic, erwartet[m].mnemonic);
    ASSERT_EQ(menue[m].items.size(), erwartet[m].items.size());
    for (std::size_t i = 0; i < menue[m].items.size(); ++i) {
      const auto &ist = menue[m].items[i], &soll = erwartet[m].items[i];
      // Separators have no label, so their position names them in a failure message.
      SCOPED_TRACE(soll.label.empty() ? "separator " + std::to_string(i) : soll.label);
      EXPECT_EQ(ist.kind, soll.kind);
      EXPECT_EQ(ist.id, soll.id);
      EXPECT_EQ(ist.label, soll.label);
      EXPECT_EQ(ist.accels, soll.accels);
      EXPECT_EQ(ist.enabled, soll.enabled);
      EXPECT_EQ(ist.hidden_accels, soll.hidden_accels);
      // Rows that stop early, such as the separators and "ueber", are compared with the defaults
      // of the item's own type, so changing a default can fail here.
      EXPECT_EQ(ist.when, soll.when);
      EXPECT_EQ(ist.mnemonic, soll.mnemonic);
    }
  }
}

// Alt+letter must reach one thing only: each mnemonic is a letter of its own
// label, and no two in the same menu (or in the bar) are the same.
TEST(Menue, MnemonicsAreInTheirLabelsAndDifferWithinAMenu) {
  // Collects the letters of the bar, which are a separate level from those inside a menu.
  std::set<std::string> leiste;
  for (const auto& m : tavo::menue()) {
    SCOPED_TRACE(m.label);
    // The search is by exact case: "g" is found in "Vergrößern", where "G" would not be.
    EXPECT_NE(m.label.find(m.mnemonic), std::string::npos);
    // insert reports false in second when the letter is already taken.
    EXPECT_TRUE(leiste.insert(m.mnemonic).second) << m.mnemonic;
    // Fresh for each menu, so a letter may return in another one: N serves both "Neu laden" and
    // "Normale Größe".
    std::set<std::string> im_menue;
    for (const auto& item : m.items) {
      // Separators and disabled entries cannot be chosen and need no letter; the version line has
      // none.
      if (item.kind == K::separator || !item.enabled) continue;
      SCOPED_TRACE(item.label);
      // An empty string is found in every label, so without this check a missing mnemonic would
      // pass the next line.
      ASSERT_FALSE(item.mnemonic.empty());
      EXPECT_NE(item.label.find(item.mnemonic), std::string::npos);
      EXPECT_TRUE(im_menue.insert(item.mnemonic).second) << item.mnemonic;
    }
  }
}

// ---- what a choice does -------------------------------------------------------

struct Fenster final : shell::WebView {
  // One entry per call, in order, so a comparison with the whole list also catches extra or
  // repeated calls.
  std::vector<std::string> calls;
  // Carries the main window's label, which is what the lookup in Anwendung compares with.
  std::string m_label{HAUPTFENSTER};
  const std::string& label() const override { return m_label; }
  void evaluate(const std::string& script) override { calls.push_back("evaluate " + script); }
  // std::to_string prints six decimals, hence "zoom 1.100000" in the table.
  void set_zoom(double factor) override { calls.push_back("zoom " + std::to_string(factor)); }
  void present(const std::string&) override { calls.push_back("present"); }
  void go_back() override { calls.push_back("back"); }
  void go_forward() override { calls.push_back("forward"); }
  void stop() override { calls.push_back("stop"); }
  void find() override { calls.push_back("find"); }
  void print() override { calls.push_back("print"); }
  void toggle_full_screen() override { calls.push_back("full screen"); }
};

// Stands in for the running application: it has one recording window and its own state, and the
// remaining operations do nothing or answer with a refusal.
struct Anwendung final : shell::App {
  Fenster fenster;
  Zustand zustand;
  // Set to false to act as if the main window did not exist.
  bool mit_fenster = true;
  shell::WebView* window(std::string_view label) override {
    // The pointer refers to a member, so it is valid only as long as this object lives.
    return mit_fenster && label == fenster.label() ? &fenster : nullptr;
  }
  bool create_window(const shell::WindowOptions&, std::string*) override { return false; }
  bool set_menu(const std::vector<shell::Submenu>&, std::string*) override { return false; }
  void on_menu(std::function<void(App&, const std::string&)>) override {}
  std::string restart() override { return "no restart in a test"; }
  void quit() override {}
  // The function is dropped, not run, so work a choice defers this way leaves no trace in the
  // calls.
  void post(std::function<void()>) override {}
  // The returned text reports that no task was started; the function is not run.
  std::optional<std::string> spawn(std::function<void()>) override { return "no tasks in a test"; }
  std::optional<std::string> open_uri(const std::string&) override { return "no opener in a test"; }

 protected:
  // The state handed to the code under test is the member itself, so a test can inspect afterwards
  // what a choice changed.
  void* state_ptr() override { return &zustand; }
};

// Expects the complete list of window calls for each id. The version line and an unknown id must
// leave it empty.
TEST(Menue, EachChoiceDoesItsOwnThingInTheWindow) {
  const struct {
    const char* id;
    std::vector<std::string> calls;
  } rows[] = {
      {"neu_laden", {"evaluate location.reload()"}},
      {"anhalten", {"stop"}},
      {"zurueck", {"back"}},
      {"vorwaerts", {"forward"}},
      {"suchen", {"find"}},
      {"drucken", {"print"}},
      {"vollbild", {"full screen"}},
      {"zoom_plus", {"zoom 1.100000"}},
      {"zoom_minus", {"zoom 0.900000"}},
      {"zoom_null", {"zoom 1.000000"}},
      {"ueber", {}},
      {"unbekannt", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    // A new application for each row, so each zoom choice starts from the normal level: plus gives
    // 1.1 and minus 0.9. With a shared one, minus after plus would start from 1.1, and the
    // expected factor would depend on the order of the rows.
    Anwendung app;
    menue_gewaehlt(app, row.id);
    EXPECT_EQ(app.fenster.calls, row.calls);
  }
}

TEST(Menue, WithoutTheWindowNothingHappens) {
  Anwendung app;
  app.mit_fenster = false;
  // Goes through every entry, including separators and "Beenden" with their empty ids, so each
  // must cope with a window lookup that returns null.
  for (const auto& m : tavo::menue())
    for (const auto& item : m.items) menue_gewaehlt(app, item.id);
  EXPECT_TRUE(app.fenster.calls.empty());
  // The stored zoom level must stay put as well: a step counted without a window would make the
  // level disagree with what is shown.
  EXPECT_EQ(app.zustand.zoom_stufe.kopie(), ZOOM_NORMAL);
}

}  // namespace
