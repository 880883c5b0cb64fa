// The desktop's proxy answers, one per line, as routes for libcurl: no
// route names its credentials where a message could show them, a direct
// route names no proxy, every other one has an explicit port, and the
// credential-free name of a route's address is its shown form.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "updater/proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> answers;
  for (std::size_t start = 0; start <= text.size();) {
    const auto end = text.find('\n', start);
    answers.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (const auto& r : updater::proxy_routes(answers)) {
    if (r.kind == updater::ProxyKind::direct) {
      if (!r.url.empty()) std::abort();
      continue;
    }
    if (r.shown.find('@') != std::string::npos) std::abort();
    if (updater::without_credentials(r.url) != r.shown) std::abort();
    const auto colon = r.shown.rfind(':');
    if (colon == std::string::npos || colon + 1 == r.shown.size() || r.shown[colon + 1] == '/') std::abort();
  }
  return 0;
}
