#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "regeln/download.h"

namespace {

namespace fs = std::filesystem;
using tavo::regeln::download_ziel;

class DownloadZiel : public testing::Test {
 protected:
  void SetUp() override {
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

  for (int i = 4; i <= 999; ++i) anlegen("a (" + std::to_string(i) + ").txt");
  EXPECT_EQ(ziel("a.txt"), "a (" + std::to_string(::getpid()) + ").txt");
}

TEST_F(DownloadZiel, VerwaisterLinkGiltAlsFrei) {
  fs::create_symlink(ordner / "nirgends", ordner / "b.txt");
  EXPECT_EQ(ziel("b.txt"), "b.txt");
  anlegen("ziel");
  fs::create_symlink(ordner / "ziel", ordner / "c.txt");
  EXPECT_EQ(ziel("c.txt"), "c (2).txt");
}

}  // namespace
