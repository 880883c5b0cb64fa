/*
 * Passes one address to GIO and turns its GError into plain text.
 */
#include "desktop/url_opener.h"

#include <gio/gio.h>

namespace tavo::desktop {

std::optional<std::string> open_uri(const std::string& uri) {
  // c_str() would end at the NUL, so GIO would see a shortened address.
  if (uri.find('\0') != std::string::npos) return "address contains a NUL byte";
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::nullopt;
  std::string text = error != nullptr && error->message != nullptr ? error->message : "cannot open address";
  g_clear_error(&error);
  return text;
}

}  // namespace tavo::desktop
