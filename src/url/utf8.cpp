#include "url/utf8.h"

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>

namespace url {

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // The macro is inline code and takes any index type, so texts past
  // INT32_MAX bytes need no special case.
  const std::size_t length = bytes.size();
  std::size_t i = 0;
  while (i < length) {
    const std::size_t start = i;
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(start, i - start));
  }
  return out;
}

}  // namespace url
