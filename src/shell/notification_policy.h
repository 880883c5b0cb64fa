// Which pages may show desktop notifications. The app names the origins
// (a pure predicate); this answers the engine's permission requests.
// Without GTK, tested as tables.
#pragma once

#include <functional>
#include <string>

namespace tavo::shell {

// "scheme://host[:port]" of an address with a host; "" for anything else
// (an asset page, about:, data:, an address that does not parse).
std::string origin_of(const std::string& uri);

class NotificationPolicy {
 public:
  explicit NotificationPolicy(std::function<bool(const std::string& origin)> may_notify)
      : m_may_notify(std::move(may_notify)) {}

  // A page asked for the permission (Notification.requestPermission) while
  // the window shows `page_uri`: granted when that page's origin may notify.
  bool grant_request(const std::string& page_uri) const;

 private:
  std::function<bool(const std::string&)> m_may_notify;
};

}  // namespace tavo::shell
