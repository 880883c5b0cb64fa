// Per-user folders of an application, resolved from the environment at each
// call, so a changed environment is seen at once (except the download
// folder's entry in user-dirs.dirs, which GLib reads once per process).
// Nothing here creates a folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavo::desktop {

// The user's home: $HOME when it is an absolute path, else the home of the
// account in the password database; nothing when neither is usable.
std::optional<std::filesystem::path> home_dir();

// $XDG_CONFIG_HOME/<app_id> when that variable is absolute, else
// <home>/.config/<app_id>.
std::optional<std::filesystem::path> config_dir(std::string_view app_id);

// $XDG_STATE_HOME/<app_id> when that variable is absolute, else
// <home>/.local/state/<app_id>. The app keeps its logs here.
std::optional<std::filesystem::path> state_dir(std::string_view app_id);

// The user's XDG download folder (user-dirs.dirs) when one is set and is not
// the home itself, else <home>/Downloads.
std::optional<std::filesystem::path> download_dir();

}  // namespace tavo::desktop
