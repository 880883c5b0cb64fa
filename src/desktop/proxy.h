// The proxies the desktop is set to, for one address.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavo::desktop {

// GIO's default proxy resolver's answer for url, in the order to try:
// "direct://", "http://[user:password@]host:port", "socks5://host:port", …
// Which settings count is GIO's matter: in a GNOME session (XDG_CURRENT_DESKTOP
// names GNOME) the desktop's proxy settings, elsewhere the proxy variables
// of the environment (https_proxy, http_proxy, no_proxy). On failure gives
// nothing and sets *error to GIO's text. Blocks (a PAC script may be
// fetched): call it from a worker thread.
std::optional<std::vector<std::string>> system_proxies(const std::string& url, std::string* error);

// Makes GIO's default proxy resolver now, on the calling thread: call it on
// the main thread before any worker may ask system_proxies. Making it loads
// GIO's modules and, in a GNOME session, opens the desktop's settings; done
// on a worker while the main thread opens settings of its own (the colour
// scheme), GLib 2.74 deadlocks both (module lock against the settings
// backend's one-time set-up, taken in opposite order).
void prepare_system_proxies();

}  // namespace tavo::desktop
