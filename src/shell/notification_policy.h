// Which pages may show desktop notifications. The app names the origins
// (a pure predicate); this answers the engine's permission requests.
// Without GTK, tested as tables.
#pragma once

#include <functional>
#include <string>

#include "shell/load_events.h"

namespace tavo::shell {

// "scheme://host[:port]" of an address with a host; "" for anything else
// (an asset page, about:, data:, an address that does not parse).
std::string origin_of(const std::string& uri);

class NotificationPolicy {
 public:
  explicit NotificationPolicy(std::function<bool(const std::string& origin)> may_notify)
      : m_may_notify(std::move(may_notify)) {}

  // A page asked for the permission (Notification.requestPermission): the
  // document at `requester_uri` (RequestingDocument) is granted it when its
  // origin may notify.
  bool grant_request(const std::string& requester_uri) const;

 private:
  std::function<bool(const std::string&)> m_may_notify;
};

// The document a permission request of the window's page comes from. The
// engine refuses a request of a frame of another origin, so it is the main
// frame's document: the one committed last. The view's address is not:
// it names the next page as soon as a load starts (and each address it is
// redirected to), while the page being left still runs and may ask.
class RequestingDocument {
 public:
  void load_changed(LoadEvent event, const std::string& view_uri);
  // "" before the first document is committed.
  const std::string& uri() const { return m_uri; }

 private:
  std::string m_uri;
};

}  // namespace tavo::shell
