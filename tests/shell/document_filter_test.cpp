/*
 * Checks the JSON that document_filter_rules builds from a list of address patterns, and the name
 * that filter_identifier derives from that JSON. A rule blocking every address comes first,
 * followed by one exception per pattern in the order given. That order matters, because
 * ignore-previous-rules lifts only the rules before it. The rule text feeds the name, so changed
 * patterns or another window give another name.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/document_filter.h"

namespace {

using nlohmann::json;
using tavo::shell::document_filter_rules;
using tavo::shell::filter_identifier;

TEST(DocumentFilter, StopsEveryTopLevelDocumentThenLetsTheAllowedOnesThrough) {
  const auto rules = json::parse(document_filter_rules({"^tavo://", "^https://([^/?#@]*@)?[^/?#@:]+\\.tavo\\.test(:[0-9]*)?/"}));
  ASSERT_EQ(rules.size(), 3u);
  const std::pair<const char*, const char*> expected[] = {
      {".*", "block"},
      {"^tavo://", "ignore-previous-rules"},
      {"^https://([^/?#@]*@)?[^/?#@:]+\\.tavo\\.test(:[0-9]*)?/", "ignore-previous-rules"},
  };
  for (std::size_t i = 0; i < rules.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rules[i]["trigger"]["url-filter"], expected[i].first);
    EXPECT_EQ(rules[i]["action"]["type"], expected[i].second);
    // Only the window's own documents: frames and sub-resources go by.
    EXPECT_EQ(rules[i]["trigger"]["resource-type"], json::array({"document"}));
    EXPECT_EQ(rules[i]["trigger"]["load-context"], json::array({"top-frame"}));
  }
  // An empty pattern list leaves the block rule alone, so no document gets through.
  EXPECT_EQ(json::parse(document_filter_rules({})).size(), 1u);
}

TEST(DocumentFilter, TheStoredNameFollowsTheRulesAndTheWindow) {
  const auto a = document_filter_rules({"^tavo://"}), b = document_filter_rules({"^about:"});
  EXPECT_EQ(filter_identifier("main", a), filter_identifier("main", a));
  EXPECT_NE(filter_identifier("main", a), filter_identifier("main", b));
  EXPECT_NE(filter_identifier("main", a), filter_identifier("zweites", a));
  EXPECT_TRUE(filter_identifier("main", a).starts_with("top-level-documents-main-"));
}

}  // namespace
