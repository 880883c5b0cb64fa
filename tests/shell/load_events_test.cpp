// The engine's load events as the gate hears them, with the real gate:
// each load's events in turn → the page loads it reports. Every event
// reaches it; a window without a page-load handler feeds it alike.
#include <gtest/gtest.h>

#include <vector>

#include "shell/load_events.h"
#include "shell/navigation_gate.h"

namespace {

using namespace tavo::shell;

const std::string DASH = "https://werkhof.tavo.test/";
const std::string SUB = "https://werkhof.tavo.test/seite/zwei";
const std::string FOREIGN = "https://fremd.example/";

bool company(const std::string& uri) { return uri.starts_with("https://werkhof.tavo.test/"); }

std::string phase_word(LoadPhase phase) {
  switch (phase) {
    case LoadPhase::started: return "start";
    case LoadPhase::finished: return "fertig";
    case LoadPhase::failed: break;
  }
  return "fehler";
}

TEST(LoadEvents, EveryEventReachesTheGate) {
  struct Row {
    const char* what;
    std::vector<std::pair<LoadEvent, std::string>> events;
    std::vector<std::string> reported;
  };
  const Row rows[] = {
      {"one load",
       {{LoadEvent::started, DASH}, {LoadEvent::committed, DASH}, {LoadEvent::finished, DASH}},
       {"start " + DASH, "fertig " + DASH}},
      {"two loads",
       {{LoadEvent::started, DASH},
        {LoadEvent::committed, DASH},
        {LoadEvent::finished, DASH},
        {LoadEvent::started, SUB},
        {LoadEvent::committed, SUB},
        {LoadEvent::finished, SUB}},
       {"start " + DASH, "fertig " + DASH, "start " + SUB, "fertig " + SUB}},
      // Not a page of the window's until a redirect makes it one: its start
      // counts from the redirect, which only the redirected event tells.
      {"a refused address redirected to a page",
       {{LoadEvent::started, FOREIGN}, {LoadEvent::redirected, DASH}, {LoadEvent::finished, DASH}},
       {"start " + DASH, "fertig " + DASH}},
      {"a refused address committed as a page",
       {{LoadEvent::started, FOREIGN}, {LoadEvent::committed, SUB}, {LoadEvent::finished, SUB}},
       {"start " + SUB, "fertig " + SUB}},
  };
  for (const auto& row : rows) {
    std::vector<std::string> reported;
    NavigationGate::Hooks hooks;
    hooks.may_show = company;
    hooks.report = [&](LoadPhase phase, const std::string& uri) { reported.push_back(phase_word(phase) + " " + uri); };
    NavigationGate gate(hooks);
    for (const auto& [event, uri] : row.events) feed_load_event(gate, event, uri);
    EXPECT_EQ(reported, row.reported) << row.what;
  }
}

}  // namespace
