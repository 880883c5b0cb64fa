// firma.json written by a process that is killed with SIGKILL at random
// moments: the file is always one whole content, the next write succeeds,
// and temporary files of killed writers do not pile up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "../desktop/kill_writes.h"
#include "lib/firma_datei.h"
#include "umgebung.h"

namespace {

using namespace tavo;
namespace fs = std::filesystem;
using test::file_bytes;
using test::folder_names;

class FirmaAbbruch : public test::TempHome {
 protected:
  fs::path ordner() { return home / "config" / "test.tavo.dashboard"; }

  // Addresses of different lengths, so a mix of both could not pass as one.
  const std::string kurz = "https://a.tavo.test";
  const std::string lang = "https://eine-deutlich-laengere-firmenadresse.tavo.test";
};

TEST_F(FirmaAbbruch, GetoetetesSchreibenLaesstEineGanzeDatei) {
  const std::string* adressen[2] = {&kurz, &lang};
  test::KillWrites k{ordner(), "firma.json", [&](int v) { return firma_speichern(*adressen[v]).ok(); },
                     {firma_json(kurz), firma_json(lang)}};
  k.check_after = [&](int v) { EXPECT_EQ(firma_lesen(), *adressen[v]); };
  test::kill_during_writes(k);
}

// A temporary file that a running writer holds is not taken away by
// another write; one that nobody holds is.
TEST_F(FirmaAbbruch, NurVerwaisteZwischendateienWerdenEntfernt) {
  ASSERT_TRUE(firma_speichern(kurz).ok());
  const fs::path gehalten = ordner() / ".firma.json.tmp-Ab12Cd";
  const fs::path verwaist = ordner() / ".firma.json.tmp-Xy34Zw";
  const fs::path fremd = ordner() / ".firma.json.tmp-notiz";  // not a name the writer makes
  for (const auto& p : {gehalten, verwaist, fremd}) std::ofstream(p) << "{";

  int fd = ::open(gehalten.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ASSERT_TRUE(firma_speichern(lang).ok());
  EXPECT_EQ(folder_names(ordner()),
            (std::vector<std::string>{".firma.json.tmp-Ab12Cd", ".firma.json.tmp-notiz", "firma.json"}));
  ::close(fd);

  ASSERT_TRUE(firma_speichern(kurz).ok());
  EXPECT_EQ(folder_names(ordner()), (std::vector<std::string>{".firma.json.tmp-notiz", "firma.json"}));
  EXPECT_EQ(file_bytes(ordner() / "firma.json"), firma_json(kurz));
}

}  // namespace
