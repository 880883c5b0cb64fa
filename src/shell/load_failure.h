// Failed loads of the window's own pages, apart from GTK: what kind of
// failure the engine reported, whether the window tries again by itself,
// and after how long.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tavo::shell {

enum class LoadFailureKind {
  refused,       // nothing listens at the address
  reset,         // the connection broke before the page came
  unknown_host,  // the name is not known (or no name server answers)
  offline,       // no route to the network or the host
  timed_out,     // no answer in time
  certificate,   // the server's certificate is not trusted
  page_process,  // the page's process ended
  other,
};

// Where an engine error comes from: GIO's I/O errors, its resolver's, the
// TLS layer's, or anything else.
enum class ErrorDomain { io, resolver, tls, other };

// The kind of failure for an engine error; `code` is the domain's own.
LoadFailureKind load_failure_kind(ErrorDomain domain, int code);

// Whether the window tries the address again by itself (when the network
// comes back, after a wake-up, after a pause): only where the network or
// the server may come back. A certificate the app does not trust stays
// untrusted, a page that ended the page's process would end it again, and
// any other failure (a redirect nowhere, say) comes again the same way:
// those wait for the user.
inline bool retries_by_itself(LoadFailureKind kind) {
  switch (kind) {
    case LoadFailureKind::refused:
    case LoadFailureKind::reset:
    case LoadFailureKind::unknown_host:
    case LoadFailureKind::offline:
    case LoadFailureKind::timed_out:
      return true;
    default:
      return false;
  }
}

// The pause before the `attempt`th try (0 = the first) in seconds: the
// pauses in order, then the last one again and again.
inline int retry_pause(const std::vector<int>& pauses, unsigned attempt) {
  if (pauses.empty()) return 0;
  return pauses[attempt < pauses.size() ? attempt : pauses.size() - 1];
}

// The pauses a window waits between tries, and how long a load may go
// without any answer before it counts as failed.
inline const std::vector<int> RETRY_PAUSES = {5, 10, 30, 60};
inline constexpr int STALL_SECONDS = 60;

}  // namespace tavo::shell
