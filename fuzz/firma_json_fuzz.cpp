// The firma.json reader never crashes, and what it reads back from a file it
// wrote is the address it wrote.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/firma_datei.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string inhalt(reinterpret_cast<const char*>(data), size);
  if (auto url = tavo::firma_url_aus_json(inhalt)) {
    const auto zurueck = tavo::firma_url_aus_json(tavo::firma_json(*url));
    if (!zurueck || *zurueck != *url) std::abort();
  }
  return 0;
}
