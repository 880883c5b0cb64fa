// RFC 3339 date-time ("2024-05-01T12:30:00.5+02:00").
#pragma once

#include <cstdint>
#include <string_view>

#include "updater/result.h"

namespace updater {

struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;           // 60 only for a leap second at 23:59 UTC
  std::uint32_t nanosecond = 0;  // the fraction, truncated to nanoseconds
  int offset_minutes = 0;   // local time minus UTC; "Z" and "-00:00" give 0
};

// Accepts exactly the date-time production: full date, "T", time with an
// optional fraction, then "Z" or a signed "hh:mm" offset; "t" and "z" may be
// lower case. The error text names the first fault.
Result<DateTime> parse_rfc3339(std::string_view text);

}  // namespace updater
