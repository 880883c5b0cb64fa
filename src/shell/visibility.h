// Whether anybody can see the window, apart from GTK. The desktop says some
// of it (minimised, taken off the screen for another workspace, wholly
// covered), but not every desktop says all of it: a Wayland compositor says
// none. What every compositor does is stop asking a window it does not show
// for frames, so a frame asked for and not drawn for a while counts too.
//
// Each sign counts once it has held for its grace, so a brief cover or a
// flick through the workspaces changes nothing; once no sign holds, the
// window is seen again at once.
#pragma once

#include <cstdint>
#include <optional>

namespace tavo::shell {

// Each sign: since when it holds (monotonic microseconds), or none.
struct SightSigns {
  std::optional<std::int64_t> minimised;     // the window system says iconified
  std::optional<std::int64_t> off_screen;    // the window manager took it off the screen
  std::optional<std::int64_t> covered;       // wholly covered by other windows
  std::optional<std::int64_t> frame_asked;   // a frame asked for and not drawn since
};

struct Sight {
  bool seen = true;
  // When to judge again if nothing else happens (a sign's grace ends), or none.
  std::optional<std::int64_t> recheck;
};

// How long each sign must hold, in microseconds. Minimising is the user's
// own deliberate step and counts at once.
inline constexpr std::int64_t MINIMISED_GRACE_US = 0;
inline constexpr std::int64_t OFF_SCREEN_GRACE_US = 500'000;
inline constexpr std::int64_t COVERED_GRACE_US = 500'000;
// Longer: a busy machine can delay a frame the compositor does want.
inline constexpr std::int64_t FRAME_SILENCE_US = 1'000'000;

Sight judge_sight(const SightSigns& signs, std::int64_t now);

}  // namespace tavo::shell
