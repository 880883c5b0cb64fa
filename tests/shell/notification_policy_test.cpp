// The notification policy as tables: origins of addresses, and which
// permission requests are granted.
#include <gtest/gtest.h>

#include <vector>

#include "app_rules.h"
#include "shell/notification_policy.h"

namespace {

using namespace tavo::shell;

// The app's rule: a company's dashboard.
bool company(const std::string& origin) { return tavo::shell_tests::may_notify(origin); }

// Path, query, fragment, user name and password are cut off, and only the http and https rows give
// an origin. Everything else gives an empty string, even the blob address that carries an https
// address inside it.
TEST(NotificationPolicy, OriginOf) {
  // Port 443 under https disappears while 8443 stays, so two addresses that differ only in a
  // written default port compare equal.
  const std::pair<const char*, const char*> cases[] = {
      {"https://werkhof.tavo.test/seite/zwei?x=1#y", "https://werkhof.tavo.test"},
      {"https://WERKHOF.tavo.test:443/", "https://werkhof.tavo.test"},  // default port dropped, host lower case
      {"https://werkhof.tavo.test:8443/", "https://werkhof.tavo.test:8443"},
      {"https://user:pw@werkhof.tavo.test/", "https://werkhof.tavo.test"},
      {"http://werkhof.tavo.test/", "http://werkhof.tavo.test"},
      {"tavo://localhost/index.html", ""},
      {"about:blank", ""},
      {"data:text/html,x", ""},
      {"blob:https://werkhof.tavo.test/1234", ""},
      {"nonsense", ""},
      {"", ""},
  };
  for (const auto& [uri, origin] : cases) EXPECT_EQ(origin_of(uri), origin) << uri;
}

// The http row has the same host as the granted one, so the scheme alone refuses it; the foreign
// row is https, so the scheme alone doesn't grant either. The empty address is what a document
// reports before its first commit.
TEST(NotificationPolicy, RequestsGrantedForCompanyPagesOnly) {
  NotificationPolicy policy(company);
  const std::pair<const char*, bool> cases[] = {
      {"https://werkhof.tavo.test/seite", true},
      {"https://fremd.example/", false},
      {"http://werkhof.tavo.test/", false},
      {"tavo://localhost/index.html", false},
      {"", false},
  };
  for (const auto& [uri, granted] : cases) EXPECT_EQ(policy.grant_request(uri), granted) << uri;
  // Without a rule nothing is granted.
  NotificationPolicy none(nullptr);
  // This host is granted in the table above, so the refusal can only come from the missing rule. A
  // null rule has to end in a refusal, not in a call through it.
  EXPECT_FALSE(none.grant_request("https://werkhof.tavo.test/"));
}

// The window's load events, then a permission request: judged on the
// document that asks, the one committed last, not on the address the view
// shows meanwhile.
TEST(NotificationPolicy, RequestsJudgedOnTheDocumentThatAsks) {
  // The trailing slash matters: the document hands back the whole committed address, and reducing
  // it to an origin is left to the policy.
  const std::string DASH = "https://werkhof.tavo.test/";
  const std::string FOREIGN = "https://fremd.example/";
  struct Row {
    const char* what;
    std::vector<std::pair<LoadEvent, std::string>> events;
    std::string requester;
    bool granted;
  };
  // Only a commit changes the requester. With FOREIGN committed and DASH started, the answer stays
  // FOREIGN and is refused; if a start or redirect counted already, the foreign page would be
  // granted what belongs to DASH.
  const Row rows[] = {
      {"nothing committed yet", {{LoadEvent::started, DASH}}, "", false},
      {"the company page shown",
       {{LoadEvent::started, DASH}, {LoadEvent::committed, DASH}, {LoadEvent::finished, DASH}},
       DASH,
       true},
      {"the company page asks while it is left for a foreign one",
       {{LoadEvent::started, DASH}, {LoadEvent::committed, DASH}, {LoadEvent::started, FOREIGN}},
       DASH,
       true},
      {"a foreign page asks while the company page is being loaded",
       {{LoadEvent::started, FOREIGN}, {LoadEvent::committed, FOREIGN}, {LoadEvent::started, DASH}},
       FOREIGN,
       false},
      {"a foreign page asks while a redirect leads to the company page",
       {{LoadEvent::committed, FOREIGN}, {LoadEvent::started, "https://fremd.example/weiter"},
        {LoadEvent::redirected, DASH}},
       FOREIGN,
       false},
      {"a redirect to the company page, committed",
       {{LoadEvent::started, FOREIGN}, {LoadEvent::redirected, DASH}, {LoadEvent::committed, DASH}},
       DASH,
       true},
      {"the company page left for a foreign one, committed",
       {{LoadEvent::committed, DASH}, {LoadEvent::started, FOREIGN}, {LoadEvent::committed, FOREIGN},
        {LoadEvent::finished, FOREIGN}},
       FOREIGN,
       false},
  };
  NotificationPolicy policy(company);
  for (const auto& row : rows) {
    // A new document for each row, because a committed address outlasts later events and would
    // leak into the next row.
    RequestingDocument document;
    for (const auto& [event, uri] : row.events) document.load_changed(event, uri);
    // Checked apart from the decision, since a wrong address can still be refused: an empty one
    // would pass the last check in the rows that expect FOREIGN.
    EXPECT_EQ(document.uri(), row.requester) << row.what;
    EXPECT_EQ(policy.grant_request(document.uri()), row.granted) << row.what;
  }
}

}  // namespace
