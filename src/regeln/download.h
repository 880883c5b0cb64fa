// Where a download goes: the user's download folder, under the proposed
// file's own name, numbered "name (2).ext" … "name (999).ext" when taken.
#pragma once

#include <filesystem>

namespace tavo::regeln {

// `vorschlag` is the destination the web view proposed; only its last
// component is used. Looks at the folder as it is now and never fails.
std::filesystem::path download_ziel(const std::filesystem::path& ordner,
                                    const std::filesystem::path& vorschlag);

// The name of the `nummer`-th numbered form of `name`: the number stands
// before the last extension ("bericht.tar (2).gz"), a leading dot does not
// start an extension (".profil (2)").
std::string nummerierter_name(const std::string& name, unsigned long nummer);

// The last component of `pfad` as text, if it is an ordinary name.
std::string dateiname_von(const std::filesystem::path& pfad);

}  // namespace tavo::regeln
