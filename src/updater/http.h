// HTTPS GET over libcurl, the only transport of the updater.
//
// Fixed policy, with no switch to loosen it: https only, also for
// redirects; certificate and host name always verified against the
// system's trust store; at most 10 redirects. A connection attempt gives up
// after 30 seconds, and a transfer that receives nothing for 60 seconds is
// aborted, so a stalled server cannot hang a check or an installation;
// there is no limit on the total time, a large package on a slow line
// may take as long as it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

struct Request {
  std::string url;
  std::string accept;
  std::string user_agent;
};

// Fails with a network error text (no connection, TLS failure, a transfer
// that broke off or ended short of the declared length). Any status counts
// as an answer; the caller decides what it means.
Result<ResponseHead> http_get(const Request& request, const BodyFn& on_body);

// "404 Not Found": the code and the standard reason phrase, or the
// server's phrase for a code without a standard one.
std::string status_text(long status, std::string_view server_reason);

}  // namespace updater
