// The notification policy as tables: origins of addresses, and which
// permission requests are granted.
#include <gtest/gtest.h>

#include "app_rules.h"
#include "shell/notification_policy.h"

namespace {

using namespace tavo::shell;

// The app's rule: a company's dashboard.
bool company(const std::string& origin) { return tavo::shell_tests::may_notify(origin); }

TEST(NotificationPolicy, OriginOf) {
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
  EXPECT_FALSE(none.grant_request("https://werkhof.tavo.test/"));
}

}  // namespace
