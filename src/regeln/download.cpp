#include "regeln/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "regeln/text.h"
#include "url/utf8.h"

namespace tavo::regeln {
namespace {

// An entry is taken when its own status can be read: files, folders and
// links, also those whose target is missing (writing to such a name would
// create the target wherever the link points). An unreadable status counts
// as free.
bool vergeben(const std::filesystem::path& pfad) {
  struct stat st;
  return ::lstat(pfad.c_str(), &st) == 0;
}

// Stem and extension: the extension starts at the last "." unless that is
// the first character.
std::pair<std::string, std::string> aufteilen(const std::string& name) {
  const auto punkt = name.rfind('.');
  if (punkt == std::string::npos || punkt == 0) return {name, std::string()};
  return {name.substr(0, punkt), name.substr(punkt)};
}

// At most `bytes` bytes of `text`, ending between two UTF-8 characters.
std::string kuerzen(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t ende = bytes;
  while (ende > 0 && (static_cast<unsigned char>(text[ende]) & 0xC0) == 0x80) --ende;
  return text.substr(0, ende);
}

}  // namespace

std::size_t namensgrenze(const std::filesystem::path& ordner) {
  constexpr std::size_t UEBLICH = 255;
  const long grenze = ::pathconf(ordner.c_str(), _PC_NAME_MAX);
  return grenze > 0 ? static_cast<std::size_t>(grenze) : UEBLICH;
}

std::string passender_name(const std::string& name, const std::string& zusatz, std::size_t grenze) {
  auto [stamm, endung] = aufteilen(name);
  if (stamm.size() + zusatz.size() + endung.size() <= grenze) return stamm + zusatz + endung;
  // Keep the extension while at least one character of the stem (up to
  // four bytes) still fits beside it.
  constexpr std::size_t MINDESTENS = 4;
  if (zusatz.size() + endung.size() + MINDESTENS > grenze) {
    stamm += endung;
    endung.clear();
  }
  const std::size_t platz = grenze > zusatz.size() + endung.size() ? grenze - zusatz.size() - endung.size() : 0;
  // The stem starts without blanks (the name is trimmed); blanks the cut
  // left at its end would stand before the number or the dot.
  return std::string(leer_trimmen(kuerzen(stamm, platz))) + zusatz + endung;
}

std::string dateiname_von(const std::filesystem::path& pfad) {
  const auto name = pfad.filename();
  if (name.empty() || name == "." || name == "..") return {};
  return url::repair_utf8(name.native());
}

std::filesystem::path download_ziel(const std::filesystem::path& ordner,
                                    const std::filesystem::path& vorschlag) {
  return download_ziel(ordner, vorschlag, namensgrenze(ordner));
}

std::filesystem::path download_ziel(const std::filesystem::path& ordner,
                                    const std::filesystem::path& vorschlag, std::size_t grenze) {
  std::string name(leer_trimmen(dateiname_von(vorschlag)));
  if (name.empty()) name = "download";
  auto nummeriert = [&](unsigned long nummer) {
    return ordner / passender_name(name, " (" + std::to_string(nummer) + ")", grenze);
  };

  const auto frei = ordner / passender_name(name, "", grenze);
  if (!vergeben(frei)) return frei;
  for (unsigned long nummer = 2; nummer <= 999; ++nummer) {
    auto kandidat = nummeriert(nummer);
    if (!vergeben(kandidat)) return kandidat;
  }
  return nummeriert(static_cast<unsigned long>(::getpid()));
}

}  // namespace tavo::regeln
