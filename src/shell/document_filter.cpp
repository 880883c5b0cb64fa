/*
 * Writes the filter rules as JSON text, then names the filter by a hash of that text.
 */
#include "shell/document_filter.h"

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace tavo::shell {

std::string document_filter_rules(const std::vector<std::string>& allowed) {
  using nlohmann::json;
  json rules = json::array();
  auto rule = [&rules](const std::string& pattern, const char* action) {
    json trigger = {{"url-filter", pattern},
                    {"resource-type", json::array({"document"})},
                    {"load-context", json::array({"top-frame"})}};
    rules.push_back({{"trigger", std::move(trigger)}, {"action", {{"type", action}}}});
  };
  // The block must come first: ignore-previous-rules lifts only rules listed before it. With no
  // allowed patterns, every top-level document stays blocked.
  rule(".*", "block");
  for (const auto& pattern : allowed) rule(pattern, "ignore-previous-rules");
  return rules.dump();
}

std::string filter_identifier(const std::string& label, const std::string& rules) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  // Unsigned bytes keep a char above 127 from sign-extending into the hash's upper bits.
  for (unsigned char c : rules) h = (h ^ c) * 1099511628211ull;
  // Sixteen zero-padded hex digits and the terminator.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return "top-level-documents-" + label + "-" + hex;
}

}  // namespace tavo::shell
