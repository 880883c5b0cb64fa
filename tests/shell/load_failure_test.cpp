// What kind of failure an engine error is, and when the window tries again.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "shell/load_failure.h"

namespace {

using namespace tavo::shell;
using K = LoadFailureKind;

// The domain is judged along with the code, because codes are only meaningful within their domain.
// G_IO_ERROR_CONNECTION_REFUSED is refused under io but other under ErrorDomain::other.
TEST(LoadFailure, EngineErrorsByKind) {
  const struct {
    ErrorDomain domain;
    int code;
    K kind;
  } rows[] = {
      {ErrorDomain::io, G_IO_ERROR_CONNECTION_REFUSED, K::refused},
      {ErrorDomain::io, G_IO_ERROR_CONNECTION_CLOSED, K::reset},
      {ErrorDomain::io, G_IO_ERROR_BROKEN_PIPE, K::reset},
      {ErrorDomain::io, G_IO_ERROR_PARTIAL_INPUT, K::reset},
      {ErrorDomain::io, G_IO_ERROR_NETWORK_UNREACHABLE, K::offline},
      {ErrorDomain::io, G_IO_ERROR_HOST_UNREACHABLE, K::offline},
      {ErrorDomain::io, G_IO_ERROR_TIMED_OUT, K::timed_out},
      {ErrorDomain::io, G_IO_ERROR_FAILED, K::other},
      {ErrorDomain::resolver, G_RESOLVER_ERROR_NOT_FOUND, K::unknown_host},
      {ErrorDomain::resolver, G_RESOLVER_ERROR_TEMPORARY_FAILURE, K::offline},
      {ErrorDomain::tls, G_TLS_ERROR_BAD_CERTIFICATE, K::certificate},
      {ErrorDomain::other, G_IO_ERROR_CONNECTION_REFUSED, K::other},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(load_failure_kind(row.domain, row.code), row.kind);
  }
}

TEST(LoadFailure, OnlyWhatMayHealTriesAgainByItself) {
  for (K kind : {K::refused, K::reset, K::unknown_host, K::offline, K::timed_out})
    EXPECT_TRUE(retries_by_itself(kind));
  // An untrusted certificate stays untrusted, a crashing page would crash
  // again, anything else would fail the same way again.
  for (K kind : {K::certificate, K::page_process, K::other}) EXPECT_FALSE(retries_by_itself(kind));
}

// The attempt number picks the pause, and numbers past the end of the list get its last entry:
// attempt 2 waits 30, attempt 3 waits 60, and so does attempt 50.
TEST(LoadFailure, PausesGrowThenTheLastRepeats) {
  const unsigned attempts[] = {0, 1, 2, 3, 4, 50};
  const int expected[] = {5, 10, 30, 60, 60, 60};
  // The loop runs over attempts, so expected needs an entry for each of them.
  for (std::size_t i = 0; i < std::size(attempts); ++i) EXPECT_EQ(retry_pause(RETRY_PAUSES, attempts[i]), expected[i]);
  // An empty list has no last entry to repeat; the answer is then 0.
  EXPECT_EQ(retry_pause({}, 0), 0);
}

}  // namespace
