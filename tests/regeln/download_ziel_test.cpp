/*
 * Checks how a download gets a file name that is free in the target folder and short enough for
 * its file system. Each fixture test works in a fresh folder and puts files, folders or links
 * there. download_ziel answers with a path, and a name counts as taken once the test itself has
 * created it. The shortening is also tested alone through passender_name, with small limits and no
 * folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "regeln/download.h"
#include "regeln/text.h"
#include "url/utf8.h"

namespace {

namespace fs = std::filesystem;
using tavo::regeln::download_ziel;

class DownloadZiel : public testing::Test {
 protected:
  void SetUp() override {
    // Process number and test name keep the folders apart when several tests run at once in
    // separate processes.
    ordner = fs::temp_directory_path() / ("tavo-dl-" + std::to_string(::getpid()) + "-" +
                                          testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(ordner);
    fs::create_directories(ordner);
  }
  void TearDown() override { fs::remove_all(ordner); }
  void anlegen(const std::string& name) { std::ofstream(ordner / name) << "x"; }
  std::string ziel(const fs::path& vorschlag) { return download_ziel(ordner, vorschlag).filename().string(); }

  fs::path ordner;
};

TEST_F(DownloadZiel, FreierNameBleibt) {
  EXPECT_EQ(ziel("/tmp/webkit/bericht.pdf"), "bericht.pdf");
  EXPECT_EQ(download_ziel(ordner, "bericht.pdf"), ordner / "bericht.pdf");
}

TEST_F(DownloadZiel, NamenWerdenGetrimmtOderErsetzt) {
  EXPECT_EQ(ziel("/x/ \t bericht.pdf \xE2\x80\x83"), "bericht.pdf");
  // From here on no usable name is left, and "download" takes its place: for blanks alone, for
  // "..", which would mean the parent folder, and for a path without a last part.
  EXPECT_EQ(ziel("/x/   "), "download");
  EXPECT_EQ(ziel("/x/.."), "download");
  EXPECT_EQ(ziel("/"), "download");
  EXPECT_EQ(ziel(""), "download");
  EXPECT_EQ(ziel(std::string("/x/a\xFF.txt")), "a\xEF\xBF\xBD.txt");
}

TEST_F(DownloadZiel, NummerStehtVorDerLetztenEndung) {
  struct Fall {
    std::string name, zweiter;
  };
  // The last dot decides, so daten.tar.gz gets its number before .gz. A leading dot does not start
  // an ending, so .profil is numbered at its very end.
  for (const auto& f : {Fall{"bericht.pdf", "bericht (2).pdf"}, Fall{"daten.tar.gz", "daten.tar (2).gz"},
                        Fall{".profil", ".profil (2)"}, Fall{"liste.", "liste (2)."},
                        Fall{"ohne", "ohne (2)"}}) {
    anlegen(f.name);
    EXPECT_EQ(ziel(f.name), f.zweiter) << f.name;
  }
}

TEST_F(DownloadZiel, ZaehltWeiterUndNimmtZuletztDieProzessnummer) {
  anlegen("a.txt");
  anlegen("a (2).txt");
  fs::create_directory(ordner / "a (3).txt");  // a folder takes the name as well
  EXPECT_EQ(ziel("a.txt"), "a (4).txt");

  // Takes the remaining numbers up to 999; after that the process number is used instead of 1000.
  for (int i = 4; i <= 999; ++i) anlegen("a (" + std::to_string(i) + ").txt");
  EXPECT_EQ(ziel("a.txt"), "a (" + std::to_string(::getpid()) + ").txt");
}

// A link under the name is taken whether its target exists or not: the
// download would otherwise create the target, wherever the link points.
TEST_F(DownloadZiel, JederLinkBelegtDenNamen) {
  fs::create_symlink(ordner / "nirgends", ordner / "b.txt");
  EXPECT_EQ(ziel("b.txt"), "b (2).txt");
  fs::create_symlink("/nicht/da", ordner / "b (2).txt");
  EXPECT_EQ(ziel("b.txt"), "b (3).txt");
  anlegen("ziel");
  fs::create_symlink(ordner / "ziel", ordner / "c.txt");
  EXPECT_EQ(ziel("c.txt"), "c (2).txt");
  // Asking for a name must not create the link's target as a side effect.
  EXPECT_FALSE(fs::exists(ordner / "nirgends"));
}

bool gueltiges_utf8(const std::string& text) {
  // A cut through an "ä" would leave its first byte alone; the repair would replace that byte, and
  // the comparison fails.
  return url::repair_utf8(text) == text;
}

// Names longer than the file system takes are cut to fit, plain and numbered
// alike, and each of them can really be created in the folder.
TEST_F(DownloadZiel, ZuLangeNamenWerdenPassendGekuerzt) {
  const std::size_t grenze = static_cast<std::size_t>(::pathconf(ordner.c_str(), _PC_NAME_MAX));
  // Guards the sizes below, which subtract up to 10 from this unsigned value.
  ASSERT_GE(grenze, 64u);
  std::string umlaute;
  for (int i = 0; i < 150; ++i) umlaute += "\xC3\xA4";  // "ä", two bytes each
  struct Fall {
    const char* name;
    std::string vorschlag;
    std::string stamm_anfang;  // the start the shortened names keep
    std::string endung;
  };
  const Fall faelle[] = {
      {"Umlaute, Endung", "Quartalsbericht-" + umlaute + ".pdf", "Quartalsbericht-\xC3\xA4", ".pdf"},
      {"ohne Endung", std::string(300, 'x'), "xxxxxxxx", ""},
      {"zwei Endungen", "daten-" + std::string(300, 'd') + ".tar.gz", "daten-ddd", ".gz"},
      {"Leerzeichen an der Schnittstelle", std::string(grenze - 5, 'b') + "   weiter.txt",
       std::string(grenze - 10, 'b'), ".txt"},
      {"Endung allein zu lang", "a." + std::string(300, 'e'), "a.eee", ""},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    std::vector<std::string> namen;
    // Each round creates the file it was given, so the next one finds that name taken: first no
    // number, then (2), then (3).
    for (int i = 0; i < 3; ++i) {
      const fs::path gewaehlt = download_ziel(ordner, "/x/" + fall.vorschlag);
      const std::string name = gewaehlt.filename().string();
      EXPECT_EQ(gewaehlt.parent_path(), ordner);
      EXPECT_LE(name.size(), grenze) << name;
      // Up to seven bytes may go unused, because a cut keeps characters whole and also drops
      // blanks in front of it.
      EXPECT_GT(name.size(), grenze - 8) << "cut no further than needed: " << name;
      EXPECT_TRUE(gueltiges_utf8(name)) << name;
      EXPECT_TRUE(name.starts_with(fall.stamm_anfang)) << name;
      const std::string nummer = i == 0 ? "" : " (" + std::to_string(i + 1) + ")";
      EXPECT_TRUE(name.ends_with(nummer + fall.endung)) << name;
      // The number brings its own blank, so a blank left at the end of the stem would show up as
      // two in a row.
      EXPECT_EQ(name.find("  "), std::string::npos) << "no blanks left by the cut: " << name;
      std::ofstream datei(gewaehlt);
      ASSERT_TRUE(datei.good()) << "cannot create " << name;
      namen.push_back(name);
    }
    EXPECT_NE(namen[0], namen[1]);
  }
  // A name that fits is not touched, also when it fills the limit exactly.
  const std::string genau = std::string(grenze - 4, 'g') + ".txt";
  EXPECT_EQ(ziel("/x/" + genau), genau);
}

TEST(PassenderName, KuerztDenStammVorDerEndung) {
  using tavo::regeln::passender_name;
  struct Fall {
    std::string name, zusatz;
    std::size_t grenze;
    std::string ergebnis;
  };
  // Limits count bytes and include number and ending. For "bericht.pdf" with " (2)", 13 leaves 13
  // - 4 - 4 = 5 bytes for the stem, "beric"; 11 would leave only 3, and there the ending is
  // dropped instead, giving "bericht (2)". Five "ä" at 11 have 7 bytes of room, which hold three
  // whole characters.
  const Fall faelle[] = {
      {"bericht.pdf", "", 11, "bericht.pdf"},
      {"bericht.pdf", "", 10, "berich.pdf"},
      {"bericht.pdf", " (2)", 13, "beric (2).pdf"},
      {"bericht.pdf", " (2)", 11, "bericht (2)"},
      {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4.txt", "", 12, "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4.txt"},
      {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4.txt", "", 11, "\xC3\xA4\xC3\xA4\xC3\xA4.txt"},
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC.txt", "", 11, "\xE2\x82\xAC\xE2\x82\xAC.txt"},
      {"abc de.txt", "", 8, "abc.txt"},
      {".profil-lang", "", 8, ".profil-"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(passender_name(f.name, f.zusatz, f.grenze), f.ergebnis) << f.name << " " << f.grenze;
  }
}

}  // namespace
