#include "regeln/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "regeln/text.h"
#include "url/utf8.h"

namespace tavo::regeln {
namespace {

// An entry is taken when its status can be read: files, folders and links
// whose target exists. An unreadable status counts as free.
bool vergeben(const std::filesystem::path& pfad) {
  struct stat st;
  return ::stat(pfad.c_str(), &st) == 0;
}

}  // namespace

std::string dateiname_von(const std::filesystem::path& pfad) {
  const auto name = pfad.filename();
  if (name.empty() || name == "." || name == "..") return {};
  return url::repair_utf8(name.native());
}

std::string nummerierter_name(const std::string& name, unsigned long nummer) {
  const auto punkt = name.rfind('.');
  const bool hat_endung = punkt != std::string::npos && punkt != 0;
  const std::string stamm = hat_endung ? name.substr(0, punkt) : name;
  const std::string endung = hat_endung ? name.substr(punkt) : std::string();
  return stamm + " (" + std::to_string(nummer) + ")" + endung;
}

std::filesystem::path download_ziel(const std::filesystem::path& ordner,
                                    const std::filesystem::path& vorschlag) {
  std::string name(leer_trimmen(dateiname_von(vorschlag)));
  if (name.empty()) name = "download";

  if (!vergeben(ordner / name)) return ordner / name;
  for (unsigned long nummer = 2; nummer <= 999; ++nummer) {
    auto kandidat = ordner / nummerierter_name(name, nummer);
    if (!vergeben(kandidat)) return kandidat;
  }
  return ordner / nummerierter_name(name, static_cast<unsigned long>(::getpid()));
}

}  // namespace tavo::regeln
