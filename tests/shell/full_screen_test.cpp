// The window's full-screen keys and what is kept for the next start, as a
// table: who made it full screen × key → what happens.
#include <gtest/gtest.h>

#include "shell/full_screen.h"

namespace {

using namespace tavo::shell;

// Where Esc is passed to the page, F11 still leaves: {true, false} gives leave for F11 and pass
// for Esc.
TEST(FullScreen, KeysAlwaysHaveAWayOut) {
  const struct {
    const char* what;
    // As the rows use it, the first flag says the window is full screen and the second that a page
    // made it so.
    FullScreen state;
    FullScreenKey key;
    FullScreenAction action;
  } rows[] = {
      {"F11 in an ordinary window", {false, false}, FullScreenKey::f11, FullScreenAction::enter},
      {"F11 in a restored or F11 full screen", {true, false}, FullScreenKey::f11, FullScreenAction::leave},
      {"F11 in a page's full screen", {true, true}, FullScreenKey::f11, FullScreenAction::leave_page},
      {"Esc in a page's full screen", {true, true}, FullScreenKey::escape, FullScreenAction::leave_page},
      {"Esc in the user's full screen is the page's", {true, false}, FullScreenKey::escape, FullScreenAction::pass},
      {"Esc in an ordinary window is the page's", {false, false}, FullScreenKey::escape, FullScreenAction::pass},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(full_screen_key(row.state, row.key), row.action);
  }
}

// {true, true} differs from the saved {true, false} only in the page's flag, so that flag alone
// keeps a full screen from being saved.
TEST(FullScreen, OnlyTheUsersFullScreenIsKept) {
  EXPECT_FALSE(full_screen_to_save({false, false}));
  EXPECT_TRUE(full_screen_to_save({true, false}));
  EXPECT_FALSE(full_screen_to_save({true, true}));
}

}  // namespace
