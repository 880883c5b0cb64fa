// The monitors as GNOME's compositor lays them out, asked over its display
// configuration interface. On Wayland GDK 3 can give a scaled monitor's size
// in device pixels (1920 × 1080 for a monitor at 200 %, where applications
// have 960 × 540); the compositor's own answer is the one to size windows by.
#pragma once

#include <optional>

namespace tavo::desktop {

struct MonitorSize {
  int width = 0;   // in application pixels: the mode's size divided by the scale
  int height = 0;
};

// The compositor's primary monitor, or nothing where no such compositor
// answers within a short time (X11 desktops, other Wayland compositors).
std::optional<MonitorSize> compositor_primary_monitor();

}  // namespace tavo::desktop
