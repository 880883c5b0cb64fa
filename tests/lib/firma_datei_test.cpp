/*
 * Checks how the company address is stored as JSON, read back strictly and replaced on disk, and
 * how a pending change is remembered. The plain tests pin the written bytes and the accepted
 * inputs without touching the disk. The fixture tests work in a temporary home, where firma.json
 * and the "wechsel" marker share one folder. Several of them compare raw bytes or count the
 * folder's entries, so a damaged file or a leftover temporary one shows up even when reading still
 * succeeds.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>

#include "lib/firma_datei.h"
#include "umgebung.h"

namespace {

using namespace tavo;
namespace fs = std::filesystem;

// Binary and unparsed, so comparisons see the exact bytes. A file that cannot be opened reads as
// an empty string.
std::string lesen(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

TEST(FirmaJson, GenauDieseBytes) {
  EXPECT_EQ(firma_json("https://werkhof.tavo.test"), "{\n  \"url\": \"https://werkhof.tavo.test\"\n}");
  // Quote and backslash are escaped: a"b\c is written as a\"b\\c.
  EXPECT_EQ(firma_json("a\"b\\c"), "{\n  \"url\": \"a\\\"b\\\\c\"\n}");
}

TEST(FirmaJson, StrengesLesen) {
  struct Fall {
    std::string inhalt;
    // Empty means the whole text is refused, not that a part of it was skipped.
    std::optional<std::string> url;
  };
  const std::string u = "https://werkhof.tavo.test";
  // Surrounding whitespace, other keys and a nested "url" are accepted. A repeated top-level "url"
  // is refused even with equal values, as are trailing text, a value that is not a string, and
  // invalid UTF-8, even in a field other than "url".
  for (const auto& f : {
           Fall{firma_json(u), u},
           Fall{" \n{\"url\":\"" + u + "\"}\n\t ", u},
           Fall{"{\"name\":\"W\",\"url\":\"" + u + "\",\"extra\":{\"url\":1,\"x\":[1,{\"url\":null}]}}", u},
           Fall{"{\"url\":\"" + u + "\",\"url\":\"" + u + "\"}", std::nullopt},
           Fall{"{\"url\":\"" + u + "\"} x", std::nullopt},
           Fall{"{\"url\":\"" + u + "\"}{}", std::nullopt},
           Fall{"{\"url\":5}", std::nullopt},
           Fall{"{\"url\":null}", std::nullopt},
           Fall{"{\"url\":[\"" + u + "\"]}", std::nullopt},
           Fall{"{\"urls\":\"" + u + "\"}", std::nullopt},
           Fall{"{}", std::nullopt},
           Fall{"", std::nullopt},
           Fall{"{\"url\":\"https://werk", std::nullopt},
           Fall{"[1,2,3]", std::nullopt},
           Fall{"\"" + u + "\"", std::nullopt},
           Fall{"{\"url\":\"https://werk\xFFhof.tavo.test\"}", std::nullopt},
           Fall{"{\"x\":\"\xC3\"}", std::nullopt},
       }) {
    EXPECT_EQ(firma_url_aus_json(f.inhalt), f.url) << f.inhalt;
  }
}

class FirmaDatei : public test::TempHome {
 protected:
  fs::path datei() { return home / "config" / "test.tavo.dashboard" / "firma.json"; }
};

TEST_F(FirmaDatei, SpeichernUndLesen) {
  EXPECT_EQ(firma_lesen(), std::nullopt);
  ASSERT_TRUE(firma_speichern("https://werkhof.tavo.test").ok());
  EXPECT_EQ(lesen(datei()), "{\n  \"url\": \"https://werkhof.tavo.test\"\n}");
  EXPECT_EQ(firma_lesen(), "https://werkhof.tavo.test");

  ASSERT_TRUE(firma_speichern("https://muster.tavo.test").ok());
  EXPECT_EQ(firma_lesen(), "https://muster.tavo.test");
  // No temporary files are left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(datei().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(FirmaDatei, FremdeAdresseGiltNichtUndBleibtLiegen) {
  fs::create_directories(datei().parent_path());
  // Valid JSON, but with an address that does not count as a company's. Reading must yield nothing
  // and leave the file as it was, extra key included.
  const std::string inhalt = "{\"url\": \"https://example.com\", \"notiz\": 1}";
  std::ofstream(datei()) << inhalt;
  EXPECT_EQ(firma_lesen(), std::nullopt);
  EXPECT_EQ(lesen(datei()), inhalt);

  std::ofstream(datei(), std::ios::trunc) << "  {\"url\": \" https://werkhof.tavo.test\"}";
  EXPECT_EQ(firma_lesen(), " https://werkhof.tavo.test") << "returned unchanged, not trimmed";
}

TEST_F(FirmaDatei, FehlgeschlagenesSchreibenLaesstDieAlteDateiGanz) {
  ASSERT_TRUE(firma_speichern("https://a.tavo.test").ok());
  const std::string alt = lesen(datei());

  // A child process whose file size limit is below the new content: the
  // write fails for real, with the system's error text.
  const pid_t kind = ::fork();
  ASSERT_GE(kind, 0);
  if (kind == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The first content is 34 bytes (15 of JSON around a 19-byte address) and fits; the new one is
    // 71 and crosses the limit of 40. With SIGXFSZ ignored, the write returns an error instead of
    // killing the child.
    rlimit grenze{40, 40};
    ::setrlimit(RLIMIT_FSIZE, &grenze);
    const auto ergebnis = firma_speichern("https://eine-sehr-lange-firmenadresse-zum-test.tavo.test");
    ::_exit(!ergebnis.ok() && ergebnis.fehler() == "File too large" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(kind, &status, 0);
  // The child shares no test state with this process, so its exit code carries the verdict: 0 only
  // if the save failed with the expected text.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save must report the failure";
  EXPECT_EQ(lesen(datei()), alt);
  EXPECT_EQ(std::distance(fs::directory_iterator(datei().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(FirmaDatei, OrdnerNichtAnlegbar) {
  // A file where the configuration folder belongs.
  fs::create_directories(home / "config");
  // An empty regular file takes the folder's name, so saving reports the system's error, while
  // reading and the change marker just act as if nothing were stored.
  std::ofstream(home / "config" / "test.tavo.dashboard") << "";
  const auto ergebnis = firma_speichern("https://werkhof.tavo.test");
  ASSERT_FALSE(ergebnis.ok());
  EXPECT_EQ(ergebnis.fehler(), "Not a directory");
  EXPECT_EQ(firma_lesen(), std::nullopt);
  EXPECT_FALSE(wechsel_abholen());
  wechsel_merken();  // ignored
}

// Fetching the marker consumes it, so one remembered change is reported once. The marker is a
// separate file and does not make an address readable.
TEST_F(FirmaDatei, WechselWirdEinmalAbgeholt) {
  EXPECT_FALSE(wechsel_abholen());
  wechsel_merken();
  EXPECT_EQ(lesen(datei().parent_path() / "wechsel"), "1");
  EXPECT_TRUE(wechsel_abholen());
  EXPECT_FALSE(wechsel_abholen());
  EXPECT_EQ(firma_lesen(), std::nullopt);
}

}  // namespace
