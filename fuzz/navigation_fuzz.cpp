// The window's two rules on any text: neither crashes, an accepted address
// stays accepted when written as the web view writes it (serialised), and
// the window's document filter patterns decide exactly like the rule on
// that serialised form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "regeln/navigation.h"
#include "regeln/text.h"
#include "url/url.h"

namespace {

bool filter_allows(const std::string& address) {
  static const std::vector<std::regex> patterns = [] {
    std::vector<std::regex> out;
    for (const auto& p : tavo::regeln::erlaubte_dokumente())
      out.emplace_back(p, std::regex::ECMAScript | std::regex::icase);
    return out;
  }();
  for (const auto& p : patterns)
    if (std::regex_search(address, p)) return true;
  return false;
}

void broken(const char* what, const std::string& text) {
  std::fprintf(stderr, "invariant broken: %s: %s\n", what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool allowed = tavo::regeln::adresse_erlaubt(text);
  (void)tavo::regeln::aussen_link(text);

  const auto url = url::parse(tavo::regeln::leer_trimmen(text));
  if (!url) return 0;
  const std::string href = url->href();
  const bool web = url->scheme == "https" || url->scheme == "http";
  // An address the rule accepts as written is accepted as the web view
  // writes it. (The other way round need not hold: the rule compares
  // prefixes as written, so "https:host" is refused although it parses as
  // an https address; refusing more is the safe side.)
  if (web && allowed && !tavo::regeln::adresse_erlaubt(href)) broken("accepted only as written", text);
  if (filter_allows(href) != tavo::regeln::adresse_erlaubt(href)) broken("filter and rule disagree", href);
  return 0;
}
