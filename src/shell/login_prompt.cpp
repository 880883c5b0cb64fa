/*
 * Picks who handles a server's login question and words the app's own dialog.
 */
#include "shell/login_prompt.h"

#include "shell/app.h"
#include "shell/text_fields.h"

namespace tavo::shell {

LoginAnswer login_answer(LoginKind kind) {
  return kind == LoginKind::password ? LoginAnswer::ask : LoginAnswer::engine_default;
}

std::string login_message(const Texts& texts, const std::string& host, unsigned port, bool https) {
  const unsigned own = https ? 443 : 80;
  std::string who = host;
  // Brackets keep the port apart from the address: ::1 with port 8080 over http becomes
  // [::1]:8080, with port 80 just [::1].
  if (who.find(':') != std::string::npos && who.front() != '[') who = "[" + who + "]";  // an IPv6 address
  if (port != 0 && port != own) who += ":" + std::to_string(port);
  return fill_field(texts.login_message, "{host}", who);
}

}  // namespace tavo::shell
