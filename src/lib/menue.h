// The application menu: "Dashboard" and "Ansicht", and what each choice does.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "shell/app.h"

namespace tavo {

// Zoom factors by step; step 2 is the normal size and the step at start.
inline constexpr std::array<double, 7> ZOOM_STUFEN{0.75, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75};

std::vector<shell::Submenu> menue();

// Called on the main thread with the chosen item's id.
void menue_gewaehlt(shell::App& app, const std::string& id);

// The step after a zoom choice from `stufe`.
unsigned zoom_schritt(const std::string& id, unsigned stufe);

}  // namespace tavo
