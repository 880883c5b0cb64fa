#include "lib/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>

#include "lib/pfade.h"

namespace tavo {

void log_zeile_in(const std::filesystem::path& ordner, std::string_view nachricht) {
  std::error_code fehler;
  std::filesystem::create_directories(ordner, fehler);  // mode 0777 less the umask
  if (fehler) return;
  const auto pfad = ordner / "navigation.log";

  struct stat st;
  if (::stat(pfad.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > LOG_GRENZE)
    ::unlink(pfad.c_str());

  const int fd = ::open(pfad.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;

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
