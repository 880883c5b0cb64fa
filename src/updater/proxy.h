// How a request reaches the update service: straight, or through one of the
// proxies the desktop names for its address.
//
// The desktop answers with proxy addresses in the order to try them
// ("direct://", "http://host:port", "socks5://host:port", …); proxy_routes
// turns them into what libcurl needs. Through an http or socks proxy the
// TLS session with the update service is end to end (CONNECT), so the
// certificate checks are those of a direct connection.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/result.h"

namespace updater {

enum class ProxyKind { direct, http, https, socks4, socks4a, socks5 };

struct ProxyRoute {
  ProxyKind kind = ProxyKind::direct;
  // For libcurl's proxy option: scheme, user information as given, host and
  // an explicit port ("socks5h://proxy:1080"); empty for direct.
  std::string url;
  // The same without user information, the only form that goes into a
  // message.
  std::string shown;

  bool operator==(const ProxyRoute&) const = default;
};

// The desktop's proxies for one address; an error when it cannot say.
using ProxyLookup = std::function<Result<std::vector<std::string>>(const std::string& url)>;

// The answers in order, each as a route; "socks://" (any SOCKS version)
// becomes SOCKS5, 4a and 4 in this order. Answers of an unknown scheme or
// without a host are left out. Host names go to a SOCKS 5 or 4a proxy
// unresolved, as they would through GIO.
std::vector<ProxyRoute> proxy_routes(const std::vector<std::string>& answers);

// A proxy address without its user information ("http://proxy:3128").
std::string without_credentials(std::string_view proxy);

}  // namespace updater
