/*
 * Reads the text once from left to right through a cursor, each field checked for digit count and
 * range as it is taken, and the first fault ends the parse with its position. Rules that span
 * several fields wait until those are known: the day needs year and month, second 60 needs the
 * offset. Nothing is converted to UTC; the result keeps the local fields beside the offset.
 */
#include "updater/datetime.h"

#include <string>

namespace updater {
namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : m_text(text) {}

  bool at_end() const { return m_pos >= m_text.size(); }
  std::size_t pos() const { return m_pos; }
  // The end reads as a NUL, which matches no digit or expected character, so callers need no
  // separate end check.
  char peek() const { return at_end() ? '\0' : m_text[m_pos]; }
  void advance() { ++m_pos; }

  // Exactly `n` digits as a number, or -1.
  int digits(int n) {
    int value = 0;
    for (int i = 0; i < n; ++i) {
      char c = peek();
      if (c < '0' || c > '9') return -1;
      value = value * 10 + (c - '0');
      advance();
    }
    return value;
  }

 private:
  std::string_view m_text;
  std::size_t m_pos = 0;
};

Error fault(const std::string& what, std::size_t pos) {
  return Error{what + " at position " + std::to_string(pos)};
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
  Cursor c(text);
  DateTime t;

  // The start is saved first because digits() may move the cursor before it fails; the fault then
  // names where the field begins.
  auto number = [&](int n, int lo, int hi, const char* name) -> Result<int> {
    std::size_t start = c.pos();
    int v = c.digits(n);
    if (v < 0) return fault("expected " + std::to_string(n) + " digits for the " + name, start);
    if (v < lo || v > hi) return fault(std::string(name) + " " + std::to_string(v) + " out of range", start);
    return v;
  };
  auto expect = [&](char want, const char* what) -> Result<void> {
    if (c.peek() != want) return fault(std::string("expected ") + what, c.pos());
    c.advance();
    return {};
  };
// The return inside leaves parse_rfc3339 itself, which a lambda could not do.
#define TAKE(var, expr)              \
  do {                               \
    auto r_ = (expr);                \
    if (!r_) return std::move(r_).take_error(); \
    var = r_.value();                \
  } while (0)
#define NEED(expr)                   \
  do {                               \
    auto r_ = (expr);                \
    if (!r_) return std::move(r_).take_error(); \
  } while (0)

  TAKE(t.year, number(4, 0, 9999, "year"));
  NEED(expect('-', "'-' after the year"));
  TAKE(t.month, number(2, 1, 12, "month"));
  NEED(expect('-', "'-' after the month"));
  std::size_t day_pos = c.pos();
  TAKE(t.day, number(2, 1, 31, "day"));
  // The month is already within 1 to 12 here, which days_in_month relies on for its table index;
  // 2023-02-29 fails, 2024-02-29 passes.
  if (t.day > days_in_month(t.year, t.month))
    return fault("day " + std::to_string(t.day) + " does not exist in " +
                     std::to_string(t.year) + "-" + (t.month < 10 ? "0" : "") +
                     std::to_string(t.month),
                 day_pos);
  if (c.peek() != 'T' && c.peek() != 't') return fault("expected 'T' between date and time", c.pos());
  c.advance();
  TAKE(t.hour, number(2, 0, 23, "hour"));
  NEED(expect(':', "':' after the hour"));
  TAKE(t.minute, number(2, 0, 59, "minute"));
  NEED(expect(':', "':' after the minute"));
  std::size_t second_pos = c.pos();
  TAKE(t.second, number(2, 0, 60, "second"));

  if (c.peek() == '.') {
    c.advance();
    std::size_t start = c.pos();
    // Weight of the first digit in nanoseconds: ".5" adds 5 * 100000000. After nine digits the
    // division yields 0, so further ones are consumed but add nothing.
    std::uint32_t scale = 100000000;
    while (c.peek() >= '0' && c.peek() <= '9') {
      t.nanosecond += static_cast<std::uint32_t>(c.peek() - '0') * scale;
      scale /= 10;
      c.advance();
    }
    if (c.pos() == start) return fault("expected digits after '.'", start);
  }

  char z = c.peek();
  if (z == 'Z' || z == 'z') {
    c.advance();
  } else if (z == '+' || z == '-') {
    c.advance();
    int oh = 0, om = 0;
    TAKE(oh, number(2, 0, 23, "offset hour"));
    NEED(expect(':', "':' in the offset"));
    TAKE(om, number(2, 0, 59, "offset minute"));
    t.offset_minutes = (z == '-' ? -1 : 1) * (oh * 60 + om);
  } else {
    return fault("expected 'Z' or a numeric offset", c.pos());
  }
  if (!c.at_end()) return fault("unexpected text after the date-time", c.pos());

  // Leap seconds are inserted at the end of a UTC day only.
  if (t.second == 60) {
    // Local time less the offset, wrapped into one day; 1440 is added because % keeps a negative
    // sign. 01:59:60+02:00 gives 119 - 120 = -1, then 1439, which is 23:59 and passes.
    int utc_minutes = ((t.hour * 60 + t.minute - t.offset_minutes) % 1440 + 1440) % 1440;
    if (utc_minutes != 23 * 60 + 59)
      return fault("second 60 is only valid at 23:59 UTC", second_pos);
  }
  return t;
#undef TAKE
#undef NEED
}

}  // namespace updater
