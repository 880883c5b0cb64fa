// The commands pages may invoke through the IPC bridge, as one table, and
// the grant under which they may.
#pragma once

#include <string>
#include <vector>

#include "shell/app.h"

namespace tavo {

std::vector<shell::Command> befehle();

// The permission set as the bridge enforces it: which pages of which window
// may call which of them, and what the URL opener may hand out.
shell::Grant freigabe();

// The switch-company action, shared by the command and the menu: writes the
// marker and restarts. Returns only if the restart fails, with the reason.
std::string firma_wechseln_aktion(shell::App& app);

}  // namespace tavo
