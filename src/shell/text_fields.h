// The shell's texts come from the app with fields such as "{name}" in
// them; this fills one in.
#pragma once

#include <string>
#include <string_view>

namespace tavo::shell {

// `text` with its first `field` replaced by `value`; unchanged without one.
inline std::string fill_field(std::string text, std::string_view field, const std::string& value) {
  if (auto at = text.find(field); at != std::string::npos) text.replace(at, field.size(), value);
  return text;
}

}  // namespace tavo::shell
