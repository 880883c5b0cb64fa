// Finding and installing a newer version of the app.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "updater/result.h"

namespace tavo {

// Six hours between the end of one periodic check and the start of the next.
inline constexpr int PRUEF_INTERVALL = 21600;

// One complete check with its effects; blocks on the network. Any thread
// but the main one. Gives the version found, nothing when there is no
// newer one, or the error of an updater that could not be built or of a
// failed check (the latter also as one line on standard error).
updater::Result<std::optional<std::string>> update_pruefen(shell::App& app);

// This copy was installed by the system's package manager (its folder has
// no app marker): the package manager brings new versions, not the app.
bool ueber_paketverwaltung();

// The update bar for `version`, in the form that fits this copy.
void update_leiste_zeigen(shell::App& app, std::string_view version);

// At once, then PRUEF_INTERVALL after each check ends, until the process ends.
void periodische_pruefung_starten(shell::App& app);

// The manual search, shared by the menu and the command: starts in the
// background and returns at once.
void update_suche_starten(shell::App& app);

// The commands.
void update_suchen(shell::App& app, const shell::Json& args, shell::ReplyPtr antwort);
void update_installieren(shell::App& app, const shell::Json& args, shell::ReplyPtr antwort);

}  // namespace tavo
