// How large the window opens and how small it may get, apart from GTK. The
// wanted page size and least page size hold where the screen has room; on a
// smaller work area (a laptop, a desktop scaled to 200 %) the window takes
// what the area leaves, so that all of it, the page's bottom included, can
// be seen, and it can still be maximised.
#pragma once

#include <optional>

namespace tavo::shell {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

// A monitor's work area: the screen less the desktop's panels and docks.
struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct FitRequest {
  Size page;          // the page's size when nothing is saved
  Size page_minimum;  // the least page size, where the area has room for it
  // The window's size (page and bars) from the last run, if any.
  std::optional<Size> saved;
  // Where its frame's top left was, if the desktop lets a program place
  // its windows.
  std::optional<Point> saved_place;
  // Unknown (no monitor): nothing is reduced.
  std::optional<Area> work_area;
  Size bars;   // inside the window beside the page: the menu bar
  Size frame;  // the desktop's decorations around the window: title bar, borders
};

struct Fit {
  Size window;        // the window's size without the desktop's frame (page and bars)
  Size page_minimum;  // the page's least size
  // Where to put the frame's top left, or nowhere: the desktop places it.
  std::optional<Point> place;
};

Fit fit_window(const FitRequest& request);

// What the desktop says of the window: the window's own flags and those
// the windowing system reports (on Wayland the configure with a maximised
// size comes before the event that says so).
struct WindowShape {
  bool maximized = false;
  bool fullscreen = false;
  bool tiled = false;  // snapped to a half or edge of the screen
};

// The desktop sizes a maximised, full-screen or tiled window: its size and
// place are then neither kept for the next start nor fitted to the screen.
bool desktop_sizes(const WindowShape& shape);

}  // namespace tavo::shell
