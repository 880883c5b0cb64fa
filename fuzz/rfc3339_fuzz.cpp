// The date parser never crashes on any text.
#include <cstdint>
#include <string>

#include "updater/datetime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)updater::parse_rfc3339(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
