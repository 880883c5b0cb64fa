/*
 * Converts the desktop's proxy answers into routes for libcurl and strips user information from
 * proxy addresses. proxy_routes runs each answer through parse, picks libcurl's scheme and a
 * default port by the answer's scheme, and lets route build the two texts: one with credentials
 * for the connection, one without for messages. Answers that cannot be used are dropped without an
 * error, so the result may be empty.
 */
#include "updater/proxy.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace updater {
namespace {

struct Parsed {
  std::string scheme;  // lower case
  std::string userinfo;
  std::string host;  // an IPv6 address keeps its brackets
  std::string port;
};

// Accepts printable ASCII without the space. An empty text passes, so parse tests for an empty
// host separately.
bool plain(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

std::optional<Parsed> parse(std::string_view uri) {
  const auto colon = uri.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Parsed p;
  for (char c : uri.substr(0, colon)) p.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = uri.substr(colon + 3);
  // Only the authority counts; a trailing slash or path is no part of a proxy.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' separates, so a password with an unescaped '@' stays whole: "u:p@ss@host" has the
  // host "host".
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    p.userinfo = rest.substr(0, at);
    rest = rest.substr(at + 1);
  }
  std::string_view host = rest, port;
  // Brackets come first because an IPv6 address contains colons, and the search for the last colon
  // would cut it apart.
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return std::nullopt;
      port = after.substr(1);
    }
  } else if (const auto c = rest.rfind(':'); c != std::string_view::npos) {
    host = rest.substr(0, c);
    port = rest.substr(c + 1);
  }
  if (host.empty() || host == "[]" || !plain(host) || !plain(p.userinfo)) return std::nullopt;
  if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) return std::nullopt;
  // The digit test above and the limit of five characters come before std::stoul, so it can
  // neither throw nor overflow. "0" and "70000" are refused; an empty port passes and gets the
  // default in route.
  if (!port.empty() && (port.size() > 5 || std::stoul(std::string(port)) == 0 || std::stoul(std::string(port)) > 65535))
    return std::nullopt;
  p.host = host;
  p.port = port;
  return p;
}

ProxyRoute route(ProxyKind kind, std::string_view scheme, const Parsed& p, std::string_view default_port) {
  const std::string port = p.port.empty() ? std::string(default_port) : p.port;
  const std::string place = p.host + ":" + port;
  ProxyRoute r{kind, std::string(scheme) + "://", std::string(scheme) + "://" + place};
  if (!p.userinfo.empty()) r.url += p.userinfo + "@";
  r.url += place;
  return r;
}

}  // namespace

std::vector<ProxyRoute> proxy_routes(const std::vector<std::string>& answers) {
  std::vector<ProxyRoute> routes;
  for (const auto& answer : answers) {
    auto p = parse(answer);
    if (!p) {
      // "direct://" has no host.
      std::string lower;
      for (char c : answer) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "direct://") routes.push_back({ProxyKind::direct, "", "direct"});
      continue;
    }
    // libcurl's default proxy port is 1080 whatever the scheme; GIO's
    // proxies default to their scheme's port.
    if (p->scheme == "http") {
      routes.push_back(route(ProxyKind::http, "http", *p, "80"));
    } else if (p->scheme == "https") {
      routes.push_back(route(ProxyKind::https, "https", *p, "443"));
    } else if (p->scheme == "socks5") {
      routes.push_back(route(ProxyKind::socks5, "socks5h", *p, "1080"));
    } else if (p->scheme == "socks4a") {
      routes.push_back(route(ProxyKind::socks4a, "socks4a", *p, "1080"));
    } else if (p->scheme == "socks4") {
      routes.push_back(route(ProxyKind::socks4, "socks4", *p, "1080"));
    } else if (p->scheme == "socks") {
      routes.push_back(route(ProxyKind::socks5, "socks5h", *p, "1080"));
      routes.push_back(route(ProxyKind::socks4a, "socks4a", *p, "1080"));
      routes.push_back(route(ProxyKind::socks4, "socks4", *p, "1080"));
    }
  }
  // The same route twice would only repeat a failure.
  std::vector<ProxyRoute> unique;
  for (auto& r : routes)
    if (std::find(unique.begin(), unique.end(), r) == unique.end()) unique.push_back(std::move(r));
  return unique;
}

std::string without_credentials(std::string_view proxy) {
  const auto colon = proxy.find("://");
  if (colon == std::string_view::npos) return std::string(proxy);
  std::string_view rest = proxy.substr(colon + 3);
  const auto end = rest.find_first_of("/?#");
  const auto at = rest.substr(0, end).rfind('@');
  if (at == std::string_view::npos) return std::string(proxy);
  return std::string(proxy.substr(0, colon + 3)) + std::string(rest.substr(at + 1));
}

}  // namespace updater
