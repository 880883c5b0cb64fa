// UTF-8 clean-up shared by the parser and the rules above it.
#pragma once

#include <string>
#include <string_view>

namespace url {

// Replaces every ill-formed UTF-8 sequence (each maximal subpart, as the
// Unicode Standard and the Encoding Standard's decoder count them) with
// U+FFFD; well-formed text comes back unchanged.
std::string repair_utf8(std::string_view bytes);

}  // namespace url
