#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>

#include "lib/log.h"
#include "scoped.h"
#include "umgebung.h"

namespace {

using namespace tavo;
namespace fs = std::filesystem;

class Log : public test::TempHome {
 protected:
  fs::path datei() { return home / "state" / "test.tavo.dashboard" / "navigation.log"; }
  std::string inhalt() {
    std::ifstream f(datei(), std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  void fuellen(std::uintmax_t bytes) {
    fs::create_directories(datei().parent_path());
    std::ofstream(datei(), std::ios::binary) << std::string(bytes, 'x');
  }
};

TEST_F(Log, ZeilenformatUndReihenfolge) {
  // The log's own clock: time() reads a coarse copy of it, which at a
  // second's turn can still show the second before.
  const auto jetzt = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const auto vorher = jetzt();
  log_zeile("start version 1.0.1");
  log_zeile("navigation https://werkhof.tavo.test/a b/\xC3\xA4");
  log_zeile("download ok ");
  const auto nachher = jetzt();

  std::istringstream zeilen(inhalt());
  std::string zeile;
  const std::regex form(R"((0|[1-9][0-9]*) (.*))");
  std::vector<std::string> nachrichten;
  while (std::getline(zeilen, zeile)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(zeile, m, form)) << zeile;
    const long sekunden = std::stol(m[1]);
    EXPECT_GE(sekunden, vorher);
    EXPECT_LE(sekunden, nachher);
    nachrichten.push_back(m[2]);
  }
  EXPECT_EQ(nachrichten, (std::vector<std::string>{"start version 1.0.1",
                                                   "navigation https://werkhof.tavo.test/a b/\xC3\xA4",
                                                   "download ok "}));
  EXPECT_EQ(inhalt().back(), '\n');
}

TEST_F(Log, GenauAnDerGrenzeWirdAngehaengt) {
  fuellen(LOG_GRENZE);
  log_zeile("weiter");
  EXPECT_GT(fs::file_size(datei()), LOG_GRENZE);
  EXPECT_EQ(inhalt().substr(0, 3), "xxx");
}

TEST_F(Log, UeberDerGrenzeBeginntEineNeueDatei) {
  fuellen(LOG_GRENZE + 1);
  log_zeile("neu");
  const auto text = inhalt();
  EXPECT_EQ(text.find('x'), std::string::npos);
  EXPECT_TRUE(text.ends_with(" neu\n"));
  EXPECT_EQ(std::distance(fs::directory_iterator(datei().parent_path()), fs::directory_iterator()), 1)
      << "no numbered copies";
}

// The log holds every address visited, tokens in query strings included:
// other local users must not read it, whatever the umask, whether the run
// creates it or finds it from an older run with wider rights.
TEST_F(Log, NurDerBenutzerDarfEsLesen) {
  const tavo::test::ScopedUmask maske(0022);
  struct Fall {
    const char* name;
    bool vorhanden;  // folder and file exist with wide rights
  };
  for (const Fall& fall : {Fall{"neu angelegt", false}, Fall{"aus einem älteren Lauf", true}}) {
    SCOPED_TRACE(fall.name);
    fs::remove_all(home / "state");
    if (fall.vorhanden) {
      fuellen(10);
      fs::permissions(datei(), fs::perms(0666));
      fs::permissions(datei().parent_path(), fs::perms(0777));
    }
    log_zeile("navigation https://werkhof.tavo.test/reset?token=geheim");
    auto rechte = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
    EXPECT_EQ(rechte(datei().parent_path()), fs::perms(0700));
    EXPECT_EQ(rechte(datei()), fs::perms(0600));
    if (!fall.vorhanden) {
      EXPECT_EQ(rechte(home / "state"), fs::perms(0700)) << "a folder it made";
    }
    EXPECT_TRUE(inhalt().ends_with(" navigation https://werkhof.tavo.test/reset?token=geheim\n"));
  }
}

TEST_F(Log, FehlerBleibenStill) {
  fs::create_directories(home / "state");
  std::ofstream(home / "state" / "test.tavo.dashboard") << "";  // a file where the folder belongs
  log_zeile("verloren");
  EXPECT_TRUE(fs::is_regular_file(home / "state" / "test.tavo.dashboard"));
  ::unsetenv("HOME");
  ::unsetenv("XDG_STATE_HOME");
  log_zeile("ohne home");  // no folder at all: nothing happens
}

}  // namespace
