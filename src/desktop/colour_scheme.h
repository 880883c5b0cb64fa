// The desktop's colour scheme (dark, light or no preference) and its
// changes: from the settings portal where one answers (GNOME, KDE and others
// offer it), from GNOME's own setting otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace tavo::desktop {

enum class ColourScheme { no_preference, dark, light };

// The portal's "color-scheme" of "org.freedesktop.appearance": 1 dark,
// 2 light, anything else no preference.
ColourScheme colour_scheme_from_portal(std::uint32_t value);
// GNOME's org.gnome.desktop.interface color-scheme: "prefer-dark",
// "prefer-light", anything else ("default") no preference.
ColourScheme colour_scheme_from_gnome(std::string_view value);

// Calls on_change with the scheme now and after every change, on the thread
// of the main context; the first call comes before this returns when GNOME's
// setting exists. The portal is asked on the session bus without blocking;
// once it has answered, it alone counts (its changes arrive as signals) and
// GNOME's setting is no longer followed. Without a session bus, or when no
// portal answers, GNOME's setting and its changes count; without that
// schema there is no call at all. Once per process: what it sets up lives
// as long as the process.
void follow_colour_scheme(std::function<void(ColourScheme)> on_change);

}  // namespace tavo::desktop
