// The failure page's words by kind, its ways on, and that nothing of the
// address can break out of its place in the page.
#include <gtest/gtest.h>

#include "lib/fehlerseite.h"

namespace {

using tavo::fehlerseite;
using K = tavo::shell::LoadFailureKind;

// A template small enough to search. {{TITEL}} stands in it twice, so both places must be filled.
// {{START_DA}} sits inside the tag behind a space, so an empty fill leaves `" ></button>` and a
// hidden button reads `" hidden></button>`; the expected strings below depend on that spacing.
const std::string VORLAGE =
    "<title>{{TITEL}}</title><section data-art=\"{{ART}}\"><h2>{{TITEL}}</h2><div>{{TEXT}}</div><p>{{HINWEIS}}</p>"
    "<div {{KNOEPFE}}><button data-ziel=\"{{START}}\" {{START_DA}}></button></div></section>";

bool enthaelt(const std::string& seite, const std::string& teil) { return seite.find(teil) != std::string::npos; }

TEST(Fehlerseite, WordsAndWaysOnByKind) {
  const std::string adresse = "https://werkhof.tavo.test/berichte";
  const struct {
    K art;
    const char* titel;
    const char* text;  // a part of the text around the address
    bool knoepfe;
    // True for the five connection and timeout kinds. A rejected certificate, an ended page
    // process and the catch-all kind must not promise a retry.
    bool von_selbst;
  } zeilen[] = {
      {K::refused, "Keine Verbindung", "ist gerade nicht erreichbar. Meist fehlt das Netzwerk (WLAN/LAN)", true, true},
      {K::reset, "Keine Verbindung", "Meist fehlt das Netzwerk", true, true},
      {K::unknown_host, "Keine Verbindung", "oder die Adresse stimmt nicht mehr.", true, true},
      {K::offline, "Keine Verbindung", "Meist fehlt das Netzwerk", true, true},
      {K::timed_out, "Keine Antwort", "antwortet gerade nicht.", true, true},
      {K::certificate, "Verbindung nicht vertrauensw\u00fcrdig", "nichts an diesen Server gesendet", false, false},
      {K::page_process, "Seite abgest\u00fcrzt", "wurde unerwartet beendet.", true, false},
      {K::other, "Seite nicht geladen", "konnte nicht geladen werden.", true, false},
  };
  // The address contains nothing that needs escaping, so it can be searched for unchanged inside
  // its span.
  for (const auto& z : zeilen) {
    SCOPED_TRACE(z.titel);
    const std::string seite = fehlerseite(VORLAGE, z.art, adresse);
    EXPECT_TRUE(enthaelt(seite, std::string("<title>") + z.titel + "</title>"));
    EXPECT_TRUE(enthaelt(seite, std::string("<h2>") + z.titel + "</h2>"));
    EXPECT_TRUE(enthaelt(seite, "<span class=\"adresse\">" + adresse + "</span>"));
    EXPECT_TRUE(enthaelt(seite, z.text));
    // The template's first div holds only {{KNOEPFE}}, so "<div hidden>" appears exactly when the
    // ways on are withheld, which in this table is the certificate row alone.
    EXPECT_EQ(enthaelt(seite, "<div hidden>"), !z.knoepfe);
    EXPECT_EQ(enthaelt(seite, "versucht die App es von selbst erneut"), z.von_selbst);
    // Any "{{" left over would be an unfilled slot, since this address has no braces itself.
    EXPECT_FALSE(enthaelt(seite, "{{"));
  }
  // The way to the dashboard's start, unless that is what failed.
  EXPECT_TRUE(enthaelt(fehlerseite(VORLAGE, K::refused, adresse),
                       "data-ziel=\"https://werkhof.tavo.test/\" ></button>"));
  // The start keeps scheme, host and port but drops path, query and fragment: ":8443/x?y#z"
  // becomes ":8443/".
  EXPECT_TRUE(enthaelt(fehlerseite(VORLAGE, K::refused, "https://werkhof.tavo.test:8443/x?y#z"),
                       "data-ziel=\"https://werkhof.tavo.test:8443/\" ></button>"));
  // The failed address is the start itself, so a button leading there would only repeat the
  // failure.
  EXPECT_TRUE(enthaelt(fehlerseite(VORLAGE, K::refused, "https://werkhof.tavo.test/"), "\" hidden></button>"));
  // The certificate page says to ask the company's IT.
  EXPECT_TRUE(enthaelt(fehlerseite(VORLAGE, K::certificate, adresse), "Bitte wende dich an die IT deiner Firma."));
}

TEST(Fehlerseite, TheAddressStaysText) {
  // The quote and bracket would close an attribute and its tag. The trailing "&amp;" is already
  // escaped, which shows that the ampersand is escaped again, to "&amp;amp;", and the user sees
  // the address literally.
  const std::string adresse = "https://werkhof.tavo.test/\"><script>alert('x')</script>&amp;";
  const std::string seite = fehlerseite(VORLAGE, K::refused, adresse);
  EXPECT_FALSE(enthaelt(seite, "<script>"));
  // The template puts a space after the data-ziel value's closing quote, so this sequence could
  // come only from the raw address.
  EXPECT_FALSE(enthaelt(seite, "/\">"));
  EXPECT_TRUE(enthaelt(seite, "&quot;&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;amp;"));
  // Placeholders in the address are not filled in again.
  EXPECT_TRUE(enthaelt(fehlerseite(VORLAGE, K::refused, "https://werkhof.tavo.test/{{TITEL}}{{START}}"),
                       "https://werkhof.tavo.test/{{TITEL}}{{START}}</span>"));
}

}  // namespace
