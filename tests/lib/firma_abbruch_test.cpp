// firma.json written by a process that is killed with SIGKILL at random
// moments: the file is always one whole content, the next write succeeds,
// and temporary files of killed writers do not pile up.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "lib/firma_datei.h"
#include "umgebung.h"

namespace {

using namespace tavo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string lesen(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::vector<std::string> namen(const fs::path& ordner) {
  std::vector<std::string> n;
  for (const auto& e : fs::directory_iterator(ordner)) n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

class FirmaAbbruch : public test::TempHome {
 protected:
  fs::path ordner() { return home / "config" / "test.tavo.dashboard"; }

  // Addresses of different lengths, so a mix of both could not pass as one.
  const std::string kurz = "https://a.tavo.test";
  const std::string lang = "https://eine-deutlich-laengere-firmenadresse.tavo.test";
};

TEST_F(FirmaAbbruch, GetoetetesSchreibenLaesstEineGanzeDatei) {
  unsigned long long seed = std::random_device{}();
  if (const char* s = std::getenv("TAVO_KILL_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::printf("kill test seed %llu (TAVO_KILL_SEED=%llu repeats the kill moments)\n", seed, seed);
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 zufall(seed);

  ASSERT_TRUE(firma_speichern(kurz).ok());
  const fs::path datei = ordner() / "firma.json";
  const std::string inhalt_kurz = firma_json(kurz), inhalt_lang = firma_json(lang);

  // How long one write takes here; the kills spread over about two.
  const auto start = Clock::now();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(firma_speichern(i % 2 ? lang : kurz).ok());
  const auto eine = (Clock::now() - start) / 10;
  const auto zwei = std::chrono::duration_cast<std::chrono::microseconds>(2 * eine);
  std::uniform_int_distribution<long long> moment(0, zwei.count());

  constexpr int LAEUFE = 200;
  int liegengeblieben = 0;
  for (int lauf = 0; lauf < LAEUFE && !HasFailure(); ++lauf) {
    int bereit[2];
    ASSERT_EQ(::pipe(bereit), 0);
    const pid_t kind = ::fork();
    ASSERT_GE(kind, 0);
    if (kind == 0) {
      ::close(bereit[0]);
      for (unsigned i = 0;; ++i) {
        if (!firma_speichern(i % 2 ? lang : kurz).ok()) ::_exit(1);
        if (i == 0) {
          // One whole write is done: from now on any moment is a fair one.
          [[maybe_unused]] auto n = ::write(bereit[1], "x", 1);
          ::close(bereit[1]);
        }
      }
    }
    ::close(bereit[1]);
    char c;
    const bool gestartet = ::read(bereit[0], &c, 1) == 1;
    ::close(bereit[0]);
    if (gestartet) std::this_thread::sleep_for(std::chrono::microseconds(moment(zufall)));
    ::kill(kind, SIGKILL);
    int status = 0;
    ::waitpid(kind, &status, 0);

    SCOPED_TRACE("run " + std::to_string(lauf));
    ASSERT_TRUE(gestartet && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer failed by itself";
    const std::string inhalt = lesen(datei);
    EXPECT_TRUE(inhalt == inhalt_kurz || inhalt == inhalt_lang) << inhalt;
    if (namen(ordner()).size() > 1) ++liegengeblieben;

    // The next write succeeds and takes away what the killed one left.
    const std::string& neu = lauf % 2 ? kurz : lang;
    ASSERT_TRUE(firma_speichern(neu).ok());
    EXPECT_EQ(lesen(datei), firma_json(neu));
    EXPECT_EQ(firma_lesen(), neu);
    EXPECT_EQ(namen(ordner()), std::vector<std::string>{"firma.json"});
  }
  std::printf("%d kills, %d of them left a temporary file\n", LAEUFE, liegengeblieben);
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
  EXPECT_EQ(namen(ordner()),
            (std::vector<std::string>{".firma.json.tmp-Ab12Cd", ".firma.json.tmp-notiz", "firma.json"}));
  ::close(fd);

  ASSERT_TRUE(firma_speichern(kurz).ok());
  EXPECT_EQ(namen(ordner()), (std::vector<std::string>{".firma.json.tmp-notiz", "firma.json"}));
  EXPECT_EQ(lesen(ordner() / "firma.json"), firma_json(kurz));
}

}  // namespace
