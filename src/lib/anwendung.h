// Program entry and assembly.
#pragma once

#include <string>

#include "shell/app.h"

namespace tavo {

// Assembles the app and runs its event loop; returns the exit status when
// the app ends. Aborts on the fatal start-up paths.
int starten(int argc, char** argv);

// The set-up hook: once, on the main thread, when the event loop is ready.
bool einrichten(shell::App& app, std::string* fehler);

}  // namespace tavo
