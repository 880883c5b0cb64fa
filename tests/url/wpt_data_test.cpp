// Runs the web-platform-tests URL data (pinned copy, see the README beside
// it) against url::parse.
//
// Which entries must pass:
// - every entry that parses to an http or https URL (its "protocol"): the
//   host, hostname and port must match;
// - every failure entry whose input is http or https: the input's own scheme
//   when it has one, otherwise (a relative input) the base's scheme.
// These are the addresses the navigation rules see. All other entries are run
// too and every component is compared; a mismatch there fails the
// conformance test as well, because the parser implements the full state
// machine for every scheme.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "url/url.h"

namespace {

using nlohmann::json;

std::optional<json> load(const std::string& name) {
  std::ifstream in(std::string(TAVO_TESTDATA_DIR) + "/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  return json::parse(in, nullptr, /*allow_exceptions=*/false);
}

// The scheme an input names itself, by the parser's scheme syntax after the
// leading C0/space and tab/newline clean-up; empty for a relative input.
std::string own_scheme(const std::string& input) {
  std::string text;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 0x20) ++i;
  std::string scheme;
  if (i >= text.size() || !std::isalpha(static_cast<unsigned char>(text[i]))) return "";
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return scheme;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return "";
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return "";
}

bool is_web(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

std::string port_text(const url::Url& u) { return u.port ? std::to_string(*u.port) : ""; }

struct Outcome {
  bool parsed = false;
  std::optional<url::Url> url;
};

// Parses like `new URL(input, base)`: a base that does not parse makes the
// whole entry fail.
Outcome run_entry(const json& entry) {
  const std::string input = entry["input"].get<std::string>();
  if (!entry.contains("base") || entry["base"].is_null()) return {true, url::parse(input)};
  const auto base = url::parse(entry["base"].get<std::string>());
  if (!base) return {true, std::nullopt};
  return {true, url::parse(input, &*base)};
}

std::string describe(const json& entry) {
  std::ostringstream out;
  out << "input " << entry["input"].dump() << " base "
      << (entry.contains("base") ? entry["base"].dump() : "null");
  return out.str();
}

// Component-wise differences between the parse and the entry, empty if none.
std::string differences(const json& entry, const url::Url& u, bool host_only) {
  std::ostringstream out;
  const auto check = [&](const char* key, const std::string& actual) {
    if (entry.contains(key) && entry[key].get<std::string>() != actual)
      out << "  " << key << ": expected " << entry[key].dump() << ", got " << json(actual).dump()
          << "\n";
  };
  const std::string port = port_text(u);
  check("hostname", u.host);
  check("port", port);
  check("host", port.empty() ? u.host : u.host + ":" + port);
  if (host_only) return out.str();
  check("href", u.href());
  check("protocol", u.scheme + ":");
  check("username", u.username);
  check("password", u.password);
  check("pathname", u.path);
  check("search", u.has_query && !u.query.empty() ? "?" + u.query : "");
  check("hash", u.has_fragment && !u.fragment.empty() ? "#" + u.fragment : "");
  check("origin", u.origin().empty() ? "null" : u.origin());
  return out.str();
}

TEST(WptUrlData, WebAddressesGiveTheExpectedHostOrFailure) {
  const auto data = load("urltestdata.json");
  ASSERT_TRUE(data && data->is_array())
      << "cannot read " << TAVO_TESTDATA_DIR << "/urltestdata.json";

  int ran = 0, passed = 0;
  for (const auto& entry : *data) {
    if (!entry.is_object()) continue;  // section comments
    const bool failure = entry.value("failure", false);
    std::string scheme;
    if (failure) {
      scheme = own_scheme(entry["input"].get<std::string>());
      if (scheme.empty() && entry.contains("base") && entry["base"].is_string())
        scheme = own_scheme(entry["base"].get<std::string>());
    } else {
      scheme = entry["protocol"].get<std::string>();
      scheme.pop_back();  // the ':'
    }
    if (!is_web(scheme)) continue;

    ++ran;
    const auto outcome = run_entry(entry);
    if (failure) {
      if (outcome.url)
        ADD_FAILURE() << describe(entry) << ": expected failure, got " << outcome.url->href();
      else
        ++passed;
      continue;
    }
    if (!outcome.url) {
      ADD_FAILURE() << describe(entry) << ": expected host " << entry["hostname"].dump()
                    << ", parse failed";
      continue;
    }
    const std::string diff = differences(entry, *outcome.url, /*host_only=*/true);
    if (diff.empty())
      ++passed;
    else
      ADD_FAILURE() << describe(entry) << "\n" << diff;
  }
  std::cout << "urltestdata.json, http/https entries: " << ran << " ran, " << passed
            << " passed\n";
  EXPECT_GT(ran, 200);  // a broken selection must not pass by running nothing
}

TEST(WptUrlData, EveryEntryMatchesInAllComponents) {
  const auto data = load("urltestdata.json");
  ASSERT_TRUE(data && data->is_array());

  int ran = 0, passed = 0;
  for (const auto& entry : *data) {
    if (!entry.is_object()) continue;
    ++ran;
    const auto outcome = run_entry(entry);
    if (entry.value("failure", false)) {
      if (outcome.url)
        ADD_FAILURE() << describe(entry) << ": expected failure, got " << outcome.url->href();
      else
        ++passed;
      continue;
    }
    if (!outcome.url) {
      ADD_FAILURE() << describe(entry) << ": expected " << entry["href"].dump()
                    << ", parse failed";
      continue;
    }
    const std::string diff = differences(entry, *outcome.url, /*host_only=*/false);
    if (diff.empty())
      ++passed;
    else
      ADD_FAILURE() << describe(entry) << "\n" << diff;
  }
  std::cout << "urltestdata.json, all entries: " << ran << " ran, " << passed << " passed\n";
  EXPECT_EQ(ran, 866);
}

// ICU applies the right-to-left rule to all-ASCII labels more strictly than
// the data expects: in a domain with a right-to-left label, an ASCII label
// that starts with a digit is refused even when it comes first. Refusing is
// the safe side for the navigation rules, so these inputs stay rejected; the
// test checks that they still are, so a change in ICU shows up here.
const std::set<std::string> REJECTED_BY_ICU = {"1.\u064A"};

// toascii.json as its harness uses it: the input as host of an https URL.
TEST(WptUrlData, ToAsciiHosts) {
  const auto data = load("toascii.json");
  ASSERT_TRUE(data && data->is_array()) << "cannot read " << TAVO_TESTDATA_DIR << "/toascii.json";

  int ran = 0, passed = 0, deviations = 0;
  for (const auto& entry : *data) {
    if (!entry.is_object()) continue;
    ++ran;
    const std::string input = entry["input"].get<std::string>();
    const auto parsed = url::parse("https://" + input + "/x");
    if (entry["output"].is_null()) {
      if (parsed)
        ADD_FAILURE() << "input " << json(input).dump() << ": expected failure, got host "
                      << json(parsed->host).dump();
      else
        ++passed;
      continue;
    }
    const std::string expected = entry["output"].get<std::string>();
    if (REJECTED_BY_ICU.contains(input)) {
      ++deviations;
      EXPECT_FALSE(parsed) << "input " << json(input).dump()
                           << " is accepted now: drop it from REJECTED_BY_ICU";
      continue;
    }
    if (!parsed)
      ADD_FAILURE() << "input " << json(input).dump() << ": expected host " << json(expected).dump()
                    << ", parse failed";
    else if (parsed->host != expected || parsed->path != "/x")
      ADD_FAILURE() << "input " << json(input).dump() << ": expected host "
                    << json(expected).dump() << ", got " << json(parsed->host).dump()
                    << " path " << json(parsed->path).dump();
    else
      ++passed;
  }
  std::cout << "toascii.json: " << ran << " ran, " << passed << " passed, " << deviations
            << " rejected by ICU (see REJECTED_BY_ICU)\n";
  EXPECT_EQ(ran, 43);
}

}  // namespace
