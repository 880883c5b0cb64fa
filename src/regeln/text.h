// Small text helpers shared by the rules. Text is UTF-8 throughout.
#pragma once

#include <string>
#include <string_view>

namespace tavo::regeln {

// Removes every code point with the Unicode White_Space property from both
// ends. Invalid UTF-8 counts as non-white.
std::string_view leer_trimmen(std::string_view text);

// Full Unicode lower-case mapping (root locale), so e.g. the Kelvin sign
// becomes "k" and "İ" becomes "i̇". Invalid UTF-8 sequences become U+FFFD.
std::string klein(std::string_view text);

}  // namespace tavo::regeln
