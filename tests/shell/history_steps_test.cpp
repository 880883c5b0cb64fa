// Back and forward as a table: the history around the page × what the
// window may show → which steps are taken and which menu entries enabled.
// The step and the entry answer alike in every row.
#include <gtest/gtest.h>

#include "shell/history_steps.h"

namespace {

using namespace tavo::shell;
using When = MenuItem::When;

// DASH and SUB pass the rule below. START fails it although it is the app's own page, which is why
// a start page ahead leaves forward disabled.
const std::string DASH = "https://werkhof.tavo.test/";
const std::string SUB = "https://werkhof.tavo.test/seite/zwei";
const std::string START = "tavo://localhost/index.html";
const std::string FOREIGN = "https://fremd.example/";

bool company(const std::string& uri) { return uri.starts_with("https://werkhof.tavo.test/"); }

TEST(HistorySteps, EntriesEnabledExactlyWhenTheStepIsTaken) {
  struct Row {
    const char* what;
    // The fields are back, forward and the loading flag. std::nullopt means there is no entry on
    // that side, while an empty string is an entry without an address; neither is a step.
    HistoryView history;
    bool back, forward;
  };
  const Row rows[] = {
      {"no history", {}, false, false},
      {"a company page behind", {DASH, std::nullopt}, true, false},
      {"a company page ahead", {std::nullopt, SUB}, false, true},
      {"both ways", {DASH, SUB}, true, true},
      {"a page the window may not show behind", {FOREIGN, SUB}, false, true},
      {"the start page ahead", {DASH, START}, true, false},
      {"an entry without an address", {std::string(), std::nullopt}, false, false},
  };
  // The step and the menu entry are checked against the same column, so a row fails if the two
  // ever disagree.
  for (const auto& row : rows) {
    EXPECT_EQ(may_step_to(row.history.back, company), row.back) << row.what;
    EXPECT_EQ(may_step_to(row.history.forward, company), row.forward) << row.what;
    EXPECT_EQ(history_entry_enabled(When::can_go_back, row.history, company), row.back) << row.what;
    EXPECT_EQ(history_entry_enabled(When::can_go_forward, row.history, company), row.forward) << row.what;
  }
}

// An empty rule lets even FOREIGN through, but it cannot make up for a missing entry: std::nullopt
// stays no step.
TEST(HistorySteps, WithoutARuleEveryEntryIsAStep) {
  const std::function<bool(const std::string&)> none;
  EXPECT_TRUE(may_step_to(FOREIGN, none));
  EXPECT_TRUE(history_entry_enabled(When::can_go_back, {FOREIGN, std::nullopt}, none));
  EXPECT_FALSE(may_step_to(std::nullopt, none));
  EXPECT_FALSE(history_entry_enabled(When::can_go_forward, {FOREIGN, std::nullopt}, none));
}

TEST(HistorySteps, OtherEntries) {
  // Both pairs have the same addresses behind and ahead, so the loading entry can only follow the
  // third flag.
  const std::pair<HistoryView, bool> loading[] = {{{DASH, SUB, true}, true}, {{DASH, SUB, false}, false}};
  for (const auto& [history, enabled] : loading) {
    EXPECT_EQ(history_entry_enabled(When::loading, history, company), enabled);
    EXPECT_TRUE(history_entry_enabled(When::always, history, company));
  }
}

}  // namespace
