// The manifest reader never crashes, and an update it finds is strictly
// newer than the running version and names an https package.
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "updater/endpoint.h"
#include "updater/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const updater::ManifestRules regeln{updater::parse_version("1.0.1").value(),
                                             updater::platform_keys("linux", "x86_64", "tar")};
  const std::string body(reinterpret_cast<const char*>(data), size);
  auto antwort = updater::read_check_answer(200, body, regeln);
  if (antwort.ok() && antwort.value()) {
    const auto& update = *antwort.value();
    auto version = updater::parse_version(update.version);
    if (!version.ok() || updater::compare_precedence(version.value(), regeln.current) != std::strong_ordering::greater)
      std::abort();
    // As the transfer's own URL parser reads it ("https:/host" is https too).
    if (!updater::require_https_url(update.url).ok()) std::abort();
  }
  (void)updater::read_check_answer(204, body, regeln);
  (void)updater::read_check_answer(500, body, regeln);
  return 0;
}
