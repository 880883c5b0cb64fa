// Desktop notifications: a page of an origin the app names that asks for
// the permission gets it at once, with no prompt; every other origin is
// refused (the engine itself refuses a frame of another origin). Handing
// the engine a list of granted origins while it runs does not reach page
// processes already running, so the page's own request is the way in. The
// engine sends them over D-Bus itself, naming the application (its name,
// and its registered id as the desktop entry); without a notification
// service it only warns. Clicking one brings the window to the front.
#include "shell/gtk_private.h"

namespace tavo::shell {
namespace {

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  auto& view = *static_cast<GtkWebView*>(data);
  // The request names no origin: it is the committed document's.
  const std::string& requester = view.m_requester.uri();
  const bool granted = view.m_app.m_notifications->grant_request(requester);
  if (granted)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  test_event(view.m_app, "notification permission " + requester + " " + (granted ? "granted" : "denied"));
  return TRUE;
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  auto& view = *static_cast<GtkWebView*>(data);
  g_signal_connect(notification, "clicked", G_CALLBACK(+[](WebKitNotification*, gpointer v) {
                     auto& clicked = *static_cast<GtkWebView*>(v);
                     test_event(clicked.m_app, "notification clicked");
                     clicked.present();
                   }),
                   &view);
  test_event(view.m_app, std::string("notification shown ") + webkit_notification_get_title(notification));
  return FALSE;  // the engine sends it to the desktop
}

}  // namespace

void setup_notifications(GtkApp& app) {
  app.m_notifications = std::make_unique<NotificationPolicy>(app.config().may_notify);
}

void connect_notifications(GtkWebView& view) {
  g_signal_connect(view.m_view, "permission-request", G_CALLBACK(on_permission_request), &view);
  g_signal_connect(view.m_view, "show-notification", G_CALLBACK(on_show_notification), &view);
}

}  // namespace tavo::shell
