// A message on the single-instance socket comes from any process of the
// user: decoding never fails other than by refusing, and what it accepts
// is exactly one message, which encodes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const auto launch = tavo::desktop::detail::decode_message(message);
  if (!launch) return 0;
  const auto again = tavo::desktop::detail::encode_message(*launch);
  if (!again || *again != message) std::abort();
  return 0;
}
