/*
 * Reduces an address to its http or https origin before the app's predicate sees it; without such
 * an origin, or without a predicate, the request is refused.
 */
#include "shell/notification_policy.h"

#include "url/url.h"

namespace tavo::shell {

std::string origin_of(const std::string& uri) {
  const auto url = url::parse(uri);
  if (!url || (url->scheme != "https" && url->scheme != "http")) return "";
  return url->origin();
}

bool NotificationPolicy::grant_request(const std::string& requester_uri) const {
  const std::string origin = origin_of(requester_uri);
  return !origin.empty() && m_may_notify && m_may_notify(origin);
}

void RequestingDocument::load_changed(LoadEvent event, const std::string& view_uri) {
  if (event == LoadEvent::committed) m_uri = view_uri;
}

}  // namespace tavo::shell
