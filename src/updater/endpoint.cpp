/*
 * Fills the placeholders of an update address and accepts the result only if curl parses it as an
 * absolute https address with a host. The check runs on the expanded text, so it covers the
 * inserted values too.
 */
#include "updater/endpoint.h"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <utility>

namespace updater {
namespace {

// The search resumes behind the inserted text, so a value containing `from` is not expanded again
// and the loop ends.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};

}  // namespace

std::string form_url_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would index outside the hex table. A '+' is byte 0x2B, so
  // "1.0+5" gives "1.0%2B5" and its plus cannot be read as a space.
  for (unsigned char c : text) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '*' || c == '-' || c == '.' || c == '_';
    if (keep) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

Result<std::string> expand_endpoint(std::string_view endpoint, const EndpointValues& values) {
  // Needs a named string: the table below holds only views, and a temporary would leave them
  // dangling.
  const std::string version = form_url_encode(values.current_version);
  const std::array<std::pair<std::string_view, std::string_view>, 4> names{{
      {"current_version", version},
      {"target", values.target},
      {"arch", values.arch},
      {"bundle_type", values.bundle_type},
  }};
  std::string url(endpoint);
  for (const auto& [name, value] : names)
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
  for (const auto& [name, value] : names)
    replace_all(url, "{{" + std::string(name) + "}}", value);

  if (auto ok = require_https_url(url); !ok)
    return Error{"invalid update endpoint \"" + url + "\": " + ok.error()};
  return url;
}

Result<void> require_https_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return Error{"out of memory"};
  // curl needs a terminated string, which a view does not promise. The flag lets schemes unknown
  // to curl parse, so they get the https message below.
  const std::string text(url);
  // No default scheme and no guessing: only a complete absolute address parses.
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK)
    return Error{std::string("not an absolute address (") + curl_url_strerror(rc) + ")"};

  char* raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK)
    return Error{"the address has no scheme"};
  std::unique_ptr<char, CurlStringDeleter> scheme(raw);
  if (std::string_view(scheme.get()) != "https")
    return Error{"only https addresses are allowed, not " + std::string(scheme.get()) + ":"};

  // Cleared because `scheme` now owns the previous string; each one must go back through
  // curl_free.
  raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || raw == nullptr)
    return Error{"the address has no host"};
  std::unique_ptr<char, CurlStringDeleter> host(raw);
  if (host.get()[0] == '\0') return Error{"the address has no host"};
  return {};
}

}  // namespace updater
