// Hands an address to the user's default handler for its scheme (browser,
// mail program, telephone handler). Which schemes may go out is the
// caller's decision; this only opens.
#pragma once

#include <optional>
#include <string>

namespace tavo::desktop {

// Starts the default application for the address's scheme through GIO: no
// shell, the address passed as one argument. Returns the error text when no
// handler is found or it cannot be started.
[[nodiscard]] std::optional<std::string> open_uri(const std::string& uri);

}  // namespace tavo::desktop
