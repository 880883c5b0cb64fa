// URL parsing as browsers do it (WHATWG URL Standard, basic URL parser).
// The parts that decide where an address leads — scheme, user info, host,
// port — follow the standard exactly for the special schemes (http, https,
// ws, wss, ftp, file); other schemes get the same state machine, which is
// all they need here. Input is UTF-8; invalid sequences count as U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace url {

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username, password;
  bool has_host = false;  // false for e.g. "mailto:x"
  // Serialised host: ASCII domain (lower case, punycode), IPv4 dotted
  // decimal, "[v6]" compressed, a percent-encoded opaque host for other
  // schemes, or empty (file URLs, or "sc://" style URLs).
  std::string host;
  std::optional<std::uint16_t> port;  // absent when none or the scheme's default
  // As serialised; query and fragment without their '?' / '#'. The flags tell
  // an empty query or fragment ("x?#") from none at all.
  std::string path, query, fragment;
  bool has_query = false, has_fragment = false;

  // A path that is not a list of segments ("mailto:x", "data:,a").
  bool has_opaque_path() const { return !has_host && !path.starts_with('/'); }
  bool is_special() const;
  std::string href() const;  // serialisation
  // The serialised origin, "scheme://host[:port]", for http(s), ws(s) and
  // ftp addresses and for blob: addresses over http(s); empty for every
  // other address, whose origin is opaque.
  std::string origin() const;
};

// Parses `input` (optionally against `base`) per the URL Standard's basic URL
// parser. Nothing when the standard calls the input a failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// The scheme's default port: 80 for http and ws, 443 for https and wss, 21
// for ftp; nothing for every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace url
