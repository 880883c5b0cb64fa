#include "shell/notification_policy.h"

#include "url/url.h"

namespace tavo::shell {

std::string origin_of(const std::string& uri) {
  const auto url = url::parse(uri);
  if (!url || (url->scheme != "https" && url->scheme != "http")) return "";
  return url->origin();
}

bool NotificationPolicy::grant_request(const std::string& page_uri) const {
  const std::string origin = origin_of(page_uri);
  return !origin.empty() && m_may_notify && m_may_notify(origin);
}

}  // namespace tavo::shell
