/*
 * Decides from the two flags alone, the page's outranking the window's.
 */
#include "shell/full_screen.h"

namespace tavo::shell {

FullScreenAction full_screen_key(const FullScreen& state, FullScreenKey key) {
  // Tested before the key, so F11 and Esc both end a page's full screen.
  if (state.page) return FullScreenAction::leave_page;
  if (key == FullScreenKey::escape) return FullScreenAction::pass;  // the page's own Esc (dialogs, menus)
  return state.window ? FullScreenAction::leave : FullScreenAction::enter;
}

bool full_screen_to_save(const FullScreen& state) { return state.window && !state.page; }

}  // namespace tavo::shell
