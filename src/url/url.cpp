// The basic URL parser of the WHATWG URL Standard as one state machine, plus
// the host parser it calls (domains through ICU's UTS #46, IPv4, IPv6, opaque
// hosts). Written by hand because no packaged C++ library implements the
// browser rules; the names of the states and steps follow the standard so the
// code can be read against it. Validation errors that do not end parsing are
// not reported: nothing here needs them.
#include "url/url.h"

#include <unicode/uidna.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "url/utf8.h"

namespace url {
namespace {

// Lies outside the byte values 0 to 255, so it cannot be mistaken for input. The class tests below
// take an int so that END can be passed to them, and they answer false for it.
constexpr int END = -1;  // the EOF code point

// ---------------------------------------------------------------------------
// Code point classes. The parser walks UTF-8 bytes; every class the standard
// names is ASCII, and non-ASCII bytes are percent-encoded as a whole sequence.

bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Needs a character that is_ascii_hex accepts; others fall through to the last line and give a
// meaningless number.
int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Stricter than the test for opaque hosts. A '%' seen here is left over after decoding: "%2541"
// decodes once to "%41" and is then refused.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Compares exactly, so the scheme must already be lowercase, as the parser stores it.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// ---------------------------------------------------------------------------
// Percent-encoding. Each set includes the ones above it in this list.

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Controls, DEL and non-ASCII bytes are encoded in every set; the switch decides about printable
// ASCII. '%' is in none of the sets, so escapes already in the input pass through and are not
// encoded twice.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c <= 0x1F || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return in_encode_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      return in_encode_set(c, EncodeSet::query) || c == '?' || c == '^' || c == '`' ||
             c == '{' || c == '}';
    case EncodeSet::userinfo:
      return in_encode_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' ||
             c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '|';
  }
  return true;
}

// Works on one byte, so a two-byte character such as 0xC3 0xA9 becomes "%C3%A9" over two calls.
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  if (!in_encode_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  out += '%';
  out += HEX[c >> 4];
  out += HEX[c & 0xF];
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) append_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits behind it is kept: "%41" gives "A", while "%4" and "%zz" stay
    // as they are.
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) &&
        is_ascii_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // Steps over both digits, so decoded output is not decoded a second time.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Input clean-up.

bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Controls and spaces go from the two ends, tabs and line breaks from the middle as well. A scheme
// broken over two lines is joined again, while a space inside the text stays.
std::string strip_and_remove_tabs(std::string_view input) {
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input)
    if (!is_tab_or_newline(c)) out += c;
  return out;
}

// ---------------------------------------------------------------------------
// IPv4.

std::vector<std::string_view> split_on_dots(std::string_view text) {
  // Returns at least one part, so callers may use back() without a test: an empty text gives one
  // empty part, and "a." gives "a" and an empty one. The views point into `text`, which must
  // outlive them.
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Numbers grow without bound in the standard; anything above this is too
// large for every use, so the value saturates here.
constexpr uint64_t IPV4_TOO_LARGE = uint64_t{1} << 33;

// The prefix picks the radix: "0x1F" is 31, "017" is 15, and "08" fails because 8 is no octal
// digit. A single "0" is too short for a prefix and is read as decimal.
std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" ends up here and counts as zero.
  if (part.empty()) return 0;
  uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16 && is_ascii_hex(c))
      digit = hex_value(c);
    else if (radix == 10 && is_ascii_digit(c))
      digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      digit = c - '0';
    else
      return std::nullopt;
    // Clamping at each digit keeps the intermediate result below 2^38, so a part of any length
    // cannot overflow. The clamped value is still too large for the range checks in parse_ipv4.
    value = std::min(value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit),
                     IPV4_TOO_LARGE);
  }
  return value;
}

// Whether the host parser must read a domain as an IPv4 address.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_on_dots(domain);
  // One trailing dot is ignored, so "1.2.3.4." still counts as ending in a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view text) {
  auto parts = split_on_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const uint64_t last = numbers.back();
  // With n numbers the last one covers 5 - n bytes: it must be below 2^32 when it stands alone and
  // below 256 when it is the fourth. The shift is at most 32, well inside 64 bits.
  if (last >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t address = last;
  // The first number lands in bits 24 to 31, the second in bits 16 to 23 and so on. The checks
  // above keep these fields apart, so adding them is the same as joining them.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

// ---------------------------------------------------------------------------
// IPv6.

using Ipv6 = std::array<uint16_t, 8>;

// Takes the text between the brackets. `piece` is the next of the eight 16-bit slots to fill, and
// `compress` is the slot after a "::", set at most once. Pieces behind the "::" are first stored
// right after it and moved to the end once their number is known.
std::optional<Ipv6> parse_ipv6(std::string_view text) {
  Ipv6 address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  // Reading past the end gives END, so the lookaheads below need no bounds checks of their own.
  const auto at = [&](size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : END;
  };

  // A leading colon is valid as half of "::". The "::" takes up one slot itself, which stays zero.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != END) {
    if (piece == 8) return std::nullopt;
    // The colon after a piece is consumed further down, so another one here is the second half of
    // "::".
    if (at(p) == ':') {
      // Two of them would leave open how the zeros are shared out, so the second is refused.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    // Stops after four digits, which keeps the value within 16 bits. A fifth digit is left unread
    // and fails below, being neither a colon nor the end.
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last 32 bits.
      if (length == 0) return std::nullopt;
      // The digits were read as hex; step back and read them again as decimal.
      p -= length;
      // The IPv4 part fills two slots, so it may start at slot 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != END) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const auto digit = static_cast<unsigned>(at(p) - '0');
          // The empty optional tells "no digit yet" from the value 0, which lets "0" pass while
          // "01" fails.
          if (!ipv4_piece)
            ipv4_piece = digit;
          else if (*ipv4_piece == 0)
            return std::nullopt;  // no leading zeros
          else
            ipv4_piece = *ipv4_piece * 10 + digit;
          // Testing after each digit keeps the number from growing past 2559 before it is refused.
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a slot: for "1.2" it holds 1 first and then 1 * 0x100 + 2 =
        // 0x0102. The slot index moves on after the second and the fourth number.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is refused. "1::" passes, because its second colon is still
      // unread at this point.
      if (at(p) == END) return std::nullopt;
    } else if (at(p) != END) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  // "1::2" has stored 1 in slot 0 and 2 in slot 2, with compress at 2 and piece at 3. One swap
  // moves the 2 to slot 7 and leaves zeros between them. Working from the back keeps the order of
  // the moved pieces.
  if (compress) {
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<size_t> compress;
  // Starting at 1 leaves a lone zero piece written as "0". The strict comparison below keeps the
  // earlier of two runs of equal length.
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    // Moves on by at least one slot, as a non-zero piece gives an empty run.
    i += run > 0 ? run : 1;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // The piece before has already written its colon, so one more completes the "::"; at the
      // start there is none yet. The rest of the run is then skipped by ignore_zero.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    bool digits = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int nibble = (address[i] >> shift) & 0xF;
      // Drops leading zeros but writes at least one digit: 0x00A0 gives "a0" and 0 gives "0".
      if (nibble != 0 || digits || shift == 0) {
        out += HEX[nibble];
        digits = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---------------------------------------------------------------------------
// Domains.

const UIDNA* uts46() {
  // Nontransitional, bidi and joiner checks; STD3 rules off. Shared and
  // immutable after creation, so safe to use from several threads.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* created = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    // The lambda runs once, so a failed open stays null for the life of the process, and
    // domain_to_ascii then refuses the domains that need ICU.
    return U_SUCCESS(status) ? created : nullptr;
  }();
  return idna;
}

// A label starting with "xn--" in any case holds Punycode that ICU has to validate, so an ASCII
// domain with such a label may not take the shortcut in domain_to_ascii.
bool has_ace_label(std::string_view domain) {
  for (auto label : split_on_dots(domain))
    if (label.size() >= 4 && to_lower(label[0]) == 'x' && to_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-')
      return true;
  return false;
}

// UTS #46 ToASCII with CheckHyphens and VerifyDnsLength off. ICU always runs
// the hyphen and length checks and reports them as errors; those are dropped.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string result;
  if (ascii && !has_ace_label(domain)) {
    // For such input ToASCII only lowers ASCII letters.
    result.reserve(domain.size());
    for (char c : domain) result += to_lower(c);
  } else {
    const UIDNA* idna = uts46();
    // ICU takes 32-bit lengths, so the size must be tested before the cast below.
    if (idna == nullptr || domain.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(domain.data(), static_cast<int32_t>(domain.size())));
    // A first guess at the room needed. If it is too small, ICU reports an overflow together with
    // the needed length, and the call is made again with a buffer of that size.
    std::u16string dest(static_cast<size_t>(source.length()) * 4 + 64, u'\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uidna_nameToASCII(idna, source.getBuffer(), source.length(), dest.data(),
                                       static_cast<int32_t>(dest.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      dest.assign(static_cast<size_t>(length), u'\0');
      // Both have to be reset: ICU functions return without doing their work when the status
      // passed in already holds a failure.
      info = UIDNA_INFO_INITIALIZER;
      status = U_ZERO_ERROR;
      length = uidna_nameToASCII(idna, source.getBuffer(), source.length(), dest.data(),
                                 static_cast<int32_t>(dest.size()), &info, &status);
    }
    constexpr uint32_t IGNORED = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                 UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                 UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(status) || (info.errors & ~IGNORED) != 0) return std::nullopt;
    result.reserve(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i) {
      const char16_t c = dest[static_cast<size_t>(i)];
      // Keeps the narrowing to char below from losing anything.
      if (c >= 0x80) return std::nullopt;
      result += static_cast<char>(c);
    }
  }
  // The mapping can leave nothing, as for a domain that is just a soft hyphen, and ICU's
  // empty-label error was dropped above.
  if (result.empty()) return std::nullopt;
  // Has to come after the mapping, which can produce forbidden characters from others, such as '/'
  // from the full-width slash.
  if (std::any_of(result.begin(), result.end(), [](char c) {
        return is_forbidden_domain_code_point(static_cast<unsigned char>(c));
      }))
    return std::nullopt;
  return result;
}

// ---------------------------------------------------------------------------
// The host parser. Returns the serialised host.

std::optional<std::string> parse_opaque_host(std::string_view text) {
  // An empty text passes and gives an empty host; host() turns that away for special URLs before
  // it gets here. '%' is allowed, so escapes stay as typed.
  if (std::any_of(text.begin(), text.end(), [](char c) {
        return is_forbidden_host_code_point(static_cast<unsigned char>(c));
      }))
    return std::nullopt;
  return percent_encode(text, EncodeSet::c0_control);
}

std::optional<std::string> parse_host(std::string_view text, bool is_opaque) {
  if (text.starts_with('[')) {
    if (!text.ends_with(']') || text.size() < 2) return std::nullopt;
    const auto address = parse_ipv6(text.substr(1, text.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(text);
  if (text.empty()) return std::nullopt;

  // Percent-decoding may leave bytes that are not UTF-8; they become U+FFFD,
  // which IDNA refuses.
  auto ascii = domain_to_ascii(repair_utf8(percent_decode(text)));
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    // From here there is no way back to a domain: "a.1" ends in a number but is no IPv4 address,
    // so the whole host fails.
    const auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii;
}

// ---------------------------------------------------------------------------
// Windows drive letters, which file URLs keep at the start of the path.

bool is_windows_drive_letter(std::string_view s) {
  // Takes '|' as well as ':'; path() rewrites the first form to the second when it stores the
  // segment.
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}
// The letter must fill a whole segment: "C:" and "C:/x" pass, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return to_lower(x) == to_lower(y); });
}
bool is_single_dot_segment(std::string_view s) {
  // Path segments are stored without decoding, so an escaped dot has to be recognised in its
  // escaped spelling, in either case of the hex letter.
  return s == "." || equals_ignoring_case(s, "%2e");
}
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// ---------------------------------------------------------------------------
// The URL record while it is being built: the host and the query may be
// absent, and the path is either a list of segments or one opaque string.

struct Record {
  std::string scheme;
  std::string username, password;
  std::optional<std::string> host;
  std::optional<uint16_t> port;
  // Tells which of `segments` and `opaque` holds the path; the other one stays empty.
  bool opaque_path = false;
  // Held without slashes: "a" followed by an empty segment stands for "/a/", and an empty list for
  // an empty path.
  std::vector<std::string> segments;
  std::string opaque;
  std::optional<std::string> query, fragment;

  bool special() const { return is_special_scheme(scheme); }

  // Undoes to_url(): "/a/b" gives "a" and "b", "/" gives one empty segment, and an empty path
  // gives no segments.
  static Record from(const Url& url) {
    Record r;
    r.scheme = url.scheme;
    r.username = url.username;
    r.password = url.password;
    if (url.has_host) r.host = url.host;
    r.port = url.port;
    if (url.has_opaque_path()) {
      r.opaque_path = true;
      r.opaque = url.path;
    } else if (!url.path.empty()) {
      std::string_view rest(url.path);
      if (rest.starts_with('/')) rest.remove_prefix(1);
      for (;;) {
        const size_t slash = rest.find('/');
        r.segments.emplace_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
      }
    }
    if (url.has_query) r.query = url.query;
    if (url.has_fragment) r.fragment = url.fragment;
    return r;
  }

  // Moves the fields out, so the record is spent afterwards. An absent host, query or fragment
  // becomes an empty string with its flag false, which keeps "no query" apart from an empty one.
  Url to_url() && {
    Url url;
    url.scheme = std::move(scheme);
    url.username = std::move(username);
    url.password = std::move(password);
    url.has_host = host.has_value();
    url.host = std::move(host).value_or("");
    url.port = port;
    if (opaque_path) {
      url.path = std::move(opaque);
    } else {
      for (const auto& segment : segments) {
        url.path += '/';
        url.path += segment;
      }
    }
    url.has_query = query.has_value();
    url.query = std::move(query).value_or("");
    url.has_fragment = fragment.has_value();
    url.fragment = std::move(fragment).value_or("");
    return url;
  }

  // Removes the last segment, but leaves the drive of a file URL when it stands alone, so ".."
  // cannot climb above "C:". On an empty path it does nothing, so surplus ".." segments have no
  // effect.
  void shorten_path() {
    if (scheme == "file" && segments.size() == 1 && is_normalized_windows_drive_letter(segments[0]))
      return;
    if (!segments.empty()) segments.pop_back();
  }
};

// ---------------------------------------------------------------------------
// The state machine.

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Carries one parse, so run() may be called once: it moves the result out. The states read the
// byte at m_pointer, gather text in m_buffer and write finished parts to m_url. A state leaves
// m_buffer empty for the next one, except that scheme_start passes on the first letter and
// file_host may pass on a drive letter.
class Parser {
 public:
  Parser(std::string input, const Url* base) : m_input(std::move(input)) {
    // Copies the base, so the caller's object is not used after construction.
    if (base) m_base = Record::from(*base);
  }

  // Each round handles one byte and then moves on by one. The end of the input is a round of its
  // own with END, in which states store what they gathered. The pointer is tested after the step,
  // so a state that steps back at the end gets its successor another round with END.
  std::optional<Url> run() {
    for (;;) {
      if (!step(c())) return std::nullopt;
      if (m_pointer >= size()) break;
      ++m_pointer;
    }
    return std::move(m_url).to_url();
  }

 private:
  // Signed, because m_pointer can be -1 between two rounds.
  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(m_input.size()); }
  int c() const { return at(m_pointer); }
  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < size() ? static_cast<unsigned char>(m_input[static_cast<size_t>(i)]) : END;
  }
  std::string_view input_from(std::ptrdiff_t i) const {
    // At the end of the input remaining() asks for one position past the end; clamping turns that
    // into an empty view where substr would throw.
    const auto start = static_cast<size_t>(std::clamp<std::ptrdiff_t>(i, 0, size()));
    return std::string_view(m_input).substr(start);
  }
  // The text after the current code point, and from it on.
  std::string_view remaining() const { return input_from(m_pointer + 1); }
  std::string_view from_pointer() const { return input_from(m_pointer); }
  // Special URLs take a backslash for a slash.
  bool is_slash(int ch) const { return ch == '/' || (m_url.special() && ch == '\\'); }
  // What ends the user info, the host, the port and a path segment.
  bool ends_component(int ch) const { return ch == END || ch == '?' || ch == '#' || is_slash(ch); }

  // One run of the state machine for the code point `ch`; false on failure.
  bool step(int ch) {
    switch (m_state) {
      case State::scheme_start: return scheme_start(ch);
      case State::scheme: return scheme(ch);
      case State::no_scheme: return no_scheme(ch);
      case State::special_relative_or_authority: return special_relative_or_authority(ch);
      case State::path_or_authority: return path_or_authority(ch);
      case State::relative: return relative(ch);
      case State::relative_slash: return relative_slash(ch);
      case State::special_authority_slashes: return special_authority_slashes(ch);
      case State::special_authority_ignore_slashes: return special_authority_ignore_slashes(ch);
      case State::authority: return authority(ch);
      case State::host: return host(ch);
      case State::port: return port(ch);
      case State::file: return file(ch);
      case State::file_slash: return file_slash(ch);
      case State::file_host: return file_host(ch);
      case State::path_start: return path_start(ch);
      case State::path: return path(ch);
      case State::opaque_path: return opaque_path(ch);
      case State::query: return query(ch);
      case State::fragment: return fragment(ch);
    }
    return false;
  }

  void go(State next) { m_state = next; }
  void go_back(State next) {  // the next state sees the current code point again
    m_state = next;
    --m_pointer;
  }

  bool scheme_start(int ch) {
    if (is_ascii_alpha(ch)) {
      m_buffer += to_lower(static_cast<char>(ch));
      go(State::scheme);
    } else {
      go_back(State::no_scheme);
    }
    return true;
  }

  bool scheme(int ch) {
    if (is_ascii_alnum(ch) || ch == '+' || ch == '-' || ch == '.') {
      m_buffer += to_lower(static_cast<char>(ch));
      return true;
    }
    if (ch != ':') {
      // Not a scheme after all: start over as a relative reference.
      m_buffer.clear();
      m_state = State::no_scheme;
      // run() adds one, so the next round reads the first byte again.
      m_pointer = -1;
      return true;
    }
    m_url.scheme = std::move(m_buffer);
    m_buffer.clear();
    // "file" is a special scheme too, so it has to be tested before the two general cases below.
    if (m_url.scheme == "file") {
      go(State::file);
    } else if (m_url.special() && m_base && m_base->scheme == m_url.scheme) {
      // The scheme equals the base's, so "https:page" can still be a relative reference.
      go(State::special_relative_or_authority);
    } else if (m_url.special()) {
      go(State::special_authority_slashes);
    } else if (remaining().starts_with('/')) {
      go(State::path_or_authority);
      // Skips the slash just seen, so path_or_authority looks at the character behind it.
      ++m_pointer;
    } else {
      // No slash follows the colon, as in "mailto:a", so the rest is one string without segments.
      m_url.opaque_path = true;
      go(State::opaque_path);
    }
    return true;
  }

  bool no_scheme(int ch) {
    // Nothing can be resolved without a base, and an opaque base has no segments to resolve
    // against, so it accepts a bare fragment at most.
    if (!m_base || (m_base->opaque_path && ch != '#')) return false;
    if (m_base->opaque_path) {
      m_url.scheme = m_base->scheme;
      m_url.opaque_path = true;
      m_url.opaque = m_base->opaque;
      m_url.query = m_base->query;
      m_url.fragment = "";
      go(State::fragment);
    } else if (m_base->scheme != "file") {
      go_back(State::relative);
    } else {
      go_back(State::file);
    }
    return true;
  }

  bool special_relative_or_authority(int ch) {
    // Two slashes start a new authority although the schemes match. With one, "https:/x" keeps the
    // base's host.
    if (ch == '/' && remaining().starts_with('/')) {
      go(State::special_authority_ignore_slashes);
      ++m_pointer;
    } else {
      go_back(State::relative);
    }
    return true;
  }

  bool path_or_authority(int ch) {
    if (ch == '/')
      go(State::authority);
    else
      go_back(State::path);
    return true;
  }

  void copy_authority_from_base() {
    m_url.username = m_base->username;
    m_url.password = m_base->password;
    m_url.host = m_base->host;
    m_url.port = m_base->port;
  }

  bool relative(int ch) {
    // Must come first, because is_slash() asks m_url whether a backslash counts as a slash.
    m_url.scheme = m_base->scheme;
    if (is_slash(ch)) {
      go(State::relative_slash);
      return true;
    }
    copy_authority_from_base();
    m_url.segments = m_base->segments;
    m_url.query = m_base->query;
    if (ch == '?') {
      m_url.query = "";
      go(State::query);
    } else if (ch == '#') {
      m_url.fragment = "";
      go(State::fragment);
    } else if (ch != END) {
      // The query was copied for references that keep it, an empty one or a bare fragment; a new
      // path drops it. shorten_path() removes the base's last segment, so "c" against "/a/b" gives
      // "/a/c".
      m_url.query.reset();
      m_url.shorten_path();
      go_back(State::path);
    }
    return true;
  }

  // After one slash, a second one as in "//h/x" replaces the authority and keeps just the base's
  // scheme. Otherwise the base's authority stays and the path starts empty, so "/x" replaces the
  // whole path.
  bool relative_slash(int ch) {
    if (m_url.special() && (ch == '/' || ch == '\\')) {
      go(State::special_authority_ignore_slashes);
    } else if (ch == '/') {
      go(State::authority);
    } else {
      copy_authority_from_base();
      go_back(State::path);
    }
    return true;
  }

  bool special_authority_slashes(int ch) {
    if (ch == '/' && remaining().starts_with('/')) {
      go(State::special_authority_ignore_slashes);
      ++m_pointer;
    } else {
      go_back(State::special_authority_ignore_slashes);
    }
    return true;
  }

  bool special_authority_ignore_slashes(int ch) {
    if (ch != '/' && ch != '\\') go_back(State::authority);
    return true;
  }

  // Collects "user:password@" before the host. Only the last '@' ends the
  // user info; earlier ones belong to it.
  bool authority(int ch) {
    if (ch == '@') {
      // The earlier '@' turns out to belong to the user info, so it is put back in escaped form:
      // "a@b@h" gives the username "a%40b". append_encoded leaves the '%' alone.
      if (m_at_sign_seen) m_buffer.insert(0, "%40");
      m_at_sign_seen = true;
      for (char b : m_buffer) {
        // The first colon separates name and password, and later ones are encoded as "%3A". The
        // flag outlives this loop, so text before a further '@' is still added to the password.
        if (b == ':' && !m_password_token_seen) {
          m_password_token_seen = true;
          continue;
        }
        append_encoded(m_password_token_seen ? m_url.password : m_url.username,
                       static_cast<unsigned char>(b), EncodeSet::userinfo);
      }
      m_buffer.clear();
    } else if (ends_component(ch)) {
      if (m_at_sign_seen && m_buffer.empty()) return false;
      // No '@' followed, so the gathered text is the host and is read again from its first byte.
      // The extra one makes up for the step in run(): at the '/' of "h.x/" the pointer goes back 4
      // and then forward 1, onto the 'h'. The count is right because m_buffer holds raw input
      // bytes here.
      m_pointer -= static_cast<std::ptrdiff_t>(m_buffer.size()) + 1;
      m_buffer.clear();
      go(State::host);
    } else {
      m_buffer += static_cast<char>(ch);
    }
    return true;
  }

  bool host(int ch) {
    // Colons inside brackets belong to an IPv6 address and do not start a port.
    if (ch == ':' && !m_inside_brackets) {
      if (m_buffer.empty()) return false;
      auto parsed = parse_host(m_buffer, !m_url.special());
      if (!parsed) return false;
      m_url.host = std::move(parsed);
      m_buffer.clear();
      go(State::port);
    } else if (ends_component(ch)) {
      // Steps back so that path_start sees the delimiter.
      --m_pointer;
      if (m_url.special() && m_buffer.empty()) return false;
      auto parsed = parse_host(m_buffer, !m_url.special());
      if (!parsed) return false;
      m_url.host = std::move(parsed);
      m_buffer.clear();
      go(State::path_start);
    } else {
      if (ch == '[') m_inside_brackets = true;
      if (ch == ']') m_inside_brackets = false;
      m_buffer += static_cast<char>(ch);
    }
    return true;
  }

  bool port(int ch) {
    if (is_ascii_digit(ch)) {
      // Leading zeros are allowed, so only the value is bounded.
      m_port_value = std::min(m_port_value * 10 + (ch - '0'), 65536L);
      m_port_digits = true;
      return true;
    }
    if (!ends_component(ch)) return false;
    // A colon with no digits behind it, as in "h:/", leaves the port unset.
    if (m_port_digits) {
      // The value is clamped to 65536 above, so that one number stands for everything too large.
      if (m_port_value > 65535) return false;
      const auto value = static_cast<uint16_t>(m_port_value);
      if (default_port(m_url.scheme) == value)
        m_url.port.reset();
      else
        m_url.port = value;
    }
    go_back(State::path_start);
    return true;
  }

  bool file(int ch) {
    m_url.scheme = "file";
    m_url.host = "";
    if (ch == '/' || ch == '\\') {
      go(State::file_slash);
    } else if (m_base && m_base->scheme == "file") {
      m_url.host = m_base->host;
      m_url.segments = m_base->segments;
      m_url.query = m_base->query;
      if (ch == '?') {
        m_url.query = "";
        go(State::query);
      } else if (ch == '#') {
        m_url.fragment = "";
        go(State::fragment);
      } else if (ch != END) {
        // A reference that starts with a drive letter replaces the whole base path; others replace
        // its last segment.
        m_url.query.reset();
        if (!starts_with_windows_drive_letter(from_pointer()))
          m_url.shorten_path();
        else
          m_url.segments.clear();
        go_back(State::path);
      }
    } else {
      go_back(State::path);
    }
    return true;
  }

  bool file_slash(int ch) {
    if (ch == '/' || ch == '\\') {
      go(State::file_host);
      return true;
    }
    if (m_base && m_base->scheme == "file") {
      m_url.host = m_base->host;
      if (!starts_with_windows_drive_letter(from_pointer()) && !m_base->segments.empty() &&
          is_normalized_windows_drive_letter(m_base->segments[0]))
        m_url.segments.push_back(m_base->segments[0]);
    }
    go_back(State::path);
    return true;
  }

  bool file_host(int ch) {
    // A colon is gathered like other characters, since it may belong to a drive letter. A port is
    // therefore not split off, and parse_host refuses "h:80" because of the colon.
    if (!(ch == END || ch == '/' || ch == '\\' || ch == '?' || ch == '#')) {
      m_buffer += static_cast<char>(ch);
      return true;
    }
    // Each branch below hands over to a state that has to see the delimiter again.
    --m_pointer;
    if (is_windows_drive_letter(m_buffer)) {
      // "file://C:/" names a drive, not a host; the buffer starts the path.
      go(State::path);
    } else if (m_buffer.empty()) {
      m_url.host = "";
      go(State::path_start);
    } else {
      auto parsed = parse_host(m_buffer, !m_url.special());
      if (!parsed) return false;
      if (*parsed == "localhost") parsed = "";
      m_url.host = std::move(parsed);
      m_buffer.clear();
      go(State::path_start);
    }
    return true;
  }

  bool path_start(int ch) {
    if (m_url.special()) {
      go(State::path);
      if (ch != '/' && ch != '\\') --m_pointer;
    } else if (ch == '?') {
      m_url.query = "";
      go(State::query);
    } else if (ch == '#') {
      m_url.fragment = "";
      go(State::fragment);
    } else if (ch != END) {
      go(State::path);
      if (ch != '/') --m_pointer;
    }
    return true;
  }

  bool path(int ch) {
    if (!ends_component(ch)) {
      // Encodes while gathering. '.' and '%' are not in the path set, so the dot-segment tests
      // below still see them as typed.
      append_encoded(m_buffer, static_cast<unsigned char>(ch), EncodeSet::path);
      return true;
    }
    const bool slash = is_slash(ch);
    if (is_double_dot_segment(m_buffer)) {
      // A dot segment that ends the path leaves an empty segment behind, which keeps the final
      // slash: "/a/b/.." gives "/a/". With a slash after it, the next segment follows anyway.
      m_url.shorten_path();
      if (!slash) m_url.segments.emplace_back();
    } else if (is_single_dot_segment(m_buffer)) {
      if (!slash) m_url.segments.emplace_back();
    } else {
      // Stores "C|" at the start of a file path as "C:", the form that shorten_path() and
      // file_slash() look for.
      if (m_url.scheme == "file" && m_url.segments.empty() && is_windows_drive_letter(m_buffer))
        m_buffer[1] = ':';
      m_url.segments.push_back(std::move(m_buffer));
    }
    // Drops the dots of a dot segment, and gives the buffer a defined state after the move above.
    m_buffer.clear();
    if (ch == '?') {
      m_url.query = "";
      go(State::query);
    } else if (ch == '#') {
      m_url.fragment = "";
      go(State::fragment);
    }
    return true;
  }

  // An opaque path never ends in a literal space, so that serialising and
  // parsing again gives the same URL.
  void strip_trailing_spaces_from_opaque_path() {
    while (m_url.opaque.ends_with(' ')) m_url.opaque.pop_back();
  }

  bool opaque_path(int ch) {
    if (ch == '?') {
      strip_trailing_spaces_from_opaque_path();
      m_url.query = "";
      go(State::query);
    } else if (ch == '#') {
      strip_trailing_spaces_from_opaque_path();
      m_url.fragment = "";
      go(State::fragment);
    } else if (ch != END) {
      // This set leaves printable ASCII alone, so spaces inside the path stay literal, and those
      // at the end are stripped when the path ends.
      append_encoded(m_url.opaque, static_cast<unsigned char>(ch), EncodeSet::c0_control);
    } else {
      strip_trailing_spaces_from_opaque_path();
    }
    return true;
  }

  // Each state that leads here first sets the query to an empty string, which makes the
  // dereference below valid and lets a lone "?" count as an empty query. The text is gathered raw
  // and encoded once at its end; a ' is escaped for special schemes only.
  bool query(int ch) {
    if (ch == '#' || ch == END) {
      *m_url.query += percent_encode(
          m_buffer, m_url.special() ? EncodeSet::special_query : EncodeSet::query);
      m_buffer.clear();
      if (ch == '#') {
        m_url.fragment = "";
        go(State::fragment);
      }
    } else {
      m_buffer += static_cast<char>(ch);
    }
    return true;
  }

  // Runs to the end of the input, so a further '#' is kept as part of the fragment. As with the
  // query, the states that lead here have set the optional before.
  bool fragment(int ch) {
    if (ch != END)
      append_encoded(*m_url.fragment, static_cast<unsigned char>(ch), EncodeSet::fragment);
    return true;
  }

  std::string m_input;
  // Absent without a base. relative() and relative_slash() use it without a test, because the
  // states that lead to them have made sure it is there.
  std::optional<Record> m_base;
  Record m_url;
  State m_state = State::scheme_start;
  // Counts bytes, not code points.
  std::ptrdiff_t m_pointer = 0;
  std::string m_buffer;
  bool m_at_sign_seen = false;
  bool m_inside_brackets = false;
  bool m_password_token_seen = false;
  // port() clamps it at 65536, so a long run of digits cannot overflow it.
  long m_port_value = 0;
  // Tells port 0 from a colon without digits, as m_port_value is 0 in both cases.
  bool m_port_digits = false;
};

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (has_host) {
    out += "//";
    // The '@' needs at least one of the two parts, and the colon needs a password, so "u:@h" is
    // written as "u@h".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.starts_with("//")) {
    // Without "/." the first empty segment would read as an empty host.
    out += "/.";
  }
  out += path;
  if (has_query) out += "?" + query;
  if (has_fragment) out += "#" + fragment;
  return out;
}

// An empty result means that there is no scheme, host and port to name, so two empty results do
// not show that two URLs share an origin.
std::string Url::origin() const {
  if (scheme == "blob") {
    // A blob URL holds another URL in its path and takes that one's origin. Accepting just http
    // and https inside ends the recursion after one level, so a blob inside a blob gives an empty
    // string.
    const auto inner = parse(path);
    return inner && (inner->scheme == "http" || inner->scheme == "https") ? inner->origin() : std::string();
  }
  // File URLs are special and have a host, so they need a test of their own.
  if (!has_host || !is_special() || scheme == "file") return {};
  return scheme + "://" + host + (port ? ":" + std::to_string(*port) : "");
}

// An unknown scheme gives nullopt, which is unequal to every number, so port() keeps whatever port
// such a URL names.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<Url> parse(std::string_view input, const Url* base) {
  // The parser and ICU count in 32-bit offsets. Replacing ill-formed UTF-8
  // with U+FFFD first makes percent-encoding byte by byte the same as
  // encoding each code point's UTF-8.
  if (input.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
  // The clean-up removes single ASCII bytes, which are never part of a longer UTF-8 sequence, so
  // the repaired text stays well-formed.
  return Parser(strip_and_remove_tabs(repair_utf8(input)), base).run();
}

}  // namespace url
