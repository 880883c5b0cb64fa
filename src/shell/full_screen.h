// The window's full screen and its keys, apart from GTK. A full screen can
// come from the user (F11, or a saved state) or from a page (a video, a
// chart); F11 always has a way out, Esc leaves a page's, and only the
// user's is kept for the next start.
#pragma once

namespace tavo::shell {

struct FullScreen {
  bool window = false;  // the window is full screen, as the window system says
  bool page = false;    // a page's element fills it (the page asked)
};

enum class FullScreenKey { f11, escape };
enum class FullScreenAction {
  pass,        // the page gets the key
  enter,       // the window goes full screen
  leave,       // the window leaves full screen
  leave_page,  // the page's element leaves full screen, and with it the window
};

FullScreenAction full_screen_key(const FullScreen& state, FullScreenKey key);

// Whether the saved state says full screen: a page's never is restored.
bool full_screen_to_save(const FullScreen& state);

}  // namespace tavo::shell
