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

constexpr const char* XDG_BASE_VARIABLES[] = {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                                              "XDG_DATA_HOME"};

bool is_absolute(const char* value) { return value != nullptr && value[0] == '/'; }

std::optional<fs::path> password_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || !is_absolute(found->pw_dir)) return std::nullopt;
  return fs::path(found->pw_dir);
}

// The user's home: $HOME when it is an absolute path, else the home of the
// account in the password database; nothing when neither is usable (GLib
// would answer "/" then).
std::optional<fs::path> home_dir() {
  const char* home = ::getenv("HOME");
  if (is_absolute(home)) return fs::path(home);
  return password_home();
}

// Paths compared as folders: "/home/a/" and "/home/a" are the same.
fs::path folder_key(const fs::path& p) {
  fs::path normal = p.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

// GLib's answer for one base folder. Without the variable and without a
// home GLib answers below "/" (and warns), so it is not asked then.
std::optional<fs::path> glib_dir(const char* variable, const gchar* (*get)(), std::string_view app_id) {
  if (!is_absolute(::getenv(variable)) && !home_dir()) return std::nullopt;
  const gchar* dir = get();
  // Relative only when prepare_user_dirs() did not run first.
  if (!is_absolute(dir)) return std::nullopt;
  return fs::path(dir) / app_id;
}

}  // namespace

void prepare_user_dirs() {
  for (const char* name : XDG_BASE_VARIABLES) {
    const char* value = ::getenv(name);
    if (value != nullptr && !is_absolute(value)) ::unsetenv(name);
  }
  const char* home = ::getenv("HOME");
  if (home != nullptr && !is_absolute(home)) {
    if (auto account = password_home()) {
      ::setenv("HOME", account->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
}

std::optional<fs::path> config_dir(std::string_view app_id) {
  return glib_dir("XDG_CONFIG_HOME", g_get_user_config_dir, app_id);
}

std::optional<fs::path> state_dir(std::string_view app_id) {
  return glib_dir("XDG_STATE_HOME", g_get_user_state_dir, app_id);
}

std::optional<fs::path> data_dir(std::string_view app_id) {
  return glib_dir("XDG_DATA_HOME", g_get_user_data_dir, app_id);
}

std::optional<fs::path> cache_dir(std::string_view app_id) {
  return glib_dir("XDG_CACHE_HOME", g_get_user_cache_dir, app_id);
}

std::optional<fs::path> download_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  // GLib reads user-dirs.dirs once per process and answers the home folder
  // for an entry set to "$HOME/", which is how unused entries are written.
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (is_absolute(special)) {
    fs::path candidate(special);
    const char* glib_home = g_get_home_dir();
    bool is_home = folder_key(candidate) == folder_key(*home) ||
                   (glib_home != nullptr && folder_key(candidate) == folder_key(glib_home));
    if (!is_home) return candidate;
  }
  return *home / "Downloads";
}

}  // namespace tavo::desktop
