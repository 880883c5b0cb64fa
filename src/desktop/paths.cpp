#include "desktop/paths.h"

#include <errno.h>
#include <glib.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tavo::desktop {
namespace {

namespace fs = std::filesystem;

// An environment variable that names an absolute path; the XDG rules say a
// relative value is invalid and must be ignored.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> password_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  return fs::path(found->pw_dir);
}

// Paths compared as folders: "/home/a/" and "/home/a" are the same.
fs::path folder_key(const fs::path& p) {
  fs::path normal = p.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

std::optional<fs::path> xdg_dir(const char* variable, const fs::path& fallback,
                                std::string_view app_id) {
  if (auto base = absolute_env(variable)) return *base / app_id;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback / app_id;
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  return password_home();
}

std::optional<fs::path> config_dir(std::string_view app_id) {
  return xdg_dir("XDG_CONFIG_HOME", ".config", app_id);
}

std::optional<fs::path> state_dir(std::string_view app_id) {
  return xdg_dir("XDG_STATE_HOME", fs::path(".local") / "state", app_id);
}

std::optional<fs::path> download_dir() {
  auto home = home_dir();
  // GLib reads user-dirs.dirs once per process and answers the home folder
  // for an entry set to "$HOME/", which is how unused entries are written.
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (special != nullptr && special[0] == '/') {
    fs::path candidate(special);
    const char* glib_home = g_get_home_dir();
    bool is_home = (home && folder_key(candidate) == folder_key(*home)) ||
                   (glib_home != nullptr && folder_key(candidate) == folder_key(glib_home));
    if (!is_home) return candidate;
  }
  if (!home) return std::nullopt;
  return *home / "Downloads";
}

}  // namespace tavo::desktop
