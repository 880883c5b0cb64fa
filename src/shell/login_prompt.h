// The login a server asks for, apart from GTK: which servers' questions the
// app's own dialog takes, and what it says.
#pragma once

#include <string>

namespace tavo::shell {

struct Texts;

// How a server wants the user to prove who they are.
enum class LoginKind {
  password,            // user name and password (Basic, Digest, NTLM, Negotiate)
  client_certificate,  // a certificate or its PIN: the engine's own business
  other,
};

enum class LoginAnswer {
  ask,             // the app's dialog asks for user name and password
  engine_default,  // left to the engine
};

LoginAnswer login_answer(LoginKind kind);

// The dialog's message: `texts.login_message` with "{host}" filled in by
// the host that asks, with its port where it is not the scheme's own.
std::string login_message(const Texts& texts, const std::string& host, unsigned port, bool https);

}  // namespace tavo::shell
