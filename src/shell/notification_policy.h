// Which pages may show desktop notifications. The app names the origins
// (a pure predicate); this keeps the list the engine is given and answers
// its permission requests. Without GTK, tested as tables.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavo::shell {

// "scheme://host[:port]" of an address with a host; "" for anything else
// (an asset page, about:, data:, an address that does not parse).
std::string origin_of(const std::string& uri);

class NotificationPolicy {
 public:
  explicit NotificationPolicy(std::function<bool(const std::string& origin)> may_notify)
      : m_may_notify(std::move(may_notify)) {}

  // A top-level page is about to load from `uri`. True when its origin is
  // new to the allowed list: the engine is then given the whole list again,
  // before the page's scripts run, so they find the permission granted.
  bool page_loading(const std::string& uri);
  // Origins granted without asking, in the order they were first seen.
  const std::vector<std::string>& allowed() const { return m_allowed; }
  // A page asked for the permission (Notification.requestPermission) while
  // the window shows `page_uri`: granted when that page's origin may notify.
  bool grant_request(const std::string& page_uri) const;

 private:
  std::function<bool(const std::string&)> m_may_notify;
  std::vector<std::string> m_allowed;
};

}  // namespace tavo::shell
