// A version that parses prints back to a text that parses to the same
// precedence, and precedence is consistent with itself.
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "updater/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto trenner = text.find('\n');
  auto a = updater::parse_version(text.substr(0, trenner));
  if (!a.ok()) return 0;
  auto nochmal = updater::parse_version(updater::to_string(a.value()));
  if (!nochmal.ok() || updater::compare_precedence(a.value(), nochmal.value()) != std::strong_ordering::equal)
    std::abort();
  if (trenner == std::string::npos) return 0;
  auto b = updater::parse_version(text.substr(trenner + 1));
  if (!b.ok()) return 0;
  const auto ab = updater::compare_precedence(a.value(), b.value());
  const auto ba = updater::compare_precedence(b.value(), a.value());
  if ((ab == std::strong_ordering::less) != (ba == std::strong_ordering::greater)) std::abort();
  if ((ab == std::strong_ordering::equal) != (ba == std::strong_ordering::equal)) std::abort();
  return 0;
}
