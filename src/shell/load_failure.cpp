/*
 * Sorts an engine error into the kind of failure on which retries_by_itself bases its answer.
 */
#include "shell/load_failure.h"

#include <gio/gio.h>

namespace tavo::shell {

LoadFailureKind load_failure_kind(ErrorDomain domain, int code) {
  switch (domain) {
    case ErrorDomain::resolver:
      // Every resolver code but the temporary failure, G_RESOLVER_ERROR_NOT_FOUND for one, gives
      // unknown_host.
      return code == G_RESOLVER_ERROR_TEMPORARY_FAILURE ? LoadFailureKind::offline : LoadFailureKind::unknown_host;
    case ErrorDomain::tls:
      return LoadFailureKind::certificate;
    case ErrorDomain::io:
      // Codes are numbered per domain, so these cases hold for GIO's I/O errors alone.
      switch (code) {
        case G_IO_ERROR_CONNECTION_REFUSED:
          return LoadFailureKind::refused;
        // The two names share one value; a second case label for it would not compile.
        case G_IO_ERROR_CONNECTION_CLOSED:  // also G_IO_ERROR_BROKEN_PIPE
        case G_IO_ERROR_NOT_CONNECTED:
        case G_IO_ERROR_PARTIAL_INPUT:
          return LoadFailureKind::reset;
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_HOST_UNREACHABLE:
          return LoadFailureKind::offline;
        case G_IO_ERROR_TIMED_OUT:
          return LoadFailureKind::timed_out;
        default:
          return LoadFailureKind::other;
      }
    case ErrorDomain::other:
      break;
  }
  return LoadFailureKind::other;
}

}  // namespace tavo::shell
