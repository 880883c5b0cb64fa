// Per-user folders of an application, all as GLib finds them, so the app's
// own files, the website data and the cache that GLib-based code (WebKit
// among it) keeps follow one rule. GLib reads the environment once per
// process, at its first answer; call prepare_user_dirs() at start, before
// anything asks GLib for a folder. Nothing here creates a folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavo::desktop {

// Makes the environment say what the XDG rules mean, before GLib reads it:
// a relative or empty XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_CACHE_HOME or
// XDG_DATA_HOME is invalid and is removed; a HOME that is not an absolute
// path is replaced by the account's home from the password database, or
// removed when there is none. Call it once at start, while the process has a
// single thread; child processes inherit the result.
void prepare_user_dirs();

// g_get_user_config_dir()/<app_id>: $XDG_CONFIG_HOME, else <home>/.config.
std::optional<std::filesystem::path> config_dir(std::string_view app_id);

// g_get_user_state_dir()/<app_id>: $XDG_STATE_HOME, else
// <home>/.local/state. The app keeps its logs here.
std::optional<std::filesystem::path> state_dir(std::string_view app_id);

// g_get_user_data_dir()/<app_id>: $XDG_DATA_HOME, else <home>/.local/share.
// The website data (cookies, local storage) lives here.
std::optional<std::filesystem::path> data_dir(std::string_view app_id);

// g_get_user_cache_dir()/<app_id>: $XDG_CACHE_HOME, else <home>/.cache.
std::optional<std::filesystem::path> cache_dir(std::string_view app_id);

// The user's XDG download folder (g_get_user_special_dir, from
// user-dirs.dirs) when one is set and is not the home itself, else
// <home>/Downloads.
std::optional<std::filesystem::path> download_dir();

}  // namespace tavo::desktop
