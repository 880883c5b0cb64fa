// HTTPS GET over libcurl, the only transport of the updater.
//
// Fixed policy, with no switch to loosen it: https only, also for
// redirects; certificate and host name always verified against the
// system's trust store, also through a proxy (the TLS session with the
// server is end to end); at most 10 redirects. A connection attempt gives up
// after 30 seconds. A transfer that stays below a minimum speed for a while
// is aborted, so a stalled or trickling server cannot hang a check or an
// installation; a total time limit is the caller's choice (the small
// manifest gets one, a large package on a slow line may take as long as it
// needs while it keeps moving).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <vector>

#include "updater/proxy.h"
#include "updater/result.h"

namespace updater {

struct ResponseHead {
  long status = 0;
  std::string reason;  // the server's reason phrase, if it sent one
  std::optional<std::uint64_t> content_length;
};

// Called for every piece of the final response's body; returning false
// stops the transfer (http_get then still returns the head).
using BodyFn = std::function<bool(const ResponseHead&, std::span<const std::byte>)>;

// Slower than 1 KiB/s for half a minute is a broken transfer, not a slow
// office line.
inline constexpr std::uint32_t DEFAULT_MIN_SPEED = 1024;
inline constexpr std::chrono::seconds DEFAULT_MIN_SPEED_WINDOW{30};
// The manifest is a few hundred bytes.
inline constexpr std::chrono::seconds DEFAULT_CHECK_TIME_LIMIT{60};

struct Request {
  std::string url;
  std::string accept;
  std::string user_agent;
  // Fewer than `min_speed` bytes per second over `min_speed_window` ends
  // the transfer; a zero in either turns the check off.
  std::uint32_t min_speed = DEFAULT_MIN_SPEED;
  std::chrono::seconds min_speed_window = DEFAULT_MIN_SPEED_WINDOW;
  // The whole request, connection included; zero is no limit.
  std::chrono::seconds time_limit{0};
  // The ways to the server in the order to try them: the next one only
  // when the proxy itself cannot be reached. Without a list libcurl's own
  // defaults apply (its proxy variables in the environment).
  std::optional<std::vector<ProxyRoute>> routes;
};

// Fails with a network error text (no connection, TLS failure, a transfer
// that broke off, ended short of the declared length, was too slow or took
// longer than the time limit), always beginning "request to <url> failed: ";
// through a proxy the text ends with " (through proxy <proxy>)", the
// proxy named without user information. An empty route list fails at once.
// Any status counts as an answer; the caller decides what it means.
Result<ResponseHead> http_get(const Request& request, const BodyFn& on_body);

// "404 Not Found": the code and the standard reason phrase, or the
// server's phrase for a code without a standard one.
std::string status_text(long status, std::string_view server_reason);

}  // namespace updater
