// The saved size, place and flags of windows, by window label, in one JSON
// file. Loading never fails: a missing or damaged file, or an entry with
// sizes no screen has, simply yields less (or nothing) to restore.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavo::desktop {

// The store's file name inside the app's configuration folder.
inline constexpr std::string_view WINDOW_STATE_FILE = "window-state.json";

// Limits of X11 coordinates; anything beyond is damage, not a screen.
inline constexpr int WINDOW_COORDINATE_LIMIT = 32767;

struct WindowState {
  // Unset when the place is not known or not restorable (e.g. Wayland).
  std::optional<int> x;
  std::optional<int> y;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

// Entries whose width or height is missing, not an integer, not positive or
// above WINDOW_COORDINATE_LIMIT are dropped; a position is kept only when
// both coordinates are integers within the limit.
WindowStates load_window_states(const std::filesystem::path& file);

// Replaces the file whole with replace_file (atomic_file.h), creating the
// folder if needed. Returns the error text on failure; the previous file is
// then left as it was.
[[nodiscard]] std::optional<std::string> save_window_states(const std::filesystem::path& file,
                                                            const WindowStates& states);

}  // namespace tavo::desktop
