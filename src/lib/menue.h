// The application menu: "Dashboard" and "Ansicht", and what each choice does.
#pragma once

#include <string>
#include <vector>

#include "shell/app.h"

namespace tavo {

std::vector<shell::Submenu> menue();

// Called on the main thread with the chosen item's id.
void menue_gewaehlt(shell::App& app, const std::string& id);

}  // namespace tavo
