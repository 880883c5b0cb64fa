/*
 * Pins down parse_rfc3339 from three sides: the fields it fills, the forms it accepts and the
 * forms it refuses. The parser returns either the parts or an error text, so the tests check ok()
 * before reading one or the other. Refusals are matched by a fragment of the message, which ties
 * each text to the check that should catch it.
 */
#include <gtest/gtest.h>

#include "updater/datetime.h"

namespace updater {
namespace {

TEST(Rfc3339, ReadsTheParts) {
  // The fraction has twelve digits but nanosecond holds nine, so the last three are dropped. The
  // offset's sign covers hours and minutes alike: -05:30 gives -330, not -270. The hour stays 23
  // as written, not shifted to UTC.
  auto t = parse_rfc3339("2024-02-29T23:05:07.123456789123-05:30");
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->year, 2024);
  EXPECT_EQ(t->month, 2);
  EXPECT_EQ(t->day, 29);
  EXPECT_EQ(t->hour, 23);
  EXPECT_EQ(t->minute, 5);
  EXPECT_EQ(t->second, 7);
  EXPECT_EQ(t->nanosecond, 123456789u);
  EXPECT_EQ(t->offset_minutes, -(5 * 60 + 30));
}

TEST(Rfc3339, AcceptsValidForms) {
  const char* valid[] = {
      "2024-05-01T12:30:00Z",
      "2024-05-01t12:30:00z",          // lower case is allowed
      "2024-05-01T12:30:00+02:00",
      "2024-05-01T12:30:00-00:00",     // UTC, local offset unknown
      "2024-05-01T12:30:00.5Z",
      "0000-01-01T00:00:00Z",
      "9999-12-31T23:59:59+23:59",
      "2000-02-29T00:00:00Z",          // divisible by 400: a leap year
      "2023-04-30T00:00:00Z",
      "2016-12-31T23:59:60Z",          // leap second
      "2016-12-31T18:59:60-05:00",     // the same leap second in New York
  };
  // A second of 60 is judged in UTC: 18:59:60 at -05:00 is 23:59:60Z, so it passes.
  for (const char* text : valid) {
    auto r = parse_rfc3339(text);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  }
}

TEST(Rfc3339, RefusesInvalidFormsWithAMessage) {
  struct Case {
    const char* text;
    const char* message_part;
  };
  const Case invalid[] = {
      {"", "year"},
      {"2024-05-01", "'T'"},
      {"2024-05-01 12:30:00Z", "'T'"},
      {"2024-05-01T12:30:00", "offset"},         // no local time without offset
      {"2024-05-01T12:30Z", "':'"},
      {"24-05-01T12:30:00Z", "year"},
      {"2024-5-01T12:30:00Z", "month"},
      {"2024-13-01T12:30:00Z", "month 13"},
      {"2024-00-01T12:30:00Z", "month 0"},
      {"2024-01-00T12:30:00Z", "day 0"},
      {"2024-01-32T12:30:00Z", "day 32"},
      {"2024-04-31T12:30:00Z", "day 31"},
      {"2023-02-29T12:30:00Z", "day 29"},        // not a leap year
      {"1900-02-29T12:30:00Z", "day 29"},        // divisible by 100, not by 400
      {"2024-05-01T24:00:00Z", "hour 24"},
      {"2024-05-01T12:60:00Z", "minute 60"},
      {"2024-05-01T12:30:61Z", "second 61"},
      {"2024-05-01T12:30:60Z", "second 60"},     // not at the end of a UTC day
      {"2024-05-01T12:30:00.Z", "digits"},
      {"2024-05-01T12:30:00+0200", "':'"},
      {"2024-05-01T12:30:00+02", "':'"},
      {"2024-05-01T12:30:00+24:00", "offset hour"},
      {"2024-05-01T12:30:00+02:60", "offset minute"},
      {"2024-05-01T12:30:00ZZ", "after"},
      {"2024-05-01T12:30:00 Z", "offset"},
      {"2024-05-01T12:30:00UTC", "offset"},
  };
  // ASSERT_FALSE ends the test at the first text wrongly accepted, since the next line needs an
  // error to read.
  for (const auto& c : invalid) {
    auto r = parse_rfc3339(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().find(c.message_part), std::string::npos) << c.text << ": " << r.error();
  }
}

}  // namespace
}  // namespace updater
