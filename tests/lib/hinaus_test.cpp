// One rule for what goes to the desktop: the command link_oeffnen and the
// URL opener's own operation hand out the same addresses, under the app's
// real grant, and the page scripts are handed that rule's prefixes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "hinaus.h"
#include "konfiguration/berechtigungen.h"
#include "lib/befehle.h"
#include "lib/seitenaufruf_text.h"
#include "regeln/navigation.h"
#include "shell/bridge.h"

namespace {

struct Fall {
  const char* adresse;
  bool hinaus;  // goes to the desktop's handler, exactly as given
};

// clang-format off
const Fall FAELLE[] = {
  {"https://fremd.example/a",       true},
  {"http://fremd.example/a",        true},
  {"http://",                       true},   // nothing after the prefix is examined
  {"http:fremd.example",            false},  // a web address without "//"
  {"https:x",                       false},
  {" https://fremd.example/ende ",  true},   // judged trimmed, handed out as given
  {"\n\tmailto:a@b.example",        true},
  {"HTTPS://fremd.example/",        false},  // schemes compare byte for byte
  {"Tel:+49301234567",              false},
  {"MAILTO:a@b.example",            false},
  {"mailto:",                       true},
  {"mailto:hilfe@tavo.test?subject=Frage", true},
  {"tel:+49301234567",              true},
  {"javascript:alert(1)",           false},
  {"file:///etc/passwd",            false},
  {"data:text/html,x",              false},
  {"ftp://fremd.example/",          false},
  {"tavo://localhost/index.html",   false},
  {"",                              false},
  {"   ",                           false},
  {"mailto",                        false},
};
// clang-format on

TEST(Hinaus, BefehlUndOeffnerEntscheidenGleich) {
  for (const auto& f : FAELLE) {
    SCOPED_TRACE(testing::Message() << "\"" << f.adresse << "\"");
    const std::optional<std::string> erwartet = f.hinaus ? std::optional<std::string>(f.adresse) : std::nullopt;
    EXPECT_EQ(tavo::regeln::aussen_link(f.adresse), f.hinaus);
    EXPECT_EQ(tavo::test::ueber_befehl(f.adresse), erwartet);
    EXPECT_EQ(tavo::test::ueber_oeffner(f.adresse), erwartet);
  }
}

// The prefixes the page scripts get are the rule's own: each one alone
// passes the rule, and a text passes exactly when it (trimmed) begins with one.
TEST(Hinaus, SeitenBekommenDieRegelAlsPraefixe) {
  const auto praefixe = tavo::regeln::aussen_praefixe();
  ASSERT_FALSE(praefixe.empty());
  for (auto p : praefixe) {
    EXPECT_TRUE(tavo::regeln::aussen_link(p)) << p;
    EXPECT_FALSE(tavo::regeln::aussen_link(p.substr(0, p.size() - 1))) << p;
  }
  for (const auto& f : FAELLE) {
    std::string_view text = f.adresse;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    bool beginnt = false;
    for (auto p : praefixe) beginnt = beginnt || text.starts_with(p);
    EXPECT_EQ(beginnt, f.hinaus) << f.adresse;
  }

  // The page shell script gets exactly that list, as an array literal.
  const std::string gefuellt = tavo::skript_fuellen("var P = __AUSSEN_PRAEFIXE__;", "1", "linux");
  ASSERT_TRUE(gefuellt.starts_with("var P = ") && gefuellt.ends_with(";")) << gefuellt;
  const auto liste = nlohmann::json::parse(gefuellt.substr(8, gefuellt.size() - 9));
  std::vector<std::string> erwartet(praefixe.begin(), praefixe.end());
  EXPECT_EQ(liste.get<std::vector<std::string>>(), erwartet);
}

// The grant names every command of the table and the opener's operation,
// and nothing else; the bridge knows each of them by that name.
TEST(Freigabe, JederBefehlUndDerOeffner) {
  // The permission file's name for the opener is the one the bridge knows.
  EXPECT_EQ(tavo::berechtigungen::OEFFNER_OEFFNEN, tavo::shell::OPENER_COMMAND);
  std::set<std::string> namen{std::string(tavo::shell::OPENER_COMMAND)};
  for (const auto& befehl : tavo::befehle()) namen.insert(befehl.name);
  EXPECT_EQ(namen.size(), 7u);
  const auto grant = tavo::freigabe();
  EXPECT_EQ(std::set<std::string>(grant.commands.begin(), grant.commands.end()), namen);
  EXPECT_EQ(grant.commands.size(), namen.size());
}

}  // namespace
