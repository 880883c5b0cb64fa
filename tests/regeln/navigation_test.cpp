#include <gtest/gtest.h>

#include "regeln/navigation.h"
#include "regeln/text.h"
#include "url/url.h"

#include <regex>

namespace {

using tavo::regeln::adresse_erlaubt;
using tavo::regeln::aussen_link;
using tavo::regeln::erlaubte_dokumente;

// As the web view's content filter applies the patterns: searched, ignoring case.
bool passt_zum_filter(const std::string& adresse) {
  for (const auto& muster : erlaubte_dokumente())
    if (std::regex_search(adresse, std::regex(muster, std::regex::ECMAScript | std::regex::icase))) return true;
  return false;
}

struct Fall {
  const char* adresse;
  bool erlaubt;  // may the window show it
  bool aussen;   // may it go to the system's handler
};

class Navigationsregeln : public testing::TestWithParam<Fall> {};

TEST_P(Navigationsregeln, BeideRegeln) {
  const auto& f = GetParam();
  EXPECT_EQ(adresse_erlaubt(f.adresse), f.erlaubt) << f.adresse;
  EXPECT_EQ(aussen_link(f.adresse), f.aussen) << f.adresse;
}

// The window's document filter decides like the rule on what the web view
// hands on: the serialised form of every address in the table.
TEST_P(Navigationsregeln, DokumentfilterEntscheidetWieDieRegel) {
  const std::string text(tavo::regeln::leer_trimmen(GetParam().adresse));
  const auto url = url::parse(text);
  if (!url && !text.empty()) GTEST_SKIP() << "no address: never reaches the web view";
  const std::string serialisiert = url ? url->href() : text;
  EXPECT_EQ(passt_zum_filter(serialisiert), adresse_erlaubt(serialisiert)) << serialisiert;
}

// Where the shell serves its pages over http(s) under an asset host, that
// host (and nothing merely resembling it) is the app's own.
TEST(Navigationsregeln, AssetHostWoDieSeitenUeberHttpKommen) {
  const tavo::regeln::Navigationsregeln mit_host{"tavo://", "tavo.localhost", ".tavo.test"};
  for (const char* frei : {"http://tavo.localhost/index.html", "https://tavo.localhost:8080/", "blob:http://tavo.localhost/1"})
    EXPECT_TRUE(adresse_erlaubt(frei, mit_host)) << frei;
  for (const char* gesperrt : {"https://tavo.localhost.evil.example/", "https://tavo.localhost@evil.example/"})
    EXPECT_FALSE(adresse_erlaubt(gesperrt, mit_host)) << gesperrt;
  // And the filter patterns follow the rule there too.
  for (const char* adresse : {"http://tavo.localhost/index.html", "https://tavo.localhost.evil.example/"}) {
    bool passt = false;
    for (const auto& m : erlaubte_dokumente(mit_host))
      passt = passt || std::regex_search(adresse, std::regex(m, std::regex::ECMAScript | std::regex::icase));
    EXPECT_EQ(passt, adresse_erlaubt(adresse, mit_host)) << adresse;
  }
}

// The pages the permission set's grant covers: the Start Page, and https
// pages of a company (a label before the service domain).
TEST(Freigabe, SeitenMitEinemLabelVorDerDomain) {
  using tavo::regeln::seite_freigegeben;
  for (const char* frei : {"https://werkhof.tavo.test/", "https://a.b.tavo.test:8443/x?y#z", "tavo://localhost/index.html"})
    EXPECT_TRUE(seite_freigegeben(frei)) << frei;
  for (const char* gesperrt : {"https://tavo.test/", "https://xtavo.test/", "http://werkhof.tavo.test/",
                               "tavo://localhost.evil/index.html", "kein url", "", "https://[::1",
                               "https://werkhof.tavo.test.example/", "https://x.tavo.test@evil.example/",
                               "tavo://evil/index.html", "https://localhost/index.html", "about:blank"})
    EXPECT_FALSE(seite_freigegeben(gesperrt)) << gesperrt;
}

// Forms the table's parsed addresses do not reach.
TEST(Dokumentfilter, GrenzfaelleDerSerialisierung) {
  for (const char* frei : {"https://user:pw@werkhof.tavo.test/", "https://werkhof.tavo.test:8443/x"})
    EXPECT_TRUE(passt_zum_filter(frei)) << frei;
  for (const char* gesperrt : {"https://werkhof.tavo.test@evil.example/", "https://evil.example/?u=https://a.tavo.test/",
                               "https://werkhof.tavo.test./", "https://werkhof.tavo.test.evil.example/",
                               "http://werkhof.tavo.test/", "https://tavo.test/", "https://evil.example/#a.tavo.test/"})
    EXPECT_FALSE(passt_zum_filter(gesperrt)) << gesperrt;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Tabelle, Navigationsregeln, testing::Values(
  // embedded pages and browser-internal kinds
  Fall{"tavo://localhost/index.html", true, false},
  Fall{"tavo://anything", true, false},
  Fall{"http://tavo.localhost/index.html", false, true},                   // the app's pages are not served over http(s)
  Fall{"https://tavo.localhost:8080/", false, true},
  Fall{"https://tavo.localhost.evil.example/", false, true},
  Fall{"https://tavo.localhost@evil.example/", false, true},
  Fall{"about:blank", true, false},
  Fall{"blob:https://werkhof.tavo.test/1234", true, false},
  Fall{"blob:tavo://localhost/1234", true, false},
  Fall{"blob:https://cdn.example/1234", false, false},                     // a foreign frame's blob
  Fall{"blob:null/1234", false, false},
  Fall{"blob:about:blank", false, false},                                  // about: and data: are no origin
  Fall{"blob:data:text/html,x", false, false},
  Fall{"blob:https://werkhof.tavo.test", false, false},                  // no "/" before an id: not a blob address
  Fall{"blob:blob:https://werkhof.tavo.test/1234", false, false},
  Fall{"blob:http://werkhof.tavo.test/1234", false, false},
  Fall{"data:text/html,hallo", true, false},
  // company dashboards
  Fall{"https://werkhof.tavo.test/", true, true},
  Fall{"https://werkhof.tavo.test/berichte?monat=3#oben", true, true},
  Fall{"https://werkhof.tavo.test:8443/", true, true},
  Fall{"https://a.b.tavo.test/", true, true},
  Fall{"https://WERKHOF.TAVO.TEST/", true, true},
  Fall{"https://werkhof\xEF\xBC\x8Etavo\xEF\xBC\x8Etest/", true, true},  // fullwidth dots map to "."
  Fall{"https://werkhof%2Etavo%2Etest/", true, true},                    // percent-encoded dots decode
  Fall{"https://werk\thof.tavo.test/", true, true},                      // tabs are removed by the parser
  Fall{"  https://werkhof.tavo.test/ \n", true, true},
  Fall{"https://tavo.test/", false, true},                               // the bare service domain
  Fall{"http://werkhof.tavo.test/", false, true},                        // plain http of a company
  Fall{"https://werkhof.tavo.test.evil.example/", false, true},          // suffix followed by a label
  Fall{"https://werkhof.tavo.test./", false, true},                      // trailing dot kept by the parser
  Fall{"https://xtavo.test/", false, true},
  Fall{"https://evil.example\\@werkhof.tavo.test", false, true},         // backslash ends the host
  Fall{"https://anna.tavo.test@evil.example/", false, true},             // suffix only in the user info
  Fall{"https://werkhof.tavo.test:99999/", false, true},                 // unparsable port
  Fall{"https://[::1]/", false, true},
  Fall{"HTTPS://werkhof.tavo.test/", false, false},                      // capital scheme matches no prefix
  // elsewhere
  Fall{"https://example.com/", false, true},
  Fall{"http://", false, true},
  Fall{"mailto:info@werkhof.de", false, true},
  Fall{"tel:+49301234", false, true},
  Fall{"Tel:+49301234", false, false},
  Fall{"javascript:alert(1)", false, false},
  Fall{"file:///etc/passwd", false, false},
  Fall{"", false, false},
  Fall{" \n ", false, false}
));
// clang-format on

}  // namespace

namespace {

// Which origins may show desktop notifications: those of company dashboards
// over https, as the window may show them, and nothing else.
TEST(Benachrichtigungen, NurDieHerkunftDerFirmenseiten) {
  const struct {
    const char* herkunft;
    bool erlaubt;
  } faelle[] = {
      {"https://werkhof.tavo.test", true},
      {"https://a.b.tavo.test", true},
      {"https://werkhof.tavo.test:8443", true},
      {" https://werkhof.tavo.test ", true},
      {"http://werkhof.tavo.test", false},       // not over https
      {"https://tavo.test", false},              // the bare service domain
      {"https://fremd.example", false},
      {"https://tavo.test.evil.example", false},
      {"https://werkhof.tavo.test.evil.example", false},
      {"https://evil.example/.tavo.test", false},  // a path is no origin
      {"https://evil.example#.tavo.test", false},
      {"https://user@werkhof.tavo.test", false},
      {"tavo://localhost", false},               // the Start Page is the app's own, not a notifier
      {"blob:https://werkhof.tavo.test", false},
      {"data:text/html,x", false},
      {"", false},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(tavo::regeln::benachrichtigung_erlaubt(f.herkunft), f.erlaubt) << '"' << f.herkunft << '"';
}

}  // namespace
