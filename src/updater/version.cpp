/*
 * Parses the text of a semantic version into a Version, ranks two of them and writes one back as
 * text. parse_version cuts the text from the right: build metadata, then the pre-release, then the
 * three core numbers, and the first fault met ends it with an Error. numeric_part and identifiers
 * refuse leading zeros in numbers that count for precedence. compare_precedence depends on that,
 * because compare_numeric ranks by length before it looks at digits.
 */
#include "updater/version.h"

#include <algorithm>

namespace updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// Both arguments are digit strings without leading zeros.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // Without leading zeros the longer string is the larger number: "10" beats "9" on length, though
  // '1' sorts before '9'. At equal length, text order and numeric order agree.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

Result<std::string> numeric_part(std::string_view part, std::string_view name) {
  if (part.empty()) return Error{"the " + std::string(name) + " version number is empty"};
  if (!all_digits(part))
    return Error{"the " + std::string(name) + " version number \"" + std::string(part) +
                 "\" is not a non-negative integer"};
  // A lone "0" passes and "01" is refused, which keeps the length rule of compare_numeric true.
  if (part.size() > 1 && part[0] == '0')
    return Error{"the " + std::string(name) + " version number \"" + std::string(part) +
                 "\" has a leading zero"};
  return std::string(part);
}

// Splits at the dots, so "rc.1" gives "rc" and "1". An empty list, a leading or trailing dot and
// two dots in a row leave an empty piece and fail.
Result<std::vector<std::string>> identifiers(std::string_view list, std::string_view what,
                                             bool numeric_no_leading_zero) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = list.find('.', start);
    std::string_view id = list.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return Error{"empty " + std::string(what) + " identifier"};
    for (char c : id)
      if (!is_ident_char(c))
        return Error{"invalid character '" + std::string(1, c) + "' in " + std::string(what)};
    // Asked for by the pre-release, whose numeric identifiers are ranked by compare_numeric; build
    // metadata may hold "007". Mixed identifiers such as "0a" pass in both.
    if (numeric_no_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0')
      return Error{"numeric " + std::string(what) + " identifier \"" + std::string(id) +
                   "\" has a leading zero"};
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  if (text.empty()) return Error{"the version is empty"};
  Version v;
  std::string_view rest = text;

  // Build metadata first: "+" may not appear anywhere else.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    // Cutting this off first also keeps a '-' inside the metadata, as in "1.0.0+a-b", from
    // starting a pre-release. A second '+' fails as an invalid character.
    auto build = identifiers(rest.substr(plus + 1), "build metadata", false);
    if (!build) return std::move(build).take_error();
    v.build = std::move(build).value();
    rest = rest.substr(0, plus);
  }
  // The first dash splits, so "1.0.0-a-b" has the single identifier "a-b".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(rest.substr(dash + 1), "pre-release", true);
    if (!pre) return std::move(pre).take_error();
    v.pre_release = std::move(pre).value();
    rest = rest.substr(0, dash);
  }

  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if (i < 2 && dot == std::string_view::npos)
      return Error{"expected three numbers separated by dots (major.minor.patch) in \"" +
                   std::string(text) + "\""};
    if (i == 2 && dot != std::string_view::npos)
      return Error{"more than three numbers in \"" + std::string(text) + "\""};
    parts[i] = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  auto major = numeric_part(parts[0], "major");
  if (!major) return std::move(major).take_error();
  auto minor = numeric_part(parts[1], "minor");
  if (!minor) return std::move(minor).take_error();
  auto patch = numeric_part(parts[2], "patch");
  if (!patch) return std::move(patch).take_error();
  v.major = std::move(major).value();
  v.minor = std::move(minor).value();
  v.patch = std::move(patch).value();
  return v;
}

// Versions that differ just in build metadata come out equal, so equal does not mean the same
// text.
std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = compare_numeric(a.major, b.major); c != 0) return c;
  if (auto c = compare_numeric(a.minor, b.minor); c != 0) return c;
  if (auto c = compare_numeric(a.patch, b.patch); c != 0) return c;

  // A release outranks any of its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty())
    return a.pre_release.empty() <=> b.pre_release.empty();

  std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    // Two numbers compare by value ("2" below "11"), a number ranks below a word, and two words
    // compare in ASCII order.
    bool xn = all_digits(x), yn = all_digits(y);
    std::strong_ordering c = std::strong_ordering::equal;
    if (xn && yn)
      c = compare_numeric(x, y);
    else if (xn != yn)
      c = xn ? std::strong_ordering::less : std::strong_ordering::greater;
    else
      c = x.compare(y) <=> 0;
    if (c != 0) return c;
  }
  // The shared identifiers were equal, so the longer list ranks higher: "alpha" is below
  // "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

std::string to_string(const Version& v) {
  std::string s = v.major + "." + v.minor + "." + v.patch;
  for (std::size_t i = 0; i < v.pre_release.size(); ++i)
    s += (i == 0 ? "-" : ".") + v.pre_release[i];
  for (std::size_t i = 0; i < v.build.size(); ++i) s += (i == 0 ? "+" : ".") + v.build[i];
  return s;
}

}  // namespace updater
