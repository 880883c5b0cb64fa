// What must hold for every URL url::parse returns. Shared by the fuzz target
// (which aborts on a broken rule) and the URL tests (which replay the seed
// corpus and every past finding through the same checks).
//
// An input is parsed alone and against a few fixed bases. If it contains a
// line feed, the text before the first one is also parsed as a base and the
// rest against it (the parser drops line feeds anyway, so the whole-text runs
// still see them).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace url_invariants {

inline std::string escaped(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  return out;
}

inline bool same(const url::Url& a, const url::Url& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password &&
         a.has_host == b.has_host && a.host == b.host && a.port == b.port && a.path == b.path &&
         a.has_query == b.has_query && a.query == b.query && a.has_fragment == b.has_fragment &&
         a.fragment == b.fragment;
}

inline bool valid_scheme(std::string_view s) {
  if (s.empty() || s[0] < 'a' || s[0] > 'z') return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      return false;
  return true;
}

// An IPv6 address in brackets, or a lower-case ASCII domain or IPv4 address
// without forbidden code points.
inline bool valid_special_host(std::string_view host) {
  if (host.starts_with('[')) {
    if (host.size() < 4 || !host.ends_with(']')) return false;
    for (char c : host.substr(1, host.size() - 2))
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':')) return false;
    return true;
  }
  for (unsigned char c : host) {
    if (c <= 0x20 || c >= 0x7F || (c >= 'A' && c <= 'Z')) return false;
    if (std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  return true;
}

// The first broken rule for `input` parsed against `base`, or nothing.
inline std::optional<std::string> check_parse(std::string_view input, const url::Url* base) {
  const auto parsed = url::parse(input, base);
  if (!parsed) return std::nullopt;
  const url::Url& u = *parsed;
  const auto broken = [&](const char* rule) -> std::optional<std::string> {
    std::string out = std::string(rule) + "\n  input: " + escaped(input);
    if (base) out += "\n  base: " + escaped(base->href());
    out += "\n  href: " + escaped(u.href()) + "\n  host: " + escaped(u.host);
    return out;
  };

  if (!valid_scheme(u.scheme)) return broken("scheme is not lower-case scheme syntax");
  const std::string href = u.href();
  for (unsigned char c : href) {
    if (c < 0x20 || c >= 0x7F) return broken("href holds a control or non-ASCII byte");
    if (c == ' ' && u.is_special()) return broken("href of a special URL holds a space");
  }
  if (u.port && u.port == url::default_port(u.scheme)) return broken("default port kept");

  if (u.is_special()) {
    if (!u.has_host) return broken("special URL without host");
    if (u.scheme != "file" && u.host.empty()) return broken("special URL with empty host");
    if (!valid_special_host(u.host)) return broken("host is not a serialised special host");
    if (!u.path.starts_with('/')) return broken("special path does not start with '/'");
  }
  if (u.has_opaque_path() && u.path.ends_with(' ')) return broken("opaque path ends in a space");

  const auto again = url::parse(href);
  if (!again) return broken("href does not parse");
  if (!same(*again, u)) return broken("href parses to a different URL");
  if (again->href() != href) return broken("href is not stable");
  return std::nullopt;
}

inline std::optional<std::string> check_input(std::string_view data) {
  static const url::Url bases[] = {
      *url::parse("https://user:pw@werkhof.tavo.test:8443/a/b/c?q=1#f"),
      *url::parse("file:///C:/dir/file?q"),
      *url::parse("sc://host/a/b"),
      *url::parse("mailto:someone"),
  };
  if (auto broken = check_parse(data, nullptr)) return broken;
  for (const auto& base : bases)
    if (auto broken = check_parse(data, &base)) return broken;

  const size_t newline = data.find('\n');
  if (newline != std::string_view::npos) {
    const auto base = url::parse(data.substr(0, newline));
    if (base)
      if (auto broken = check_parse(data.substr(newline + 1), &*base)) return broken;
  }
  return std::nullopt;
}

}  // namespace url_invariants
