// Program entry and assembly.
#pragma once

#include <string>
#include <vector>

#include "shell/app.h"

namespace tavo {

// Assembles the app and runs its event loop; returns the exit status when
// the app ends. Aborts on the fatal start-up paths.
int starten(int argc, char** argv);

// The set-up hook: once, on the main thread, when the event loop is ready.
bool einrichten(shell::App& app, std::string* fehler);

// Another copy was started: bring the window to the front. The copy's
// arguments and folder are ignored.
void zweite_instanz(shell::App& app, std::vector<std::string> args, std::string ordner);

}  // namespace tavo
