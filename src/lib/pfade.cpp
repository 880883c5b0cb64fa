/*
 * Passes on whatever folder the desktop layer reports at each call and caches nothing; only the
 * download folder is independent of the application identifier.
 */
#include "lib/pfade.h"

#include "desktop/paths.h"
#include "tavo/konfiguration.h"

namespace tavo {

std::optional<std::filesystem::path> konfigurationsordner() {
  return desktop::config_dir(konfiguration::APP_ID);
}

std::optional<std::filesystem::path> logordner() { return desktop::state_dir(konfiguration::APP_ID); }

std::optional<std::filesystem::path> downloadordner() { return desktop::download_dir(); }

}  // namespace tavo
