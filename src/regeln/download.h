// Where a download goes: the user's download folder, under the proposed
// file's own name, numbered "name (2).ext" … "name (999).ext" when taken.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tavo::regeln {

// `vorschlag` is the destination the web view proposed; only its last
// component is used. Looks at the folder as it is now and never fails.
// Every name it gives fits the folder's file system (at most `grenze`
// bytes, the folder's own limit when not given): a longer one loses the
// end of its stem, cut between characters, and keeps its extension. Any
// entry under a name takes it, a symbolic link whose target is missing
// included, so the download is never written through a link.
std::filesystem::path download_ziel(const std::filesystem::path& ordner,
                                    const std::filesystem::path& vorschlag);
std::filesystem::path download_ziel(const std::filesystem::path& ordner,
                                    const std::filesystem::path& vorschlag, std::size_t grenze);

// The longest file name the folder's file system takes, in bytes; 255 when
// it cannot tell.
std::size_t namensgrenze(const std::filesystem::path& ordner);

// `name` with `zusatz` (e.g. " (2)") before its extension, its stem cut
// short as far as needed for the whole to fit in `grenze` bytes. The cut
// falls between UTF-8 characters; blanks it leaves at the stem's end go.
// An extension too long to leave room for the rest is cut with the stem.
std::string passender_name(const std::string& name, const std::string& zusatz, std::size_t grenze);

// The last component of `pfad` as text, if it is an ordinary name.
std::string dateiname_von(const std::filesystem::path& pfad);

}  // namespace tavo::regeln
