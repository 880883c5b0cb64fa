#include "lib/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "lib/pfade.h"

namespace tavo {
namespace {

// The log holds every address visited, with query strings that may carry
// one-time sign-in tokens: only its owner may read it.
constexpr mode_t ORDNER_RECHTE = 0700;
constexpr mode_t DATEI_RECHTE = 0600;

bool ist_ordner(const std::filesystem::path& pfad) {
  struct stat st;
  return ::stat(pfad.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `ordner` and every missing parent with ORDNER_RECHTE (less the
// umask); existing folders are fine.
bool ordner_anlegen(const std::filesystem::path& ordner) {
  if (::mkdir(ordner.c_str(), ORDNER_RECHTE) == 0) return true;
  if (errno == EEXIST) return ist_ordner(ordner);
  if (errno != ENOENT) return false;
  const auto eltern = ordner.parent_path();
  if (eltern.empty() || eltern == ordner || !ordner_anlegen(eltern)) return false;
  return ::mkdir(ordner.c_str(), ORDNER_RECHTE) == 0 || (errno == EEXIST && ist_ordner(ordner));
}

// A folder or file left by an older run may be open to others: take the
// group's and the others' rights away. Fails quietly on what is not ours.
void einschraenken(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0700);
}

}  // namespace

void log_zeile_in(const std::filesystem::path& ordner, std::string_view nachricht) {
  if (!ordner_anlegen(ordner)) return;
  if (const int dfd = ::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    einschraenken(dfd);
    ::close(dfd);
  }
  const auto pfad = ordner / "navigation.log";

  struct stat st;
  if (::stat(pfad.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > LOG_GRENZE)
    ::unlink(pfad.c_str());

  const int fd = ::open(pfad.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, DATEI_RECHTE);
  if (fd < 0) return;
  einschraenken(fd);

  const auto sekunden = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  std::string zeile = std::to_string(sekunden < 0 ? 0 : sekunden);
  zeile += ' ';
  zeile += nachricht;
  zeile += '\n';
  // One write per line; a short or failed write is left as it is.
  [[maybe_unused]] auto n = ::write(fd, zeile.data(), zeile.size());
  ::close(fd);
}

void log_zeile(std::string_view nachricht) {
  if (const auto ordner = logordner()) log_zeile_in(*ordner, nachricht);
}

}  // namespace tavo
