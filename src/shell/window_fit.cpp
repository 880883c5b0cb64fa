#include "shell/window_fit.h"

#include <algorithm>

namespace tavo::shell {
namespace {

// Where along one axis a frame `outer` long that was at `at` lies within
// the area; one longer than the area keeps its start on it.
int within(int at, int outer, int start, int length) {
  return std::max(start, std::min(at, start + length - outer));
}

}  // namespace

Fit fit_window(const FitRequest& r) {
  const Size chrome{r.bars.width + r.frame.width, r.bars.height + r.frame.height};
  const Size wanted = r.saved ? *r.saved : Size{r.page.width + r.bars.width, r.page.height + r.bars.height};
  Fit fit{wanted, r.page_minimum, std::nullopt};
  if (r.work_area) {
    // The most the window may take without its frame, never below one pixel
    // of page.
    const Size room{std::max(r.work_area->width - r.frame.width, chrome.width - r.frame.width + 1),
                    std::max(r.work_area->height - r.frame.height, chrome.height - r.frame.height + 1)};
    fit.window = {std::min(wanted.width, room.width), std::min(wanted.height, room.height)};
    fit.page_minimum = {std::min(r.page_minimum.width, room.width - r.bars.width),
                        std::min(r.page_minimum.height, room.height - r.bars.height)};
  }
  // A window is never smaller than its page's minimum allows.
  fit.window = {std::max(fit.window.width, fit.page_minimum.width + r.bars.width),
                std::max(fit.window.height, fit.page_minimum.height + r.bars.height)};
  if (r.saved_place) {
    Point place = *r.saved_place;
    if (r.work_area) {
      // Moved so that the whole frame is on the area.
      const Size outer{fit.window.width + r.frame.width, fit.window.height + r.frame.height};
      place = {within(place.x, outer.width, r.work_area->x, r.work_area->width),
               within(place.y, outer.height, r.work_area->y, r.work_area->height)};
    }
    fit.place = place;
  }
  return fit;
}

bool desktop_sizes(const WindowShape& shape) { return shape.maximized || shape.fullscreen || shape.tiled; }

}  // namespace tavo::shell
