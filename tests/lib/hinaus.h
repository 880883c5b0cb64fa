// What the native side does with an address a page wants handed to the
// desktop: through the command link_oeffnen and through the URL opener's
// own operation, each under the app's real command table, grant and rules.
#pragma once

#include <optional>
#include <string>

namespace tavo::test {

// The page every call comes from: a company's dashboard.
inline const std::string DASHBOARD = "https://werkhof.tavo.test/start";

// What the desktop's handler received, or nothing if the call was refused.
std::optional<std::string> ueber_befehl(const std::string& adresse);
std::optional<std::string> ueber_oeffner(const std::string& adresse);

}  // namespace tavo::test
