// The window's first size, least size and place on screens of every size:
// the screen × what was saved → what the window gets.
#include <gtest/gtest.h>

#include "shell/window_fit.h"

namespace {

using namespace tavo::shell;

// The page alone, without the menu bar: the window's first height is 800 + 26 = 826.
constexpr Size PAGE{1280, 800};
// Also measured on the page, so a saved 600 x 400 is raised to a window of 1024 x 726.
constexpr Size LEAST{1024, 700};
constexpr Size MENU_BAR{0, 26};
// Title bar and borders: openbox's, and GNOME's title bar drawn by GTK.
constexpr Size OPENBOX{2, 25};
constexpr Size GNOME{0, 37};

// Three measures meet here. The window, saved or resulting, includes the menu bar but not the
// frame; the least size is the page's alone; the area has to hold the window and its frame.
struct Row {
  const char* what;
  // Empty when no monitor is known; nothing is then reduced.
  std::optional<Area> area;
  Size frame;
  std::optional<Size> saved;
  Size window;
  Size least;
};

TEST(WindowFit, TheWholeWindowFitsTheWorkArea) {
  // The height left is the area less the frame: 736 - 37 = 699 on GNOME, and less the menu bar
  // 673, which is under 700 and so becomes the least height. On X11 768 - 25 - 26 = 717 leaves the
  // 700 alone.
  const Row rows[] = {
      {"large screen: the page's own size, menu bar added", Area{0, 0, 1920, 1053}, OPENBOX, {}, {1280, 826},
       LEAST},
      {"exactly room for it", Area{0, 0, 1282, 851}, OPENBOX, {}, {1280, 826}, LEAST},
      {"one pixel short in height", Area{0, 0, 1282, 850}, OPENBOX, {}, {1280, 825}, LEAST},
      {"X11 1366 x 768: lower, the least size unchanged", Area{0, 0, 1366, 768}, OPENBOX, {}, {1280, 743}, LEAST},
      {"GNOME 1366 x 768 at 100 %: the least height is what is left", Area{0, 32, 1366, 736}, GNOME, {},
       {1280, 699}, {1024, 673}},
      {"GNOME 1920 x 1080 at 200 %: both shrink", Area{0, 32, 960, 508}, GNOME, {}, {960, 471}, {960, 445}},
      {"saved size on a large screen stays", Area{0, 0, 1920, 1053}, OPENBOX, Size{1500, 900}, {1500, 900}, LEAST},
      {"saved size smaller than the initial one stays", Area{0, 0, 1366, 768}, OPENBOX, Size{1100, 740},
       {1100, 740}, LEAST},
      {"saved size larger than today's area is reduced", Area{0, 0, 1366, 768}, OPENBOX, Size{1900, 1040},
       {1364, 743}, LEAST},
      {"saved size below the least is raised to it", Area{0, 0, 1920, 1053}, OPENBOX, Size{600, 400}, {1024, 726},
       LEAST},
      {"no monitor known: nothing reduced", std::nullopt, OPENBOX, {}, {1280, 826}, LEAST},
      {"no monitor known, saved size stays", std::nullopt, OPENBOX, Size{1900, 1040}, {1900, 1040}, LEAST},
      {"an area too small for the bars still leaves a pixel of page", Area{0, 0, 300, 40}, OPENBOX, {}, {298, 27},
       {298, 1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Fit fit = fit_window({PAGE, LEAST, row.saved, std::nullopt, row.area, MENU_BAR, row.frame});
    EXPECT_EQ(fit.window, row.window);
    EXPECT_EQ(fit.page_minimum, row.least);
    // Without a saved place none is invented, even when a size was saved.
    EXPECT_FALSE(fit.place);
    // The upper bounds give way on tiny areas, where one pixel of page must remain: 27 is the menu
    // bar's 26 plus that pixel. In the last row 27 + 25 = 52 exceeds the area's 40 but meets this
    // bound.
    if (row.area) {
      EXPECT_LE(fit.window.width + row.frame.width, std::max(row.area->width, row.frame.width + 1));
      EXPECT_LE(fit.window.height + row.frame.height, std::max(row.area->height, row.frame.height + 27));
    }
  }
}

// The place is the corner of the frame, not of the window inside it. With 740 + 25 = 765 pixels of
// height on 768, the lowest top edge is 3, so 2 is kept and 10 becomes 3. On the other side the
// limit is the area's own corner, 100 and 50, not zero.
TEST(WindowFit, ASavedPlaceIsMovedOntoTheArea) {
  const Area laptop{0, 0, 1366, 768};
  const struct {
    const char* what;
    std::optional<Area> area;
    std::optional<Point> saved;
    std::optional<Point> place;
  } rows[] = {
      {"no place saved: the desktop places it", laptop, std::nullopt, std::nullopt},
      {"on the area: kept", laptop, Point{40, 2}, Point{40, 2}},
      {"its bottom below the area: moved up", laptop, Point{40, 10}, Point{40, 3}},
      {"on a monitor that is gone: moved back", laptop, Point{2000, 1200}, Point{1366 - 1100 - 2, 768 - 740 - 25}},
      {"above and left of the area", Area{100, 50, 1366, 768}, Point{-300, -20}, Point{100, 50}},
      {"no monitor known: kept", std::nullopt, Point{2000, 1200}, Point{2000, 1200}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // This size fits the laptop area with its frame, so it isn't reduced and the place alone
    // varies.
    const Fit fit = fit_window({PAGE, LEAST, Size{1100, 740}, row.saved, row.area, MENU_BAR, OPENBOX});
    EXPECT_EQ(fit.place, row.place);
  }
}

// Whether the desktop sizes the window: then its size and place are
// neither kept nor fitted. One answer for both.
TEST(WindowFit, TheDesktopSizesMaximisedFullScreenAndTiledWindows) {
  // The flags stand in the order maximized, fullscreen, tiled, and one of them is enough.
  const std::pair<WindowShape, bool> rows[] = {
      {{false, false, false}, false},
      {{true, false, false}, true},
      {{false, true, false}, true},
      {{false, false, true}, true},
      {{true, true, false}, true},
      {{true, false, true}, true},
      {{true, true, true}, true},
  };
  // A failure prints the flags as digits, 100 for a window that is only maximized.
  for (const auto& [shape, desktop] : rows)
    EXPECT_EQ(desktop_sizes(shape), desktop) << shape.maximized << shape.fullscreen << shape.tiled;
}

}  // namespace
