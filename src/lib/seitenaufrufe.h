// Native code shows things in a page only through three page functions of
// the Page Shell Script. Fire and forget: callable from any thread, the
// scripts reach the page in call order, every failure is swallowed.
#pragma once

#include <string_view>

#include "shell/app.h"

namespace tavo {

void seite_update_status(shell::App& app, std::string_view text);
// `paketverwaltung`: the bar says the system's package manager brings the
// version and offers no installation.
void seite_update_anzeigen(shell::App& app, std::string_view version, bool paketverwaltung);
// Main thread: the web view is the one a download ran in.
void seite_feed(shell::WebView& webview, std::string_view titel, std::string_view detail,
                std::string_view hinweis);
// Any thread: the main window, if there is one.
void seite_feed_haupt(shell::App& app, std::string_view titel, std::string_view detail,
                      std::string_view hinweis);

}  // namespace tavo
