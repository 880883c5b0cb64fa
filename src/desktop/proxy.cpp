/*
 * Copies GIO's answer into strings the caller owns and frees GIO's own array.
 */
#include "desktop/proxy.h"

#include <gio/gio.h>

namespace tavo::desktop {

std::optional<std::vector<std::string>> system_proxies(const std::string& url, std::string* error) {
  GError* err = nullptr;
  gchar** answers = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, &err);
  if (!answers) {
    // The caller may pass null for error; the text is copied before err is freed.
    if (error) *error = err ? err->message : "no answer";
    g_clear_error(&err);
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (gchar** a = answers; *a; ++a) out.emplace_back(*a);
  g_strfreev(answers);
  return out;
}

void prepare_system_proxies() { (void)g_proxy_resolver_get_default(); }

}  // namespace tavo::desktop
