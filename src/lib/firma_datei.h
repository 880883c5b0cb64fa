// The remembered company (firma.json) and the switch marker (wechsel) in the
// configuration folder. Everything runs synchronously on the caller's thread
// and reports failure as text; reading never reports an error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "regeln/ergebnis.h"

namespace tavo {

// The path of `name` inside the configuration folder, which is created with
// all missing parents.
Ergebnis<std::filesystem::path> datei_pfad(std::string_view name);

// The remembered dashboard address, if firma.json is valid and its "url"
// passes the allow rule. The file is never touched.
std::optional<std::string> firma_lesen();

// Replaces firma.json whole (desktop::replace_file): a crash or kill leaves
// old or new, and the temporary files of killed writes are cleaned up.
Ergebnis<Erledigt> firma_speichern(std::string_view url);

void wechsel_merken();
// Whether the marker was there; removes it either way.
bool wechsel_abholen();

// The exact bytes of firma.json for `url`, and the strict reader.
std::string firma_json(std::string_view url);
std::optional<std::string> firma_url_aus_json(std::string_view inhalt);

}  // namespace tavo
