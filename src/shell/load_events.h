// The engine's load events of the window's page, apart from GTK, and who
// hears of them whatever handlers the window has.
#pragma once

#include <string>

namespace tavo::shell {

class NavigationGate;

// In the order the engine reports them for one load.
enum class LoadEvent { started, redirected, committed, finished };

// Hands a load event to the gate. Every event goes there, whatever handlers
// the window has: the gate's answers to the failures and downloads that
// follow rest on them, and it reports the page loads to the window's
// handler when there is one.
void feed_load_event(NavigationGate& gate, LoadEvent event, const std::string& view_uri);

}  // namespace tavo::shell
