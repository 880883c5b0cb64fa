// Fuzzes url::parse with and without a base; see url_invariants.h for the
// rules checked. A broken rule aborts, which libFuzzer records as a finding
// together with the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "url_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto broken = url_invariants::check_input(text)) {
    std::fprintf(stderr, "invariant broken: %s\n", broken->c_str());
    std::abort();
  }
  return 0;
}
