// The navigation log: one append-only text file, navigation.log, in the
// app's log folder. Best effort: every failure is silent. The folder is
// created 0700 and the file 0600: the addresses in it are the user's own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tavo {

// A file larger than this is deleted before the next line is written.
inline constexpr std::uintmax_t LOG_GRENZE = 262144;

// Appends "<seconds since the epoch> <nachricht>\n".
void log_zeile(std::string_view nachricht);

// The same, into the given folder (the log folder in production).
void log_zeile_in(const std::filesystem::path& ordner, std::string_view nachricht);

}  // namespace tavo
