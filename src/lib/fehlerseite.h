// The page the main window shows in place of one of the company's pages
// that did not load: in the Start Page's look, with the address, what went
// wrong, and a way to try again (none past a certificate the app does not
// trust).
#pragma once

#include <string>
#include <string_view>

#include "shell/app.h"

namespace tavo {

// `vorlage` is the page with its places to fill ({{TITEL}}, {{TEXT}}, …);
// everything filled in is escaped for HTML.
std::string fehlerseite(std::string_view vorlage, shell::LoadFailureKind art, const std::string& adresse);

}  // namespace tavo
