#include "shell/download_progress.h"

#include "shell/app.h"
#include "shell/text_fields.h"

namespace tavo::shell {

std::optional<int> download_percent(std::uint64_t received, std::uint64_t expected) {
  if (expected == 0) return std::nullopt;
  if (received >= expected) return 100;
  // Wide enough for received * 100 at any size.
  __extension__ typedef unsigned __int128 Wide;
  return static_cast<int>(Wide(received) * 100 / expected);
}

std::string download_line(const Texts& texts, const std::string& name, std::optional<int> percent) {
  // The number first: a name may itself hold "{percent}".
  std::string line = percent ? fill_field(texts.download_progress, "{percent}", std::to_string(*percent))
                             : texts.download_name;
  return fill_field(std::move(line), "{name}", name);
}

QuitAnswer before_quit(QuitCause cause, std::size_t running_downloads) {
  return cause == QuitCause::user && running_downloads > 0 ? QuitAnswer::ask : QuitAnswer::go;
}

}  // namespace tavo::shell
