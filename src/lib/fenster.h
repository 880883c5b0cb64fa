// The main window: its settings and its navigation, page-load and download
// handlers.
#pragma once

#include <string>
#include <string_view>

#include "konfiguration/berechtigungen.h"
#include "shell/app.h"

namespace tavo {

using berechtigungen::HAUPTFENSTER;

// Everything the set-up hook needs to create the main window, with its
// handlers: the navigation guard lets the service's pages through, refuses
// and logs everything else and hands refused web, mail and telephone
// addresses to the system's handler; the page-load handler logs each load
// and shows a waiting update again; downloads land in the download folder.
// A company page that does not load gives way to the failure page made
// from `fehlerseite_vorlage`.
shell::WindowOptions hauptfenster(shell::App& app, std::string skript, std::string_view fehlerseite_vorlage);

}  // namespace tavo
