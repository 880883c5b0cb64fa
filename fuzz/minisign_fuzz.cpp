// The key and signature readers never crash, whether given the fuzzer's
// bytes as base64 text or as the decoded file.
#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

#include "updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string roh(reinterpret_cast<const char*>(data), size);
  std::vector<char> b64(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(b64.data(), b64.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  const std::string kodiert(b64.data());
  for (const auto& text : {roh, kodiert}) {
    (void)updater::parse_public_key(text);
    (void)updater::parse_signature(text);
  }
  return 0;
}
