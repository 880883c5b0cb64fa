// The main window: its settings and its navigation, page-load and download
// handlers.
#pragma once

#include <string>

#include "shell/app.h"

namespace tavo {

inline constexpr const char* HAUPTFENSTER = "main";

// The navigation guard: lets the service's pages through, refuses and logs
// everything else and hands refused web, mail and telephone addresses to
// the system's handler.
bool navigation_pruefen(shell::App& app, const std::string& adresse);

void seite_geladen(shell::App& app, shell::LoadPhase phase, const std::string& adresse);

shell::DownloadHandlers download_handler();

// Everything the set-up hook needs to create the main window.
shell::WindowSpec hauptfenster(shell::App& app, std::string skript);

}  // namespace tavo
