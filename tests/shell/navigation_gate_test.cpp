// The navigation gate as tables: sequences of engine events → the answers
// the engine gets and the lines the window's handlers write. The handlers
// here do what the app's do, with the app's rules: the navigation handler
// logs "navigation" or "navigation blockiert" and (when asked to) sends web,
// mail and telephone addresses out, written "outside"; the page-load
// handler logs "seite start" and "seite fertig".
#include <gtest/gtest.h>

#include "app_rules.h"
#include "shell/navigation_gate.h"

namespace {

using namespace tavo::shell;

// The courses expect START, DASH, SUB and OTHER_FIRM as pages of the window, and FOREIGN,
// FOREIGN2, MAIL and PLAIN as blocked. PLAIN differs from DASH only in its scheme, so a rule that
// looked at the host alone would let it by.
const std::string START = "tavo://localhost/index.html";
const std::string DASH = "https://werkhof.tavo.test/";
const std::string SUB = "https://werkhof.tavo.test/seite/zwei";
const std::string OTHER_FIRM = "https://kanzlei.tavo.test/";
const std::string FOREIGN = "https://fremd.example/";
const std::string FOREIGN2 = "https://zweit.example/karte";
const std::string MAIL = "mailto:a@b.example";
const std::string PLAIN = "http://werkhof.tavo.test/";
const std::string FRAME = "https://karten.example/rahmen";

using tavo::shell_tests::may_show;
// Both hand_over and send_out ask this rule before they write an "outside" line, so such a line
// needs the rule's consent as well as the gate's request.
const auto outside = tavo::shell_tests::may_send_out;

// Each value stands for one call on the gate, made in the switch in run. Five of them give no
// answer to compare: started, moved, finished, filter_ready and download_response.
enum class E {
  nav,
  new_window,
  response,
  started,
  moved,
  finished,
  failed,
  filter_ready,
  process_ended,
  download_response,
  download,
};

// One engine event with the answer expected from the gate. The helpers below fill it by position,
// so the order of the fields matters. process_ended has to fill every field up to end, while
// gesture comes last and is set by name.
struct Step {
  E event;
  // What the address means depends on the event. For started, moved and finished it is what the
  // view reports, for process_ended what the window was showing, and for the other events the
  // address that is asked about or that failed.
  std::string uri = {};
  // The answer expected; empty where the event has none.
  std::string answer = {};
  // Read by failed steps only.
  LoadFailure failure = LoadFailure::other;
  // The time handed to page_process_ended, in microseconds. The course chooses it, so the pauses
  // between crashes are tested without waiting.
  std::int64_t now_us = 0;
  ProcessEnd end = ProcessEnd::crashed;
  // Read by nav and new_window steps only.
  bool gesture = false;
};

// One gate from its creation to its end. run builds a new gate for each course, so nothing
// remembered carries over to the next, while the steps within a course share one gate and their
// order is part of what is tested.
struct Course {
  const char* what;
  // The document filter is in place from the start; else the gate is
  // strict until a filter_ready step, if any.
  bool filter_in_place;
  std::vector<Step> steps;
  // Compared as a whole and in order. An empty list therefore claims that nothing was logged,
  // reported or sent.
  std::vector<std::string> lines;  // the log, and what went outside
};

// The overloads turn each kind of answer into the words used in the courses. No course expects
// "?", so a value outside a switch fails its step.
std::string name(NavigationAnswer a) {
  switch (a) {
    case NavigationAnswer::let_through: return "let through";
    case NavigationAnswer::refuse: return "refuse";
    case NavigationAnswer::judge_at_response: return "judge at response";
    case NavigationAnswer::judge_at_failure: return "judge at failure";
  }
  return "?";
}
// These one-line overloads test for one value and give everything else the other word. A value
// added to one of these types needs a word of its own here.
std::string name(ResponseAnswer a) { return a == ResponseAnswer::engine_default ? "engine default" : "refuse"; }
std::string name(DownloadAnswer a) { return a == DownloadAnswer::fetch ? "fetch" : "refuse"; }
std::string name(FailureAnswer a) { return a == FailureAnswer::handled ? "handled" : "error page"; }
std::string name(ProcessAnswer a) {
  switch (a) {
    case ProcessAnswer::nothing: return "nothing";
    case ProcessAnswer::failure_page: return "failure page";
    case ProcessAnswer::start_over: return "start over";
    case ProcessAnswer::stay: return "stay";
  }
  return "?";
}

// Replays a course against a new gate. Each answer is compared right after its step, the lines
// once at the end. EXPECT is used rather than ASSERT so that later steps still run after a
// mismatch, and the traces name the course and the step.
void run(const Course& course) {
  SCOPED_TRACE(course.what);
  // Declared before the hooks and the gate because the lambdas hold a reference to it, and it has
  // to outlive them.
  std::vector<std::string> lines;
  NavigationGate::Hooks hooks;
  hooks.may_show = may_show;
  // Writes one navigation line per call, so an address handed over twice shows up twice. The
  // result is the may_show verdict, and send matters for blocked addresses only. With send true,
  // FOREIGN gives "navigation blockiert" and then "outside"; with false, only the first.
  hooks.hand_over = [&](const std::string& uri, bool send) {
    if (may_show(uri)) {
      lines.push_back("navigation " + uri);
      return true;
    }
    lines.push_back("navigation blockiert " + uri);
    if (send && outside(uri)) lines.push_back("outside " + uri);
    return false;
  };
  hooks.may_send_out = outside;
  // Writes no "navigation blockiert" line. An address that was logged when it was decided on can
  // thus go out later without a second log line, as the window's own mail address does once its
  // load fails.
  hooks.send_out = [&](const std::string& uri) {
    if (outside(uri)) lines.push_back("outside " + uri);
  };
  // Writes the address the gate reports, which need not be the one the event carried. After
  // nav(DASH) and started(START) the line is "seite start" with DASH.
  hooks.report = [&](LoadPhase phase, const std::string& uri) {
    lines.push_back(std::string(phase == LoadPhase::started    ? "seite start "
                                : phase == LoadPhase::finished ? "seite fertig "
                                                               : "seite fehler ") +
                    uri);
  };
  NavigationGate gate(hooks);
  // Happens before the first step. Several courses with the filter in place also begin with a
  // filter_ready step, so being told twice must change nothing.
  if (course.filter_in_place) gate.filter_ready();
  int index = 0;
  for (const auto& step : course.steps) {
    // The index counts from 1, so "step 2" in a failure is the second entry of the course's steps.
    SCOPED_TRACE("step " + std::to_string(++index) + " " + step.uri);
    std::string answer;
    switch (step.event) {
      case E::nav: answer = name(gate.navigation({step.uri, step.gesture})); break;
      // No address becomes the empty string, so a new_window step with an empty answer expects
      // that the window loads nothing for it.
      case E::new_window: answer = gate.new_window(step.uri, step.gesture).value_or(""); break;
      case E::response: answer = name(gate.main_document_response(step.uri)); break;
      case E::started: gate.load_started(step.uri); break;
      case E::moved: gate.load_moved(step.uri); break;
      case E::finished: gate.load_finished(step.uri); break;
      case E::failed: answer = name(gate.load_failed(step.uri, step.failure)); break;
      case E::filter_ready: gate.filter_ready(); break;
      case E::process_ended: answer = name(gate.page_process_ended(step.end, step.now_us, step.uri)); break;
      case E::download_response: gate.download_response(step.uri); break;
      case E::download: answer = name(gate.download(step.uri)); break;
    }
    // Events without an answer are compared as well: both sides are empty then, and an answer
    // written on such a step by mistake fails.
    EXPECT_EQ(answer, step.answer);
  }
  // A line written too early or too late shows only by its place among the others, since the lines
  // are not tied to the step that wrote them.
  EXPECT_EQ(lines, course.lines);
}

// The gesture stays false. That changes the answer for the same address: with the filter ready,
// nav(MAIL) is judged at failure, while click(MAIL) is refused and sent at once.
Step nav(const std::string& uri, const char* answer) { return {E::nav, uri, answer}; }
// A navigation after a user gesture.
Step click(const std::string& uri, const char* answer) {
  Step step{E::nav, uri, answer};
  step.gesture = true;
  return step;
}
// Stands for a response to the window's main document. That is what tells the window's own foreign
// address from a frame's, for which the courses have no response step.
Step response(const std::string& uri, const char* answer) { return {E::response, uri, answer}; }
// At the start the view may still name the page being left, or nothing at all. The gate has to
// report the address it decided on: nav(SUB) followed by started(DASH) gives "seite start" with
// SUB.
Step started(const std::string& view_uri) { return {E::started, view_uri}; }
Step moved(const std::string& view_uri) { return {E::moved, view_uri}; }
Step finished(const std::string& view_uri) { return {E::finished, view_uri}; }
// The kind comes before the answer here but after it in Step, so the two change places. After a
// redirect, uri is the address the load began with, not the one it was redirected to.
Step failed(const std::string& uri, LoadFailure kind, const char* answer) { return {E::failed, uri, answer, kind}; }
// From this step on a foreign https address without a gesture is judged at its response; before
// it, the same navigation is refused.
Step filter_ready() { return {E::filter_ready}; }
// load is the address the window is expected to load itself, empty for none. The gesture defaults
// to true, unlike in Step, so a course about an unasked window has to pass false.
Step new_window(const std::string& uri, const std::string& load, bool gesture = true) {
  Step step{E::new_window, uri, load};
  step.gesture = gesture;
  return step;
}
// The page's process ended while the window showed `shown`.
Step process_ended(ProcessEnd end, std::int64_t seconds, const char* answer, const std::string& shown = "") {
  // Courses give seconds and the gate gets microseconds, so 129 becomes 129,000,000.
  // LoadFailure::other only fills the position before the time.
  return {E::process_ended, shown, answer, LoadFailure::other, seconds * 1'000'000, end};
}

// Tells the gate that a response became a download. A later download step for the same address may
// then be fetched even if the window may not show that address.
Step download_response(const std::string& uri) { return {E::download_response, uri}; }
Step download(const std::string& uri, const char* answer) { return {E::download, uri, answer}; }

// The decision writes the navigation line, and the start and end of the load write the page lines.
// A redirect adds a navigation line but no second start: DASH starts and OTHER_FIRM finishes.
// After the answer "error page" the next start and finish belong to the failure page and write
// nothing, unless a new navigation comes first, which makes them a page's again.
TEST(NavigationGate, PageLoadsAndTheirLines) {
  const Course courses[] = {
      {"the first page, before the filter is ready",
       false,
       {nav(START, "let through"), started(""), moved(START), finished(START)},
       {"navigation " + START, "seite start " + START, "seite fertig " + START}},
      {"a page-initiated load: the view still reports the page being left at the start",
       true,
       {nav(DASH, "let through"), started(START), response(DASH, "engine default"), moved(DASH), finished(DASH)},
       {"navigation " + DASH, "seite start " + DASH, "seite fertig " + DASH}},
      {"a load nobody decided on (the view knows its address)",
       true,
       {started(DASH), finished(DASH)},
       {"seite start " + DASH, "seite fertig " + DASH}},
      {"a company page redirecting to another company page",
       true,
       {nav(DASH, "let through"), started(START), nav(OTHER_FIRM, "let through"), moved(OTHER_FIRM),
        response(OTHER_FIRM, "engine default"), moved(OTHER_FIRM), finished(OTHER_FIRM)},
       {"navigation " + DASH, "seite start " + DASH, "navigation " + OTHER_FIRM, "seite fertig " + OTHER_FIRM}},
      {"a company page that fails to load is a failure, not a page: the end the engine reports under the page "
       "it leaves and the failure page's own load are no pages of the window",
       true,
       {nav(DASH, "let through"), started(START), failed(DASH, LoadFailure::other, "error page"), finished(START),
        started(DASH), moved(DASH), finished(DASH)},
       {"navigation " + DASH, "seite start " + DASH, "seite fehler " + DASH}},
      {"reloading the failure page loads the failed address again, as a page of the window",
       true,
       {nav(DASH, "let through"), started(DASH), failed(DASH, LoadFailure::other, "error page"), finished(START),
        started(DASH), finished(DASH), nav(DASH, "let through"), started(DASH), moved(DASH), finished(DASH)},
       {"navigation " + DASH, "seite start " + DASH, "seite fehler " + DASH, "navigation " + DASH,
        "seite start " + DASH, "seite fertig " + DASH}},
      {"a navigation the user starts before the failure page loads goes ahead as a page",
       true,
       {nav(DASH, "let through"), started(START), failed(DASH, LoadFailure::other, "error page"), finished(START),
        nav(SUB, "let through"), started(DASH), finished(SUB)},
       {"navigation " + DASH, "seite start " + DASH, "seite fehler " + DASH, "navigation " + SUB,
        "seite start " + SUB, "seite fertig " + SUB}},
      {"a superseded load is nothing to judge",
       true,
       {nav(DASH, "let through"), started(START), failed(DASH, LoadFailure::superseded, "handled"),
        finished(START)},
       {"navigation " + DASH, "seite start " + DASH, "seite fertig " + START}},
  };
  for (const auto& course : courses) run(course);
}

// With the filter ready, a foreign https address might be a frame's, so nothing is logged at the
// navigation. The lines come only when a response or a failed load shows that it was the window's
// own. If a load of DASH is filtered after a single foreign navigation since its start, that
// navigation is taken for the redirect, and FOREIGN is logged and sent although the failure names
// DASH. A superseded failure after a refused response adds no further line.
TEST(NavigationGate, ForeignAddressesAreJudgedWhereTheEngineCanTellTheMainDocument) {
  const Course courses[] = {
      {"before the filter is ready a foreign https address is refused at once, frame or not",
       false,
       {click(FOREIGN, "refuse")},
       {"navigation blockiert " + FOREIGN, "outside " + FOREIGN}},
      {"after a click, plain http, mail and script addresses are refused at once",
       true,
       {click("http://werkhof.tavo.test/", "refuse"), click("mailto:a@b.example", "refuse"),
        click("javascript:alert(1)", "refuse")},
       {"navigation blockiert http://werkhof.tavo.test/", "outside http://werkhof.tavo.test/",
        "navigation blockiert mailto:a@b.example", "outside mailto:a@b.example",
        "navigation blockiert javascript:alert(1)"}},
      {"a frame's foreign address loads in its frame, unlogged",
       true,
       {filter_ready(), nav(FOREIGN, "judge at response")},
       {}},
      {"the window's own foreign document, stopped by the filter",
       false,
       {filter_ready(), nav(FOREIGN, "judge at response"), started(DASH),
        failed(FOREIGN, LoadFailure::filtered, "handled"), finished(DASH)},
       {"navigation blockiert " + FOREIGN, "outside " + FOREIGN}},
      {"the window's own foreign document refused at its response (the filter let it pass)",
       true,
       {nav(FOREIGN, "judge at response"), started(DASH), response(FOREIGN, "refuse"),
        failed(FOREIGN, LoadFailure::superseded, "handled"), finished(DASH)},
       {"navigation blockiert " + FOREIGN, "outside " + FOREIGN}},
      {"a company redirect to a foreign host: the filter's failure names the company address",
       true,
       {nav(DASH, "let through"), started(START), nav(FOREIGN, "judge at response"),
        failed(DASH, LoadFailure::filtered, "handled"), finished(START)},
       {"navigation " + DASH, "seite start " + DASH, "navigation blockiert " + FOREIGN, "outside " + FOREIGN,
        "seite fertig " + START}},
      {"a company redirect to a foreign host, refused at the response",
       true,
       {nav(DASH, "let through"), started(START), nav(FOREIGN, "judge at response"), moved(FOREIGN),
        response(FOREIGN, "refuse"), failed(DASH, LoadFailure::superseded, "handled"), finished(START)},
       {"navigation " + DASH, "seite start " + DASH, "navigation blockiert " + FOREIGN, "outside " + FOREIGN,
        "seite fertig " + START}},
      {"a company redirect to a foreign host while the filter is being prepared: refused at once; with no "
       "gesture, nothing tells a frame's from the window's, so it is not sent",
       false,
       {nav(DASH, "let through"), started(START), nav(FOREIGN, "refuse"),
        failed(DASH, LoadFailure::superseded, "handled"), finished(START)},
       {"navigation " + DASH, "seite start " + DASH, "navigation blockiert " + FOREIGN, "seite fertig " + START}},
      {"a foreign address that fails before its response (no such host)",
       true,
       {nav(FOREIGN, "judge at response"), started(DASH), failed(FOREIGN, LoadFailure::other, "handled"),
        finished(DASH)},
       {"navigation blockiert " + FOREIGN, "outside " + FOREIGN}},
      {"a foreign address redirecting to a company page is a page after all",
       true,
       {nav(FOREIGN, "judge at response"), started(DASH), nav(SUB, "let through"), moved(SUB),
        response(SUB, "engine default"), finished(SUB)},
       {"navigation " + SUB, "seite start " + SUB, "seite fertig " + SUB}},
  };
  for (const auto& course : courses) run(course);
}

// Here the blocked line is written at the navigation itself, and only the sending waits for a
// failure of the window's load. Three nav(MAIL) steps without such a failure give three blocked
// lines and no "outside". A script address never waits: it is refused at the navigation and not
// sent.
TEST(NavigationGate, UnaskedAddressesForElsewhereLeaveOnlyFromTheWindowItself) {
  const Course courses[] = {
      {"a frame's mail and plain-http addresses without a gesture: refused and logged, sent nowhere",
       true,
       {filter_ready(), nav(MAIL, "judge at failure"), nav(MAIL, "judge at failure"), nav(MAIL, "judge at failure"),
        nav(PLAIN, "judge at failure"), nav("tel:+4930123", "judge at failure")},
       {"navigation blockiert " + MAIL, "navigation blockiert " + MAIL, "navigation blockiert " + MAIL,
        "navigation blockiert " + PLAIN, "navigation blockiert tel:+4930123"}},
      {"the same after a click in the frame: sent at once",
       true,
       {filter_ready(), click(MAIL, "refuse"), click(PLAIN, "refuse")},
       {"navigation blockiert " + MAIL, "outside " + MAIL, "navigation blockiert " + PLAIN, "outside " + PLAIN}},
      {"the window's own mail address: the engine fails its load under it, then it is sent",
       true,
       {filter_ready(), nav(MAIL, "judge at failure"), started(DASH), failed(MAIL, LoadFailure::other, "handled"),
        finished(DASH)},
       {"navigation blockiert " + MAIL, "outside " + MAIL}},
      {"the window's own plain-http address: stopped by the filter, then sent",
       true,
       {filter_ready(), nav(PLAIN, "judge at failure"), started(DASH),
        failed(PLAIN, LoadFailure::filtered, "handled"), finished(DASH)},
       {"navigation blockiert " + PLAIN, "outside " + PLAIN}},
      {"plain http while the filter is being prepared: refused, not sent (it would be requested)",
       false,
       {nav(PLAIN, "refuse"), nav(FOREIGN, "refuse")},
       {"navigation blockiert " + PLAIN, "navigation blockiert " + FOREIGN}},
      {"a script address is refused at once, as ever",
       true,
       {filter_ready(), nav("javascript:alert(1)", "refuse")},
       {"navigation blockiert javascript:alert(1)"}},
      {"a frame's leftover is forgotten once a page load finished: a later failure does not send it",
       true,
       {filter_ready(), nav(MAIL, "judge at failure"), finished(DASH), nav(SUB, "let through"), started(DASH),
        failed(SUB, LoadFailure::filtered, "error page"), finished(DASH)},
       {"navigation blockiert " + MAIL, "seite fertig " + DASH, "navigation " + SUB, "seite start " + SUB,
        "seite fehler " + SUB}},
      {"a new window for elsewhere without a gesture: refused and logged, sent nowhere",
       true,
       {new_window(FOREIGN, "", false), new_window(MAIL, "", false)},
       {"navigation blockiert " + FOREIGN, "navigation blockiert " + MAIL}},
  };
  for (const auto& course : courses) run(course);
}

// Where the gate cannot be sure whose address it is, nothing leaves the
// window: without a document filter a foreign or plain-http address is
// refused at once, and a stopped load it cannot put a navigation to goes out
// nowhere.
TEST(NavigationGate, StrictWhereItCannotBeSure) {
  // Built up in code because of the sixteen equal steps in the middle, which make 21 steps in all:
  // 1 + 16 + 4. FOREIGN comes first, so it is the oldest address when the frame's navigations
  // arrive.
  std::vector<Step> pushed_out = {nav(FOREIGN, "judge at response")};
  // The count has to be large enough to push FOREIGN out of what the gate remembers. If the gate
  // is made to remember more, raise it too, or the course no longer tests the case its text
  // describes.
  for (int i = 0; i < 16; ++i) pushed_out.push_back(nav(FRAME, "judge at response"));
  // FOREIGN2 comes after the start and is the newest navigation when the load fails. A gate that
  // went by the newest one would send FOREIGN2; the expected lines name only FOREIGN, the address
  // in the failure.
  for (const Step& step : {started(DASH), nav(FOREIGN2, "judge at response"),
                           failed(FOREIGN, LoadFailure::filtered, "handled"), finished(DASH)})
    pushed_out.push_back(step);
  // The course with two foreign navigations is the counterpart of the redirect in the earlier
  // test. With FOREIGN alone after the start, failed(DASH, filtered) is "handled" and FOREIGN goes
  // out. With FOREIGN2 added there are two candidates, so the answer becomes "error page", DASH is
  // reported as failed and neither address is logged or sent.
  const Course courses[] = {
      {"no document filter: a foreign or plain-http address is refused at once with one line, sent only "
       "after a click; mail is left to fail as ever",
       false,
       {nav(PLAIN, "refuse"), nav(FOREIGN, "refuse"), click(FOREIGN2, "refuse"), nav(MAIL, "judge at failure"),
        started(DASH), failed(MAIL, LoadFailure::other, "handled"), finished(DASH)},
       {"navigation blockiert " + PLAIN, "navigation blockiert " + FOREIGN, "navigation blockiert " + FOREIGN2,
        "outside " + FOREIGN2, "navigation blockiert " + MAIL, "outside " + MAIL}},
      {"no document filter: a company page's redirect to plain http or a foreign host is refused where it "
       "stands, sent nowhere",
       false,
       {nav(DASH, "let through"), started(START), nav(PLAIN, "refuse"),
        failed(DASH, LoadFailure::superseded, "handled"), finished(START), nav(SUB, "let through"),
        started(DASH), nav(FOREIGN, "refuse"), failed(SUB, LoadFailure::superseded, "handled"), finished(DASH)},
       {"navigation " + DASH, "seite start " + DASH, "navigation blockiert " + PLAIN, "seite fertig " + START,
        "navigation " + SUB, "seite start " + SUB, "navigation blockiert " + FOREIGN, "seite fertig " + DASH}},
      {"a stopped company load with two foreign navigations since its start: either could be its redirect, "
       "so neither goes out; the page failed",
       true,
       {nav(DASH, "let through"), started(START), nav(FOREIGN, "judge at response"),
        nav(FOREIGN2, "judge at response"), failed(DASH, LoadFailure::filtered, "error page"), finished(START)},
       {"navigation " + DASH, "seite start " + DASH, "seite fehler " + DASH}},
      {"the window's own foreign address pushed out of memory by a frame's sixteen: the failure names it, and "
       "only it goes out, not the frame's newest",
       true,
       pushed_out,
       {"navigation blockiert " + FOREIGN, "outside " + FOREIGN}},
  };
  for (const auto& course : courses) run(course);
}

// Two navigations are open when the load starts, and the view still names DASH, so the start alone
// does not tell whose it is. The first and third courses are the same up to that point and differ
// in what follows: response(SUB) makes it SUB's start, moved(OTHER_FIRM) makes it OTHER_FIRM's.
// The start line therefore has to wait for the event that names the page.
TEST(NavigationGate, RapidNavigationsKeepTheirOwnAddresses) {
  const Course courses[] = {
      {"a frame's navigation between the page's decision and its start",
       true,
       {nav(SUB, "let through"), nav(OTHER_FIRM, "let through"), started(DASH), response(SUB, "engine default"),
        moved(SUB), finished(SUB)},
       {"navigation " + SUB, "navigation " + OTHER_FIRM, "seite start " + SUB, "seite fertig " + SUB}},
      {"the same, the frame's address foreign",
       true,
       {filter_ready(), nav(SUB, "let through"), nav(FOREIGN, "judge at response"), started(DASH),
        response(SUB, "engine default"), moved(SUB), finished(SUB)},
       {"navigation " + SUB, "seite start " + SUB, "seite fertig " + SUB}},
      {"the later navigation superseded the earlier before it started",
       true,
       {nav(SUB, "let through"), nav(OTHER_FIRM, "let through"), started(DASH), moved(OTHER_FIRM),
        finished(OTHER_FIRM)},
       {"navigation " + SUB, "navigation " + OTHER_FIRM, "seite start " + OTHER_FIRM,
        "seite fertig " + OTHER_FIRM}},
      {"the page's foreign document and a frame's decided after it; then the frame's address as the page's own",
       true,
       {nav(FOREIGN, "judge at response"), nav(FOREIGN2, "judge at response"), started(DASH),
        failed(FOREIGN, LoadFailure::filtered, "handled"), finished(DASH), nav(FOREIGN2, "judge at response"),
        started(DASH), failed(FOREIGN2, LoadFailure::filtered, "handled"), finished(DASH)},
       {"navigation blockiert " + FOREIGN, "outside " + FOREIGN, "navigation blockiert " + FOREIGN2,
        "outside " + FOREIGN2}},
      {"the window's foreign document stopped while a frame's foreign address was let through after it",
       true,
       {nav(FOREIGN, "judge at response"), started(DASH), nav(FOREIGN2, "judge at response"),
        failed(FOREIGN, LoadFailure::filtered, "handled"), finished(DASH)},
       {"navigation blockiert " + FOREIGN, "outside " + FOREIGN}},
  };
  for (const auto& course : courses) run(course);
}

// A returned address is loaded in the same window and writes no line yet, because that load comes
// back to the gate as a navigation and is logged then. data: and about: addresses are turned away
// without reaching the handler, so not even a blocked line appears. These requests carry a
// gesture, so FOREIGN and the mail address go out at once.
TEST(NavigationGate, NewWindowRequestsStayInTheOneWindow) {
  const Course courses[] = {
      {"data: and about: never load through the back door",
       true,
       {new_window("data:text/html,<b>x</b>", ""), new_window("about:blank", ""), new_window("about:srcdoc", "")},
       {}},
      {"blob: and company pages load in the window, judged again as navigations",
       true,
       {new_window("blob:https://werkhof.tavo.test/1234", "blob:https://werkhof.tavo.test/1234"),
        new_window(DASH, DASH)},
       {}},
      {"everything else goes to the navigation handler",
       true,
       {new_window(FOREIGN, ""), new_window("mailto:a@b.example", ""), new_window("file:///etc/passwd", "")},
       {"navigation blockiert " + FOREIGN, "outside " + FOREIGN, "navigation blockiert mailto:a@b.example",
        "outside mailto:a@b.example", "navigation blockiert file:///etc/passwd"}},
  };
  for (const auto& course : courses) run(course);
}

// In the first course 100 starts over, 110 and 129 follow 10 and 29 seconds later and stay, and
// 160, a full 60 seconds after the first, starts over again. What the window showed decides before
// that: DASH gives a failure page and is reported as failed, while FOREIGN or no address starts
// over. A requested ending does not use up the start over, as the crash one second after it shows.
TEST(NavigationGate, AnEndedPageProcessIsShownOrStartsOverAtMostTwiceAMinute) {
  const Course courses[] = {
      {"crashes",
       true,
       {process_ended(ProcessEnd::crashed, 100, "start over"), process_ended(ProcessEnd::crashed, 110, "stay"),
        process_ended(ProcessEnd::memory_limit, 129, "stay"), process_ended(ProcessEnd::crashed, 160, "start over"),
        process_ended(ProcessEnd::requested, 161, "nothing")},
       {}},
      {"a crash on a page the window may show gives its failure page, whose own load is no page; then the "
       "failure page is reloaded",
       true,
       {process_ended(ProcessEnd::crashed, 100, "failure page", DASH), started(DASH), finished(DASH),
        nav(DASH, "let through"), started(DASH), finished(DASH)},
       {"seite fehler " + DASH, "navigation " + DASH, "seite start " + DASH, "seite fertig " + DASH}},
      {"a crash while the window shows what it may not (a frame's leftovers) starts over",
       true,
       {process_ended(ProcessEnd::crashed, 100, "start over", FOREIGN)},
       {}},
      {"an ending asked for by the app is no crash",
       true,
       {process_ended(ProcessEnd::requested, 5, "nothing"), process_ended(ProcessEnd::crashed, 6, "start over")},
       {}},
  };
  for (const auto& course : courses) run(course);
}

// What the engine would request for a download of its own.
TEST(NavigationGate, ADownloadRequestsOnlyWhatTheWindowMayShowAndNeverPlainHttp) {
  // DASH ends in a slash, so the path is appended without one. PLAIN_FILE is the same file over
  // http.
  const std::string FILE = DASH + "download/bericht.pdf";
  const std::string PLAIN_FILE = "http://werkhof.tavo.test/download/bericht.pdf";
  const std::string FOREIGN_FILE = "https://fremd.example/bericht.pdf";
  // Being on the company's domain is not enough: the bare tavo.test without a subdomain and ftp on
  // a company host are refused, as is an empty address.
  const struct {
    std::string uri;
    bool may;
  } addresses[] = {
      {FILE, true},
      {"blob:https://werkhof.tavo.test/0b2c", true},
      {"data:text/csv,a;b", true},
      {"tavo://localhost/index.html", true},
      {PLAIN_FILE, false},
      {"http://fremd.example/bericht.pdf", false},
      {FOREIGN_FILE, false},
      {"https://tavo.test/bericht.pdf", false},
      {"ftp://werkhof.tavo.test/bericht.pdf", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  // Only may_show is set, so may_download has to reach its answer with that hook alone.
  NavigationGate::Hooks hooks;
  hooks.may_show = may_show;
  // A const gate suffices because may_download only answers a question. The download method in the
  // next test, in contrast, uses up what the page's events left behind.
  const NavigationGate gate(hooks);
  for (const auto& a : addresses) EXPECT_EQ(gate.may_download(a.uri), a.may) << a.uri;
  // Plain http stays out even where the window's rule would show it.
  hooks.may_show = [](const std::string&) { return true; };
  // Since this rule accepts everything, the refusal can only come from the gate's own look at the
  // scheme. The rows above cannot show that, because may_show may have refused the address there.
  EXPECT_FALSE(NavigationGate(hooks).may_download(PLAIN_FILE));
  // Schemes are compared without regard to case, so capitals must not get plain http past the
  // check.
  EXPECT_FALSE(NavigationGate(hooks).may_download("HTTP://werkhof.tavo.test/a"));
  // The counterpart: under the same rule https is allowed, so the two refusals are not a gate that
  // refuses everything.
  EXPECT_TRUE(NavigationGate(hooks).may_download(FILE));
}

// An address may_download refuses can still be fetched if the page's own events vouch for it: a
// download response, or a navigation that was not refused. That holds for the exact address and
// for one fetch. After download_response(FOREIGN_FILE), the address with "?2" is refused without
// using it up, FOREIGN_FILE is fetched, and asking again is refused. Plain http gains nothing from
// either event.
TEST(NavigationGate, ADownloadThePageStartedIsJudgedAsItsNavigation) {
  const std::string FILE = DASH + "download/bericht.pdf";
  const std::string FOREIGN_FILE = "https://fremd.example/bericht.pdf";
  // Refused downloads write no line of their own. The lines in these courses come from the
  // navigations before them.
  const Course courses[] = {
      {"a company's file, asked for by the engine itself",
       true,
       {download(FILE, "fetch")},
       {}},
      {"a foreign file or one over plain http, asked for by the engine itself",
       true,
       {download(FOREIGN_FILE, "refuse"), download("http://werkhof.tavo.test/a.pdf", "refuse"),
        download("http://fremd.example/a.pdf", "refuse")},
       {}},
      {"a frame's foreign attachment: the response is there, the download takes it",
       true,
       {download_response(FOREIGN_FILE), download(FOREIGN_FILE, "fetch")},
       {}},
      {"a response counts for its own download only, once",
       true,
       {download_response(FOREIGN_FILE), download(FOREIGN_FILE + "?2", "refuse"), download(FOREIGN_FILE, "fetch"),
        download(FOREIGN_FILE, "refuse")},
       {}},
      {"a frame's link with a download attribute: its navigation was let through",
       true,
       {filter_ready(), nav(FOREIGN_FILE, "judge at response"), download(FOREIGN_FILE, "fetch"),
        download(FOREIGN_FILE, "refuse")},
       {}},
      {"a refused navigation makes no download the page's",
       true,
       {click("http://werkhof.tavo.test/a.pdf", "refuse"), click("javascript:alert(1)", "refuse"),
        download("http://werkhof.tavo.test/a.pdf", "refuse")},
       {"navigation blockiert http://werkhof.tavo.test/a.pdf", "outside http://werkhof.tavo.test/a.pdf",
        "navigation blockiert javascript:alert(1)"}},
      {"plain http stays out even where the page's navigation went ahead unasked",
       true,
       {nav("http://fremd.example/a.pdf", "judge at failure"), download("http://fremd.example/a.pdf", "refuse"),
        download_response("http://fremd.example/b.pdf"), download("http://fremd.example/b.pdf", "refuse")},
       {"navigation blockiert http://fremd.example/a.pdf"}},
  };
  for (const auto& course : courses) run(course);
}

}  // namespace
