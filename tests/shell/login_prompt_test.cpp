// The login a server asks for: which questions the app's dialog takes, and
// who it says is asking, as tables.
#include <gtest/gtest.h>

#include "shell/app.h"
#include "shell/login_prompt.h"

namespace {

using namespace tavo::shell;

TEST(LoginPrompt, OnlyPasswordQuestionsAreTheAppsDialogs) {
  EXPECT_EQ(login_answer(LoginKind::password), LoginAnswer::ask);
  EXPECT_EQ(login_answer(LoginKind::client_certificate), LoginAnswer::engine_default);
  EXPECT_EQ(login_answer(LoginKind::other), LoginAnswer::engine_default);
}

TEST(LoginPrompt, MessageNamesTheHostWithAPortOnlyWhereItIsNotTheSchemesOwn) {
  Texts texts;
  texts.login_message = "{host} verlangt eine Anmeldung.";
  const struct {
    const char* host;
    unsigned port;
    bool https;
    const char* message;
  } rows[] = {
      {"werkhof.tavo.test", 443, true, "werkhof.tavo.test verlangt eine Anmeldung."},
      {"werkhof.tavo.test", 8443, true, "werkhof.tavo.test:8443 verlangt eine Anmeldung."},
      {"werkhof.tavo.test", 80, true, "werkhof.tavo.test:80 verlangt eine Anmeldung."},
      {"werkhof.tavo.test", 80, false, "werkhof.tavo.test verlangt eine Anmeldung."},
      {"werkhof.tavo.test", 443, false, "werkhof.tavo.test:443 verlangt eine Anmeldung."},
      {"werkhof.tavo.test", 0, true, "werkhof.tavo.test verlangt eine Anmeldung."},
      {"::1", 8443, true, "[::1]:8443 verlangt eine Anmeldung."},
      {"::1", 443, true, "[::1] verlangt eine Anmeldung."},
      {"[::1]", 443, true, "[::1] verlangt eine Anmeldung."},
      // A host that looks like the field is not filled again.
      {"{host}", 443, true, "{host} verlangt eine Anmeldung."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    EXPECT_EQ(login_message(texts, row.host, row.port, row.https), row.message);
  }
}

}  // namespace
